// The members every class registers as the same functions. They ignore the object, so one entry
// point serves every class record.
#pragma once

#include <cstdint>

#include "host_api/host_abi.h"

namespace kwz {

std::int32_t SharedAdler32(HostObject object, std::int32_t start, HostString data) noexcept;
std::int32_t SharedCRC32(HostObject object, std::int32_t start, HostString data) noexcept;
HostString SharedVersion(HostObject object) noexcept;

}  // namespace kwz
