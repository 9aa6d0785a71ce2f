#include "functions/checksum_methods.h"

#include <cstddef>
#include <cstdint>

#include "codec/checksum.h"
#include "host_api/host_bindings.h"

namespace kwz {

// A nil string starts a new checksum: zlib answers a null buffer with its initial value.
std::int32_t CRC32String(std::int32_t crc, HostString buf) noexcept {
  if (buf == nullptr) return AsHostInteger(Crc32Over(0, nullptr, 0));
  return ChecksumOfText(&Crc32Over, crc, buf);
}

std::int32_t Adler32String(std::int32_t adler, HostString buf) noexcept {
  if (buf == nullptr) return AsHostInteger(Adler32Over(0, nullptr, 0));
  return ChecksumOfText(&Adler32Over, adler, buf);
}

// The range inside the block is the caller's to keep: the host does not tell a block's size. A
// negative offset or length is plainly outside it and counts as no bytes.
template <typename Checksum>
std::int32_t ChecksumMemory(Checksum checksum, std::int32_t start, HostMemoryBlock block,
                            std::int32_t offset, std::int32_t length) noexcept {
  const std::uint8_t* base =
      block == nullptr ? nullptr
                       : static_cast<const std::uint8_t*>(host_api::MemoryBlockGetPtr(block));
  if (base == nullptr) return AsHostInteger(checksum(0, nullptr, 0));
  const auto startValue = static_cast<std::uint32_t>(start);
  if (offset < 0 || length < 0) return AsHostInteger(checksum(startValue, NoBytes(), 0));
  return AsHostInteger(checksum(startValue, base + offset, static_cast<std::size_t>(length)));
}

std::int32_t CRC32Memory(std::int32_t crc, HostMemoryBlock buf, std::int32_t offset,
                         std::int32_t length) noexcept {
  return ChecksumMemory(&Crc32Over, crc, buf, offset, length);
}

std::int32_t Adler32Memory(std::int32_t adler, HostMemoryBlock buf, std::int32_t offset,
                           std::int32_t length) noexcept {
  return ChecksumMemory(&Adler32Over, adler, buf, offset, length);
}

}  // namespace kwz
