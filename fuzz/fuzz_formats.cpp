// The one-shot members for gzip, raw deflate and either wrapping, with fuzzed arguments. Each
// decompressor must answer exactly as zlib's inflate does with the same window bits and the same
// limit: the content, or nil for any failure, for content longer than the limit and for no
// content; a gzip member may only be followed by further whole members or zero padding. Each
// compressor must give zlib's own bytes (the gzip header naming system 255) at every valid level,
// nil at any other, and round-trip through its decompressors.
//
// Input: a selector byte (its low three bits the member, 15 in the high nibble a nil string);
// for decompression an integer `limit` and then the input, for compression a level and then the
// data.
#include <optional>

#include "fuzz/fuzz_support.h"
#include "tests/support/contract_for_tests.h"

namespace {

using kwzfuzz::FuzzInput;
using refhost::StringRef;

// A limit makes no room of its own (the room follows the content), so any value may reach the
// plug-in; large ones are folded below this so that a content's own length, one below and one
// above it are drawn often.
constexpr std::int32_t kLimitFold = 1 << 16;

struct Decoder {
  const char* method;
  int windowBits;
};
constexpr Decoder kDecoders[] = {
    {"DecompressGZipKWZ", 31}, {"DecompressDeflateKWZ", -15}, {"DecompressAnyKWZ", 47}};

struct Encoder {
  const char* method;
  int windowBits;
  const char* reader;
};
constexpr Encoder kEncoders[] = {{"CompressGZipKWZ", 31, "DecompressGZipKWZ"},
                                 {"CompressDeflateKWZ", -15, "DecompressDeflateKWZ"}};

void Decompress(refhost::Host& host, const Decoder& d, FuzzInput& in, bool nil) {
  std::int32_t limit = in.AnyInteger();
  if (limit > kLimitFold && limit != kwzsupport::kLongestResult) limit %= kLimitFold;
  const std::string input = in.Rest();
  const StringRef got =
      host.CallGlobal<StringRef>(d.method, nil ? StringRef() : host.String(input), limit);
  if (nil) {
    KWZ_FUZZ_CHECK(got.IsNil());
    return;
  }
  const std::size_t most = limit > 0 ? static_cast<std::size_t>(limit)
                                     : static_cast<std::size_t>(kwzsupport::kLongestResult);
  std::optional<std::string> expected = kwzsupport::ZlibInflateWhole(input, d.windowBits, most);
  if (expected && expected->empty()) expected.reset();
  KWZ_FUZZ_CHECK(got.IsNil() == !expected.has_value());
  if (expected) {
    KWZ_FUZZ_CHECK(got.Bytes() == *expected);
    KWZ_FUZZ_CHECK(got.Encoding() == kwz::kEncodingBinary);
  }
}

void Compress(refhost::Host& host, const Encoder& e, FuzzInput& in, bool nil) {
  const std::int32_t level = in.AnyLevel();
  const std::string data = in.Rest();
  const StringRef packed =
      host.CallGlobal<StringRef>(e.method, nil ? StringRef() : host.String(data), level);
  if (nil || level < -1 || level > 9) {
    KWZ_FUZZ_CHECK(packed.IsNil());
    return;
  }
  KWZ_FUZZ_CHECK(!packed.IsNil());
  KWZ_FUZZ_CHECK(packed.Encoding() == kwz::kEncodingBinary);
  KWZ_FUZZ_CHECK(packed.Bytes() == kwzsupport::ZlibDeflate(data, level, e.windowBits));
  const auto length = static_cast<std::int32_t>(data.size());
  // The exact length is room enough, and one byte less is not.
  const StringRef unpacked = host.CallGlobal<StringRef>(e.reader, packed, length);
  KWZ_FUZZ_CHECK(unpacked.IsNil() == data.empty());
  KWZ_FUZZ_CHECK(unpacked.Bytes() == data);
  if (length > 1) {
    KWZ_FUZZ_CHECK(host.CallGlobal<StringRef>(e.reader, packed, length - 1).IsNil());
  }
  if (e.windowBits > 0) {
    KWZ_FUZZ_CHECK(host.CallGlobal<StringRef>("DecompressAnyKWZ", packed, 0).Bytes() == data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  refhost::Host& host = kwzfuzz::FuzzHost();
  const std::uint8_t selector = in.Byte();
  const bool nil = selector >> 4 == 15;
  const unsigned member = (selector & 7u) % 5u;
  if (member < 3) {
    Decompress(host, kDecoders[member], in, nil);
  } else {
    Compress(host, kEncoders[member - 3], in, nil);
  }
  kwzfuzz::CheckHostClean(host);
  return 0;
}
