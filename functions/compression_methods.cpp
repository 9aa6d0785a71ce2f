#include "functions/compression_methods.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "codec/checksum.h"
#include "codec/decode.h"
#include "codec/deflate_stream.h"
#include "codec/encoded_string.h"
#include "host_api/host_string.h"
#include "host_api/work_buffer.h"

namespace kwz {
namespace {

// Both sizes must fit the allocator's size_t and zlib's uLong (32 bits on Windows, 64 on x86_64
// Linux): neither type promises to be as wide as the other.
constexpr std::uint64_t kLargestZlibLength = std::min<std::uint64_t>(
    std::numeric_limits<uLong>::max(), std::numeric_limits<std::size_t>::max());

bool FitsZlibLength(std::uint64_t size) noexcept { return size <= kLargestZlibLength; }

// The longest host string: the result's limit when the caller sets none.
constexpr std::size_t kHostStringLimit = std::numeric_limits<std::int32_t>::max();
// The most content a deflate stream can carry per input byte: a 258-byte match coded in two bits.
constexpr std::uint64_t kLargestContentPerByte = 1032;
// The largest room asked for where the format tells no size. A 64-bit process has address space
// far beyond any host string, and a room's pages cost nothing until the decoder writes them, so
// there the room is the most the content can be, and every input is decoded once. A 32-bit
// process has 2 to 4 GiB in all, where such a room would crowd out the result; content larger
// than this is counted first.
constexpr std::uint64_t kLargestUntoldRoom =
    sizeof(void*) >= 8 ? std::uint64_t{kHostStringLimit} : std::uint64_t{256} << 20;
// A small input's content most likely fits a room of the allocator's, which costs nothing to write
// into where the most the content can be would take fresh pages: the first room for an input
// below kSmallInput, whose content may still pass it only above 16 : 1 (7 : 1 on Windows). The
// Windows heap, and wine's, keep blocks warm only below about 508 KiB, and take larger ones from
// the system afresh each time.
constexpr std::uint64_t kSmallInput = std::uint64_t{64} << 10;
#if defined(_WIN32)
constexpr std::uint64_t kSmallInputsRoom = std::uint64_t{448} << 10;
#else
constexpr std::uint64_t kSmallInputsRoom = std::uint64_t{1} << 20;
#endif
// Where a room cannot be had, halves of it are tried down to this size, each without decoding.
constexpr std::uint64_t kSmallestRoom = std::uint64_t{64} << 10;

// One deflate call over the whole input into a buffer of deflateBound's size.
HostString CompressFormat(HostString buf, std::int32_t level, DeflateFormat format) noexcept {
  if (buf == nullptr) return nullptr;
  const std::intptr_t length = StringLength(buf);
  if (length < 0 || static_cast<std::uint64_t>(length) > std::numeric_limits<uInt>::max()) {
    return nullptr;
  }
  z_stream stream{};
  if (OpenDeflate(stream, level, format) != Z_OK) return nullptr;
  HostString result = nullptr;
  const uLong bound = deflateBound(&stream, static_cast<uLong>(length));
  const WorkBuffer output(bound);
  if (output && bound <= std::numeric_limits<uInt>::max()) {
    const std::uint8_t* bytes = length > 0 ? StringBytes(buf) : NoBytes();
    stream.next_in = const_cast<Bytef*>(bytes);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = output.Bytes();
    stream.avail_out = static_cast<uInt>(bound);
    if (deflate(&stream, Z_FINISH) == Z_STREAM_END) {
      result = BuildEncodedString(output.Bytes(), stream.total_out, kEncodingBinary);
    }
  }
  deflateEnd(&stream);
  return result;
}

std::uint32_t LittleEndian32(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Deflate's bound: the most content `length` bytes of deflate data can hold.
std::uint64_t ContentBound(std::size_t length) noexcept {
  return kLargestContentPerByte * length + kLargestContentPerByte;
}

// The room the format tells of, exact for most inputs: a gzip input's last four bytes are its
// last member's length (modulo 4 GiB), the whole content for one member, and a stream that begins
// with a stored block holds data that did not shrink. 0 when it tells nothing, kRefused when the
// content must pass `limit`: every valid gzip input holds at least its last member's length.
constexpr std::size_t kRefused = ~std::size_t{0};
std::size_t ToldRoom(DeflateFormat format, const std::uint8_t* input, std::size_t length,
                     std::size_t limit) noexcept {
  const std::uint64_t bound = ContentBound(length);
  if (format == DeflateFormat::kGzip) {
    if (length < 4) return 0;
    const std::uint32_t last = LittleEndian32(input + length - 4);
    if (last > limit) return kRefused;
    return last <= bound ? last : 0;
  }
  // The first block's header: its type in the two bits after the last-block bit, 0 for stored.
  const std::size_t firstBlock = format == DeflateFormat::kZlib ? 2 : 0;
  const bool stored = length > firstBlock && ((input[firstBlock] >> 1) & 3) == 0;
  return stored ? std::min(length, limit) : 0;
}

enum class Fit {
  kDecoded,   // the result is made (or could not be: no memory for the string)
  kTooSmall,  // the content is longer than the room
  kDeclined,  // libdeflate does not decode it; zlib decides
  kNoRoom,    // the room cannot be had
};

// One pass of libdeflate into a room of `room` bytes, freed before the caller goes on.
Fit DecodeIntoRoom(DeflateFormat format, const std::uint8_t* input, std::size_t length,
                   std::size_t room, HostString* result) noexcept {
  const RoomBuffer output(room);
  if (!output) return Fit::kNoRoom;
  std::size_t produced = 0;
  switch (DecodeFast(format, input, length, output.Bytes(), room, &produced)) {
    case FastOutcome::kDecoded:
      *result = BuildEncodedString(output.Bytes(), produced, kEncodingBinary);
      return Fit::kDecoded;
    case FastOutcome::kFull:
      return Fit::kTooSmall;
    case FastOutcome::kDeclined:
      break;
  }
  return Fit::kDeclined;
}

// libdeflate decodes into the room the format tells of; where it tells none or the content proves
// longer, into the most the content can be (up to `limit`), or the largest part of that which
// can be had, a small input's content first into a room of the allocator's. Only where that too
// proves short, or libdeflate declines, zlib counts the content, through a small window and never
// past `limit`, and it is then decoded into its exact room (by zlib where libdeflate declines). One
// room lives at a time, and none is above `limit`.
HostString DecompressFormat(DeflateFormat format, HostString buf, std::int32_t limit) noexcept {
  if (buf == nullptr) return nullptr;
  const std::intptr_t signedLength = StringLength(buf);
  if (signedLength <= 0) return nullptr;
  const auto length = static_cast<std::size_t>(signedLength);
  const std::uint8_t* input = StringBytes(buf);
  const std::size_t resultLimit = limit > 0 ? static_cast<std::size_t>(limit) : kHostStringLimit;
  // No valid input holds more than this: a room of it that proves short is damage or a bomb.
  const auto ceiling =
      static_cast<std::size_t>(std::min<std::uint64_t>(ContentBound(length), resultLimit));
  HostString result = nullptr;
  Fit fit = Fit::kTooSmall;
  const std::size_t told = ToldRoom(format, input, length, resultLimit);
  if (told == kRefused) return nullptr;
  if (told > 0) fit = DecodeIntoRoom(format, input, length, told, &result);
  if (told == 0 && length < kSmallInput && ceiling > kSmallInputsRoom) {
    fit = DecodeIntoRoom(format, input, length, kSmallInputsRoom, &result);
  }
  if (fit == Fit::kTooSmall || fit == Fit::kNoRoom) {
    auto room = static_cast<std::size_t>(std::min<std::uint64_t>(ceiling, kLargestUntoldRoom));
    fit = DecodeIntoRoom(format, input, length, room, &result);
    while (fit == Fit::kNoRoom && room > kSmallestRoom) {
      room /= 2;
      fit = DecodeIntoRoom(format, input, length, room, &result);
    }
    if (fit == Fit::kTooSmall && room >= ceiling) return nullptr;
  }
  if (fit == Fit::kDecoded) return result;
  if (fit == Fit::kNoRoom) return nullptr;
  const std::int64_t size = CountWithZlib(format, input, length, resultLimit);
  if (size <= 0) return nullptr;
  const auto exact = static_cast<std::size_t>(size);
  if (fit == Fit::kTooSmall) {
    fit = DecodeIntoRoom(format, input, length, exact, &result);
    if (fit != Fit::kDeclined) return result;
  }
  const WorkBuffer output(exact);
  if (!output) return nullptr;
  if (DecodeWithZlib(format, input, length, output.Bytes(), exact) != size) return nullptr;
  return BuildEncodedString(output.Bytes(), exact, kEncodingBinary);
}

// zlib's own automatic detection: a gzip member begins with the two magic bytes, anything else is
// read as a zlib stream.
DeflateFormat FormatOf(HostString buf) noexcept {
  const std::uint8_t* bytes = StringBytes(buf);
  if (StringLength(buf) >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b) return DeflateFormat::kGzip;
  return DeflateFormat::kZlib;
}

}  // namespace

std::size_t CompressCapacity(std::intptr_t inputLength) noexcept {
  if (inputLength < 0) return 0;
  const auto n = static_cast<std::uint64_t>(inputLength);
  const std::uint64_t capacity = n / 8 + n + 12;
  return FitsZlibLength(capacity) ? static_cast<std::size_t>(capacity) : 0;
}

std::size_t DecompressCapacity(std::int32_t expectedSize) noexcept {
  const std::int64_t capacity = std::int64_t{expectedSize} + 1024;
  if (capacity <= 0) return 0;
  return FitsZlibLength(static_cast<std::uint64_t>(capacity)) ? static_cast<std::size_t>(capacity)
                                                              : 0;
}

HostString CompressZLib(HostString buf, std::int32_t level) noexcept {
  if (buf == nullptr) return nullptr;
  const std::intptr_t length = StringLength(buf);
  const std::size_t capacity = CompressCapacity(length);
  if (capacity == 0) return nullptr;
  const WorkBuffer output(capacity);
  if (!output) return nullptr;
  uLongf produced = static_cast<uLongf>(capacity);
  const int result =
      compress2(output.Bytes(), &produced, StringBytes(buf), static_cast<uLong>(length), level);
  if (result != Z_OK) return nullptr;
  return BuildEncodedString(output.Bytes(), produced, kEncodingBinary);
}

HostString DecompressZLib(HostString buf, std::int32_t size) noexcept {
  if (buf == nullptr) return nullptr;
  const std::intptr_t length = StringLength(buf);
  if (length < 0 || !FitsZlibLength(static_cast<std::uint64_t>(length))) return nullptr;
  const std::size_t capacity = DecompressCapacity(size);
  if (capacity == 0) return nullptr;
  const WorkBuffer output(capacity);
  if (!output) return nullptr;
  const std::uint8_t* input = StringBytes(buf);
  const auto inputLength = static_cast<std::size_t>(length);
  std::size_t produced = 0;
  if (DecodeFast(DeflateFormat::kZlib, input, inputLength, output.Bytes(), capacity, &produced) ==
      FastOutcome::kDecoded) {
    return BuildEncodedString(output.Bytes(), produced, kEncodingBinary);
  }
  // Whatever libdeflate does not decode, zlib decides: the failures, and any stream that zlib
  // might still take, so no answer depends on where the two decoders differ.
  const std::int64_t made =
      DecodeWithZlib(DeflateFormat::kZlib, input, inputLength, output.Bytes(), capacity);
  if (made < 0) return nullptr;
  return BuildEncodedString(output.Bytes(), static_cast<std::size_t>(made), kEncodingBinary);
}

HostString CompressGZip(HostString buf, std::int32_t level) noexcept {
  return CompressFormat(buf, level, DeflateFormat::kGzip);
}

HostString DecompressGZip(HostString buf, std::int32_t limit) noexcept {
  return DecompressFormat(DeflateFormat::kGzip, buf, limit);
}

HostString CompressDeflate(HostString buf, std::int32_t level) noexcept {
  return CompressFormat(buf, level, DeflateFormat::kRaw);
}

HostString DecompressDeflate(HostString buf, std::int32_t limit) noexcept {
  return DecompressFormat(DeflateFormat::kRaw, buf, limit);
}

HostString DecompressAny(HostString buf, std::int32_t limit) noexcept {
  return DecompressFormat(FormatOf(buf), buf, limit);
}

}  // namespace kwz
