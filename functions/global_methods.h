#pragma once

#include <cstddef>

#include "host_api/host_abi.h"

namespace kwz {

// The global methods, in the order the host must register them.
constexpr std::size_t kGlobalMethodCount = 11;
extern MethodDefinition gGlobalMethods[kGlobalMethodCount];

// Output capacities of the one-shot functions; 0 when no buffer of that size can be asked for.
std::size_t CompressCapacity(std::intptr_t inputLength) noexcept;
std::size_t DecompressCapacity(std::int32_t expectedSize) noexcept;

}  // namespace kwz
