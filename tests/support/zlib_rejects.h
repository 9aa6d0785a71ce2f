// The streams of tests/data/zlib_rejects (made by make_zlib_rejects.py there): each is rejected
// by zlib's inflate and decoded, to a valid Adler-32, by libdeflate's decompressor as released.
// One or two of every kind of stream where the two decoders part, the kind named by zlib's message.
#pragma once

namespace kwzsupport {

struct RejectedStream {
  const char* file;         // in tests/data/zlib_rejects
  const char* zlibMessage;  // inflate's msg for it
};

// clang-format off
constexpr RejectedStream kZlibRejects[] = {
  {"fixed_litlen_286.zz",            "invalid literal/length code"},
  {"fixed_litlen_287.zz",            "invalid literal/length code"},
  {"fixed_litlen_286_bit_flip.zz",   "invalid literal/length code"},
  {"fixed_distance_30.zz",           "invalid distance code"},
  {"fixed_distance_31.zz",           "invalid distance code"},
  {"dynamic_287_litlen_lengths.zz",  "too many length or distance symbols"},
  {"dynamic_288_litlen_lengths.zz",  "too many length or distance symbols"},
  {"dynamic_31_distance_lengths.zz", "too many length or distance symbols"},
  {"dynamic_32_distance_lengths.zz", "too many length or distance symbols"},
  {"unused_litlen_codeword.zz",      "invalid literal/length code"},
  {"unused_distance_codeword.zz",    "invalid distance code"},
  {"empty_distance_code_used.zz",    "invalid distance code"},
  {"repeat_past_the_lengths.zz",     "invalid bit length repeat"},
};
// clang-format on

}  // namespace kwzsupport
