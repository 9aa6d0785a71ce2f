#include "functions/checksum.h"

#include <zlib.h>

namespace kwz {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 30;

template <typename Fn>
std::uint32_t ChecksumOver(Fn fn, std::uint32_t start, const std::uint8_t* bytes,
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

std::uint32_t Crc32Over(std::uint32_t start, const std::uint8_t* bytes,
                        std::size_t length) noexcept {
  return ChecksumOver(&crc32, start, bytes, length);
}

std::uint32_t Adler32Over(std::uint32_t start, const std::uint8_t* bytes,
                          std::size_t length) noexcept {
  return ChecksumOver(&adler32, start, bytes, length);
}

}  // namespace kwz
