// The one-shot global methods that compress and decompress a string: a zlib stream of a told size,
// gzip members, raw deflate, and a zlib stream or gzip members told apart by their header. Each
// returns nil on any failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_api/host_abi.h"

namespace kwz {

HostString CompressZLib(HostString buf, std::int32_t level) noexcept;
HostString DecompressZLib(HostString buf, std::int32_t size) noexcept;
HostString CompressGZip(HostString buf, std::int32_t level) noexcept;
HostString DecompressGZip(HostString buf, std::int32_t limit) noexcept;
HostString CompressDeflate(HostString buf, std::int32_t level) noexcept;
HostString DecompressDeflate(HostString buf, std::int32_t limit) noexcept;
HostString DecompressAny(HostString buf, std::int32_t limit) noexcept;

// Output capacities of CompressZLib and DecompressZLib; 0 when no buffer of that size can be asked
// for.
std::size_t CompressCapacity(std::intptr_t inputLength) noexcept;
std::size_t DecompressCapacity(std::int32_t expectedSize) noexcept;

}  // namespace kwz
