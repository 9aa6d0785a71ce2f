#pragma once

#include <cstddef>

#include "host_api/host_abi.h"

namespace kwz {

// The global methods, in the order the host must register them.
constexpr std::size_t kGlobalMethodCount = 11;
extern MethodDefinition gGlobalMethods[kGlobalMethodCount];

}  // namespace kwz
