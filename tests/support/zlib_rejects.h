// The streams of tests/data/zlib_rejects (made by make_zlib_rejects.py there): each is rejected
// by zlib's inflate, and all but one are decoded, to a valid Adler-32, by libdeflate's
// decompressor as released. One or two of every kind of stream where the two decoders part (or
// parted: libdeflate 1.16 took up zlib's check of the last repeat), the kind named by zlib's
// message.
#pragma once

namespace kwzsupport {

struct RejectedStream {
  const char* file;         // in tests/data/zlib_rejects
  const char* zlibMessage;  // inflate's msg for it
  bool releasedDecodes;     // libdeflate as released (the version we build) decodes it
};

// clang-format off
constexpr RejectedStream kZlibRejects[] = {
  {"fixed_litlen_286.zz",            "invalid literal/length code",         true},
  {"fixed_litlen_287.zz",            "invalid literal/length code",         true},
  {"fixed_litlen_286_bit_flip.zz",   "invalid literal/length code",         true},
  {"fixed_distance_30.zz",           "invalid distance code",               true},
  {"fixed_distance_31.zz",           "invalid distance code",               true},
  {"dynamic_287_litlen_lengths.zz",  "too many length or distance symbols", true},
  {"dynamic_288_litlen_lengths.zz",  "too many length or distance symbols", true},
  {"dynamic_31_distance_lengths.zz", "too many length or distance symbols", true},
  {"dynamic_32_distance_lengths.zz", "too many length or distance symbols", true},
  {"unused_litlen_codeword.zz",      "invalid literal/length code",         true},
  {"unused_distance_codeword.zz",    "invalid distance code",               true},
  {"empty_distance_code_used.zz",    "invalid distance code",               true},
  {"repeat_past_the_lengths.zz",     "invalid bit length repeat",           false},
};
// clang-format on

}  // namespace kwzsupport
