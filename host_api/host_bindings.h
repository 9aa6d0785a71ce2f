// Every host service the plug-in uses. Each entry is looked up by its exact name on first use and
// cached; an entry the host lacks yields the fallback stated beside its binding, and is asked for
// again on the next call.
#pragma once

#include <cstdint>

#include "host_api/host_abi.h"

namespace kwz::host_api {

enum class HostEntry : std::uint8_t {
  kRegisterClass,
  kRegisterMethod,
  kGetRBVersion,
  kBuildString,
  kSetStringEncoding,
  kUnlockString,
  kPathFromFolderItem,
  kMemoryBlockGetPtr,
  kCount,
};
constexpr std::size_t kHostEntryCount = static_cast<std::size_t>(HostEntry::kCount);

// Keeps the resolver for every later lookup. Cached answers are kept: the resolver of one load
// answers the same entry with the same address.
void SetResolver(EntryPointResolver resolver) noexcept;

// Looks the entry up if its slot is empty; returns the slot, null while the host lacks it.
void* Lookup(HostEntry entry) noexcept;

void RegisterClass(ClassDefinition* record) noexcept;    // nothing without the entry
void RegisterMethod(MethodDefinition* record) noexcept;  // nothing without the entry
double GetRBVersion() noexcept;                          // 0.0 without the entry
HostString BuildString(const void* bytes, std::int32_t length) noexcept;  // nil without it
void SetStringEncoding(HostString string, HostEncoding encoding) noexcept;
void UnlockString(HostString string) noexcept;
HostString PathFromFolderItem(HostFolderItem item) noexcept;  // nil without the entry
void* MemoryBlockGetPtr(HostMemoryBlock block) noexcept;      // null without the entry

}  // namespace kwz::host_api
