// The one-shot members for every deflate format in memory: gzip members, raw deflate, and a zlib
// stream or gzip members told apart by their header. Each returns nil on any failure.
#pragma once

#include <cstdint>

#include "host_api/host_abi.h"

namespace kwz {

HostString CompressGZip(HostString buf, std::int32_t level) noexcept;
HostString DecompressGZip(HostString buf, std::int32_t limit) noexcept;
HostString CompressDeflate(HostString buf, std::int32_t level) noexcept;
HostString DecompressDeflate(HostString buf, std::int32_t limit) noexcept;
HostString DecompressAny(HostString buf, std::int32_t limit) noexcept;

}  // namespace kwz
