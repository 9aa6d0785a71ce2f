// The global methods that checksum a string or a range of a memory block.
#pragma once

#include <cstdint>

#include "host_api/host_abi.h"

namespace kwz {

std::int32_t CRC32String(std::int32_t crc, HostString buf) noexcept;
std::int32_t Adler32String(std::int32_t adler, HostString buf) noexcept;
std::int32_t CRC32Memory(std::int32_t crc, HostMemoryBlock buf, std::int32_t offset,
                         std::int32_t length) noexcept;
std::int32_t Adler32Memory(std::int32_t adler, HostMemoryBlock buf, std::int32_t offset,
                           std::int32_t length) noexcept;

}  // namespace kwz
