// How a member finds its object's instance data: the host publishes, in the class record, the
// offset at which every object of the class carries it.
#pragma once

#include <cstdint>

#include "host_api/host_abi.h"

namespace kwz {

// The offset is read from the record at every call, never copied: the host writes it only while
// it registers the class.
template <typename T>
T& InstanceData(const ClassDefinition& record, HostObject object) noexcept {
  return *reinterpret_cast<T*>(static_cast<std::uint8_t*>(object) + record.dataOffset);
}

}  // namespace kwz
