#include "codec/checksum.h"

#include <libdeflate.h>
#include <zlib.h>

#include "codec/wide_checksum.h"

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
#if defined(KWZ_WIDE_ADLER32)
static_assert(kWideAdler32From >= kAdler32From);
#endif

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

using WideChecksum = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t) noexcept;

// One checksum's implementations, and the lengths from which the faster ones answer: a wide loop
// of our own only where it is the fastest.
struct ChecksumPaths {
  decltype(&crc32) zlib;
  decltype(&libdeflate_crc32) libdeflate;
  WideChecksum wide;  // null where none is faster than libdeflate
  std::size_t libdeflateFrom;
  std::size_t wideFrom;
};
constexpr ChecksumPaths kCrc32Paths{&crc32, &libdeflate_crc32, nullptr, kCrc32From, 0};
#if defined(KWZ_WIDE_ADLER32)
constexpr ChecksumPaths kAdler32Paths{&adler32, &libdeflate_adler32, &WideAdler32, kAdler32From,
                                      kWideAdler32From};
#else
constexpr ChecksumPaths kAdler32Paths{&adler32, &libdeflate_adler32, nullptr, kAdler32From, 0};
#endif

// A null `bytes` is zlib's request for the initial value, whatever the length. The paths are a
// template argument, so that each checksum calls its implementations directly.
template <const ChecksumPaths& Paths>
std::uint32_t ChecksumOver(std::uint32_t start, const std::uint8_t* bytes,
                           std::size_t length) noexcept {
  if (bytes == nullptr || length < Paths.libdeflateFrom) {
    return ZlibChecksumOver(Paths.zlib, start, bytes, length);
  }
  if constexpr (Paths.wide != nullptr) {
    if (length >= Paths.wideFrom) return Paths.wide(start, bytes, length);
  }
  return Paths.libdeflate(start, bytes, length);
}

}  // namespace

std::uint32_t Crc32Over(std::uint32_t start, const std::uint8_t* bytes,
                        std::size_t length) noexcept {
  return ChecksumOver<kCrc32Paths>(start, bytes, length);
}

std::uint32_t Adler32Over(std::uint32_t start, const std::uint8_t* bytes,
                          std::size_t length) noexcept {
  return ChecksumOver<kAdler32Paths>(start, bytes, length);
}

}  // namespace kwz
