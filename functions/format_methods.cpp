#include "functions/format_methods.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "functions/checksum.h"
#include "functions/encoded_string.h"
#include "functions/format_decompress.h"
#include "functions/gzip_header.h"
#include "host_api/host_string.h"
#include "host_api/work_buffer.h"

namespace kwz {
namespace {

// The longest host string: the result's limit when the caller sets none.
constexpr std::size_t kHostStringLimit = std::numeric_limits<std::int32_t>::max();
// The most content a deflate stream can carry per input byte: a 258-byte match coded in two bits.
constexpr std::uint64_t kMostContentPerByte = 1032;
// The first room for a zlib or raw stream, whose header tells no size: enough for data that
// shrinks to a quarter, and never less than the floor. A stream that begins with a stored block
// holds data that did not shrink, and gets the room of its own length.
constexpr std::uint64_t kFirstRoomFloor = std::uint64_t{64} << 10;
constexpr std::uint64_t kFirstRoomPerByte = 4;
// Each room that proves too small is followed by one this many times larger, the stream decoded
// anew into it: few retries, at the price of rooms larger than the content, whose zero fill costs
// far less than decoding into them.
constexpr std::uint64_t kGrowth = 16;
// One deflate call over the whole input into a buffer of deflateBound's size.
HostString CompressFormat(HostString buf, std::int32_t level, int windowBits) noexcept {
  if (buf == nullptr) return nullptr;
  const std::intptr_t length = StringLength(buf);
  if (length < 0 || static_cast<std::uint64_t>(length) > std::numeric_limits<uInt>::max()) {
    return nullptr;
  }
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, kDefaultMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return nullptr;
  }
  HostString result = nullptr;
  if (windowBits <= MAX_WBITS || deflateSetHeader(&stream, &gPortableGzipHeader) == Z_OK) {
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
  }
  deflateEnd(&stream);
  return result;
}

std::uint32_t LittleEndian32(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// The most content `length` bytes of deflate data can hold.
std::uint64_t MostContent(std::size_t length) noexcept {
  return kMostContentPerByte * length + kMostContentPerByte;
}

// The room of the first attempt, or 0 when the content must pass `limit`. A gzip input's last four
// bytes are its last member's length (modulo 4 GiB), the whole content for one member; every
// valid input holds at least that much, so a length past the limit needs no decoding to refuse.
std::size_t FirstRoom(DeflateFormat format, const std::uint8_t* input, std::size_t length,
                      std::size_t limit) noexcept {
  const std::uint64_t most = MostContent(length);
  if (format == DeflateFormat::kGzip && length >= 4) {
    const std::uint32_t last = LittleEndian32(input + length - 4);
    if (last > limit) return 0;
    if (last > 0 && last <= most) return last;
  }
  // The first block's header: its type in the two bits after the last-block bit, 0 for stored.
  const std::size_t firstBlock = format == DeflateFormat::kZlib ? 2 : 0;
  const bool stored =
      format != DeflateFormat::kGzip && length > firstBlock && ((input[firstBlock] >> 1) & 3) == 0;
  const std::uint64_t guess =
      stored ? length : std::max<std::uint64_t>(kFirstRoomFloor, kFirstRoomPerByte * length);
  return static_cast<std::size_t>(std::min<std::uint64_t>({guess, most, limit}));
}

// zlib's answer, for what libdeflate declines: counted first through a small window, so that no
// more than the content (and never more than `limit`) is ever held, then decoded into its room.
HostString DecideWithZlib(DeflateFormat format, const std::uint8_t* input, std::size_t length,
                          std::size_t limit) noexcept {
  const std::int64_t size = DecodeWithZlib(format, input, length, nullptr, limit);
  if (size <= 0) return nullptr;
  const auto room = static_cast<std::size_t>(size);
  const WorkBuffer output(room);
  if (!output) return nullptr;
  if (DecodeWithZlib(format, input, length, output.Bytes(), room) != size) return nullptr;
  return BuildEncodedString(output.Bytes(), room, kEncodingBinary);
}

// The content grows into ever larger rooms, the stream decoded anew into each, until it fits or
// the room has reached the limit. One room lives at a time. Where a large room cannot be had, a
// smaller one above the last may still hold the content.
HostString DecompressFormat(DeflateFormat format, HostString buf, std::int32_t limit) noexcept {
  if (buf == nullptr) return nullptr;
  const std::intptr_t length = StringLength(buf);
  if (length <= 0) return nullptr;
  const std::uint8_t* input = StringBytes(buf);
  const std::size_t most = limit > 0 ? static_cast<std::size_t>(limit) : kHostStringLimit;
  std::size_t room = FirstRoom(format, input, static_cast<std::size_t>(length), most);
  if (room == 0) return nullptr;
  std::size_t tooSmall = 0;
  for (;;) {
    const WorkBuffer output(room);
    if (!output) {
      if (room - tooSmall < 2) return nullptr;
      room = tooSmall + (room - tooSmall) / 2;
      continue;
    }
    std::size_t produced = 0;
    switch (DecodeFast(format, input, static_cast<std::size_t>(length), output.Bytes(), room,
                       &produced)) {
      case FastOutcome::kDecoded:
        return BuildEncodedString(output.Bytes(), produced, kEncodingBinary);
      case FastOutcome::kDeclined:
        return DecideWithZlib(format, input, static_cast<std::size_t>(length), most);
      case FastOutcome::kFull:
        if (room == most) return nullptr;
        tooSmall = room;
        break;
    }
    // No valid input holds more than MostContent, so the room stops there once, and goes past it
    // only for an input that is not valid after all.
    std::uint64_t next = std::min<std::uint64_t>(std::uint64_t{room} * kGrowth, most);
    const std::uint64_t content = MostContent(static_cast<std::size_t>(length));
    if (room < content) next = std::min(next, content);
    room = static_cast<std::size_t>(next);
  }
}

// zlib's own automatic detection: a gzip member begins with the two magic bytes, anything else is
// read as a zlib stream.
DeflateFormat FormatOf(HostString buf) noexcept {
  const std::uint8_t* bytes = StringBytes(buf);
  if (StringLength(buf) >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b) return DeflateFormat::kGzip;
  return DeflateFormat::kZlib;
}

}  // namespace

HostString CompressGZip(HostString buf, std::int32_t level) noexcept {
  return CompressFormat(buf, level, MAX_WBITS + 16);
}

HostString DecompressGZip(HostString buf, std::int32_t limit) noexcept {
  return DecompressFormat(DeflateFormat::kGzip, buf, limit);
}

HostString CompressDeflate(HostString buf, std::int32_t level) noexcept {
  return CompressFormat(buf, level, -MAX_WBITS);
}

HostString DecompressDeflate(HostString buf, std::int32_t limit) noexcept {
  return DecompressFormat(DeflateFormat::kRaw, buf, limit);
}

HostString DecompressAny(HostString buf, std::int32_t limit) noexcept {
  return DecompressFormat(FormatOf(buf), buf, limit);
}

}  // namespace kwz
