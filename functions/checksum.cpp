#include "functions/checksum.h"

#include <libdeflate.h>
#include <zlib.h>

#include "functions/wide_checksum.h"

namespace kwz {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 30;

// From these lengths on libdeflate's checksums are the faster, measured on each target (below
// them zlib's plain loop beats their set-up; libdeflate's CRC-32 folds from 16 bytes, its Adler-32
// vector loop pays from 64 or 80). From two bytes on they give zlib's answer for every start; over
// 0 and 1 bytes an Adler-32 start outside the valid range (a half of 65521 or more) comes back
// reduced differently, so zlib answers those lengths on every target.
constexpr std::size_t kCrc32From = 16;
#if defined(_WIN32)
constexpr std::size_t kAdler32From = 64;
#else
constexpr std::size_t kAdler32From = 80;
#endif
static_assert(kCrc32From >= 2 && kAdler32From >= 2);
static_assert(kWideCrc32From >= kCrc32From && kWideAdler32From >= kAdler32From);

template <typename Fn>
std::uint32_t ZlibChecksumOver(Fn fn, std::uint32_t start, const std::uint8_t* bytes,
                               std::size_t length) noexcept {
  uLong value = start;
  do {
    const std::size_t piece = length < kChunk ? length : kChunk;
    value = fn(value, bytes, static_cast<uInt>(piece));
    bytes += piece;
    length -= piece;
  } while (length > 0);
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// A null `bytes` is zlib's request for the initial value, whatever the length.
std::uint32_t Crc32Over(std::uint32_t start, const std::uint8_t* bytes,
                        std::size_t length) noexcept {
  if (bytes == nullptr || length < kCrc32From) {
    return ZlibChecksumOver(&crc32, start, bytes, length);
  }
  if (length >= kWideCrc32From) return WideCrc32(start, bytes, length);
  return libdeflate_crc32(start, bytes, length);
}

std::uint32_t Adler32Over(std::uint32_t start, const std::uint8_t* bytes,
                          std::size_t length) noexcept {
  if (bytes == nullptr || length < kAdler32From) {
    return ZlibChecksumOver(&adler32, start, bytes, length);
  }
  if (length >= kWideAdler32From) return WideAdler32(start, bytes, length);
  return libdeflate_adler32(start, bytes, length);
}

}  // namespace kwz
