#include "codec/decode.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

#include "codec/kept_decompressor.h"
#include "host_api/fault_injection.h"
#include "host_api/work_buffer.h"

namespace kwz {
namespace {

constexpr std::uint8_t kGzipHeaderCrc = 0x02;  // FHCRC in the member's flag byte
constexpr std::size_t kGzipFlagOffset = 3;

FastOutcome Judge(libdeflate_result result) noexcept {
  if (result == LIBDEFLATE_SUCCESS) return FastOutcome::kDecoded;
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) return FastOutcome::kFull;
  return FastOutcome::kDeclined;
}

// gzip(1) and Python's gzip read zero bytes after a whole member as the end of the data: the
// padding of tape blocks, of downloads and of some archive writers. Only zeros: any other byte
// there must begin a whole member.
bool OnlyZeros(const std::uint8_t* bytes, std::size_t length) noexcept {
  return std::all_of(bytes, bytes + length, [](std::uint8_t b) { return b == 0; });
}

FastOutcome DecodeMembers(libdeflate_decompressor* d, const std::uint8_t* input, std::size_t length,
                          std::uint8_t* output, std::size_t capacity,
                          std::size_t* produced) noexcept {
  std::size_t consumed = 0;
  std::size_t made = 0;
  do {
    const std::uint8_t* member = input + consumed;
    const std::size_t left = length - consumed;
    if (left > kGzipFlagOffset && (member[kGzipFlagOffset] & kGzipHeaderCrc) != 0) {
      return FastOutcome::kDeclined;
    }
    std::size_t memberIn = 0;
    std::size_t memberOut = 0;
    const FastOutcome outcome = Judge(libdeflate_gzip_decompress_ex(
        d, member, left, output + made, capacity - made, &memberIn, &memberOut));
    if (outcome != FastOutcome::kDecoded) return outcome;
    consumed += memberIn;
    made += memberOut;
  } while (!OnlyZeros(input + consumed, length - consumed));
  *produced = made;
  return FastOutcome::kDecoded;
}

// inflate's state, ended on every path.
class Inflater {
 public:
  explicit Inflater(int windowBits) noexcept {
    ready_ = inflateInit2(&stream_, windowBits) == Z_OK;
  }
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool Ready() const noexcept { return ready_; }
  z_stream& Stream() noexcept { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

constexpr std::size_t kCountingWindow = std::size_t{64} << 10;
constexpr std::size_t kLargestPiece = std::size_t{1} << 30;

// What a pass of inflate does with the content: counts it through a scratch window, or writes it
// into the caller's buffer.
enum class ZlibPass { kCount, kDecode };

// Returns the content's length, or -1 once it passes `capacity` or for any failure.
std::int64_t InflateWhole(ZlibPass pass, DeflateFormat format, const std::uint8_t* input,
                          std::size_t length, std::uint8_t* output, std::size_t capacity) noexcept {
  if (length > std::numeric_limits<uInt>::max()) return -1;
  if (FaultStrikes(FaultSite::kFormatPass)) return -1;
  const bool counting = pass == ZlibPass::kCount;
  const WorkBuffer scratch(counting ? kCountingWindow : 0);
  if (counting && !scratch) return -1;
  Inflater inflater(WindowBits(format));
  if (!inflater.Ready()) return -1;
  z_stream& s = inflater.Stream();
  // A null pointer with no bytes is how zlib is told there is no input; the host may give an
  // empty string without a buffer.
  s.next_in = const_cast<Bytef*>(input);
  s.avail_in = static_cast<uInt>(length);
  std::uint64_t made = 0;
  for (;;) {
    // One byte past the room, so that content longer than `capacity` shows itself.
    Bytef spill = 0;
    const std::uint64_t room = capacity - std::min<std::uint64_t>(made, capacity);
    if (counting) {
      s.next_out = scratch.Bytes();
      s.avail_out = static_cast<uInt>(std::min<std::uint64_t>(kCountingWindow, room + 1));
    } else if (room > 0) {
      s.next_out = output + made;
      s.avail_out = static_cast<uInt>(std::min<std::uint64_t>(kLargestPiece, room));
    } else {
      s.next_out = &spill;
      s.avail_out = 1;
    }
    const uInt offered = s.avail_out;
    const int result = inflate(&s, Z_NO_FLUSH);
    made += offered - s.avail_out;
    if (made > capacity) return -1;
    if (result == Z_STREAM_END) {
      // Bytes after a gzip member must be another whole member or zero padding to the end, as
      // gzip(1) reads a file; after a zlib or raw stream they are not looked at.
      if (format != DeflateFormat::kGzip || OnlyZeros(s.next_in, s.avail_in)) break;
      if (inflateReset(&s) != Z_OK) return -1;
      continue;
    }
    // Z_OK made progress; anything else is damage, a truncation, a dictionary or no memory.
    if (result != Z_OK) return -1;
  }
  return static_cast<std::int64_t>(made);
}

}  // namespace

FastOutcome DecodeFast(DeflateFormat format, const std::uint8_t* input, std::size_t length,
                       std::uint8_t* output, std::size_t capacity, std::size_t* produced) noexcept {
  if (FaultStrikes(FaultSite::kFormatPass)) return FastOutcome::kDeclined;
  const DecompressorForCall decompressor;
  libdeflate_decompressor* const d = decompressor.Get();
  if (d == nullptr) return FastOutcome::kDeclined;
  std::size_t consumed = 0;
  switch (format) {
    case DeflateFormat::kGzip:
      return DecodeMembers(d, input, length, output, capacity, produced);
    case DeflateFormat::kZlib:
      return Judge(
          libdeflate_zlib_decompress_ex(d, input, length, output, capacity, &consumed, produced));
    case DeflateFormat::kRaw:
      return Judge(libdeflate_deflate_decompress_ex(d, input, length, output, capacity, &consumed,
                                                    produced));
    case DeflateFormat::kZlibOrGzip:
      break;  // libdeflate does not tell the two apart
  }
  return FastOutcome::kDeclined;
}

std::int64_t CountWithZlib(DeflateFormat format, const std::uint8_t* input, std::size_t length,
                           std::size_t limit) noexcept {
  return InflateWhole(ZlibPass::kCount, format, input, length, nullptr, limit);
}

std::int64_t DecodeWithZlib(DeflateFormat format, const std::uint8_t* input, std::size_t length,
                            std::uint8_t* output, std::size_t capacity) noexcept {
  return InflateWhole(ZlibPass::kDecode, format, input, length, output, capacity);
}

}  // namespace kwz
