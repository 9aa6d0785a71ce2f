// The one-shot functions with fuzzed arguments. DecompressZLibKWZ must answer exactly as zlib's
// own uncompress does with the documented capacity of size + 1024 bytes; CompressZLibKWZ must give
// zlib's own bytes for every valid level, nil for every other, and its output must round-trip
// through both zlib and DecompressZLibKWZ.
//
// Input: a selector byte; for decompression four bytes of `size` and then the stream, for
// compression a level and then the data.
#include <optional>

#include "fuzz/fuzz_support.h"
#include "tests/support/contract_for_tests.h"

namespace {

using kwzfuzz::FuzzInput;
using refhost::StringRef;

// Larger sizes only make the work buffer larger; this keeps each run within libFuzzer's limits.
constexpr std::int32_t kSizeLimit = 1 << 20;

// uncompress with the documented room; an empty content is nil too.
std::optional<std::string> ZlibUncompress(const std::string& stream, std::int32_t size) {
  const std::int64_t capacity = std::int64_t{size} + kwzsupport::kDecompressSlack;
  if (capacity <= 0) return std::nullopt;
  std::optional<std::string> out =
      kwzsupport::TryUncompress(stream, static_cast<std::size_t>(capacity));
  if (out && out->empty()) return std::nullopt;
  return out;
}

void Decompress(refhost::Host& host, FuzzInput& in, bool nil) {
  const std::int32_t size = kwzfuzz::Bounded(in.I32(), kSizeLimit);
  const std::string stream = in.Rest();
  const StringRef got = host.CallGlobal<StringRef>("DecompressZLibKWZ",
                                                   nil ? StringRef() : host.String(stream), size);
  if (nil) {
    KWZ_FUZZ_CHECK(got.IsNil());
    return;
  }
  const std::optional<std::string> expected = ZlibUncompress(stream, size);
  KWZ_FUZZ_CHECK(got.IsNil() == !expected.has_value());
  if (expected) {
    KWZ_FUZZ_CHECK(got.Bytes() == *expected);
    KWZ_FUZZ_CHECK(got.Encoding() == kwz::kEncodingBinary);
  }
}

void Compress(refhost::Host& host, FuzzInput& in, bool nil) {
  const std::int32_t level = in.AnyLevel();
  const std::string data = in.Rest();
  const StringRef packed =
      host.CallGlobal<StringRef>("CompressZLibKWZ", nil ? StringRef() : host.String(data), level);
  if (nil || level < -1 || level > 9) {
    KWZ_FUZZ_CHECK(packed.IsNil());
    return;
  }
  KWZ_FUZZ_CHECK(!packed.IsNil());
  KWZ_FUZZ_CHECK(packed.Encoding() == kwz::kEncodingBinary);
  KWZ_FUZZ_CHECK(packed.Bytes() == kwzfuzz::ZlibCompress(data, level));
  const auto length = static_cast<std::int32_t>(data.size());
  const StringRef unpacked = host.CallGlobal<StringRef>("DecompressZLibKWZ", packed, length);
  // The content of an empty stream is empty, and an empty result is nil.
  KWZ_FUZZ_CHECK(unpacked.IsNil() == data.empty());
  KWZ_FUZZ_CHECK(unpacked.Bytes() == data);
}

void Run(refhost::Host& host, FuzzInput& in) {
  const std::uint8_t selector = in.Byte();
  const bool nil = selector % 16 == 15;
  if (selector & 1) {
    Decompress(host, in, nil);
  } else {
    Compress(host, in, nil);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kwzfuzz::RunOneInput(data, size, Run);
}
