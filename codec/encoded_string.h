#pragma once

#include <cstddef>

#include "host_api/host_abi.h"

namespace kwz {

// Returns a new host string holding a copy of the bytes, tagged with `encoding`; nil when there
// are no bytes, when they do not fit a host length, or when the host cannot build the string.
HostString BuildEncodedString(const void* bytes, std::size_t length,
                              HostEncoding encoding) noexcept;

}  // namespace kwz
