#pragma once

#include "host_api/host_abi.h"

namespace kwz {

// Hands the host every class, then every global method, in the order it must see them.
void RegisterWithHost() noexcept;

// A 12-byte copy of `count` method records from the C run-time heap, for hosts that read the
// older record; null when it cannot be allocated. The host keeps it for the life of the library.
CompactMethodDefinition* CompactCopy(const MethodDefinition* methods, HostWord count) noexcept;

}  // namespace kwz
