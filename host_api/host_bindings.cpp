/*
 * Turns calls from the plug-in into calls through host function pointers found by name. Each
 * wrapper asks Bound for its typed pointer, and Bound gets the address from Lookup, which fills a
 * slot through the stored resolver. SetResolver must therefore run before the first wrapper call;
 * until then empty slots stay null and the wrappers give their fallbacks.
 */
#include "host_api/host_bindings.h"

#include <iterator>

namespace kwz::host_calls {
namespace {

// clang-format off
constexpr const char* kHostEntryNames[] = {
  "PluginRegisterClass",
  "PluginRegisterMethod",
  "REALGetRBVersion",
  "REALBuildString",
  "REALSetStringEncoding",
  "REALUnlockString",
  "REALpathFromFolderItem",
  "memoryBlockGetPtr",
};
// clang-format on
static_assert(std::size(kHostEntryNames) == kHostEntryCount);

EntryPointResolver gResolver = nullptr;
void* gSlots[kHostEntryCount] = {};

template <typename Fn>
Fn Bound(HostEntry entry) noexcept {
  // Nothing checks this cast: Fn must be the calling shape that belongs to this very entry.
  return reinterpret_cast<Fn>(Lookup(entry));
}

}  // namespace

void SetResolver(EntryPointResolver resolver) noexcept { gResolver = resolver; }

void* Lookup(HostEntry entry) noexcept {
  void*& slot = gSlots[static_cast<std::size_t>(entry)];
  if (slot == nullptr && gResolver != nullptr) {
    // The entry's value indexes both arrays, so names must follow the enum's order: kBuildString
    // is 3 and names[3] is "REALBuildString". The static_assert checks only the count.
    slot = gResolver(kHostEntryNames[static_cast<std::size_t>(entry)]);
  }
  return slot;  // a null answer is not remembered: the host may supply the entry later
}

void RegisterClass(ClassDefinition* record) noexcept {
  if (auto fn = Bound<PluginRegisterClassFn>(HostEntry::kRegisterClass)) fn(record);
}

void RegisterMethod(MethodDefinition* record) noexcept {
  if (auto fn = Bound<PluginRegisterMethodFn>(HostEntry::kRegisterMethod)) fn(record);
}

double GetRBVersion() noexcept {
  if (auto fn = Bound<GetRBVersionFn>(HostEntry::kGetRBVersion)) return fn();
  // Registration compares this with 5.9, so 0.0 selects the compact method tables.
  return 0.0;
}

HostString BuildString(const void* bytes, std::int32_t length) noexcept {
  if (auto fn = Bound<BuildStringFn>(HostEntry::kBuildString)) return fn(bytes, length);
  return nullptr;
}

void SetStringEncoding(HostString string, HostEncoding encoding) noexcept {
  if (auto fn = Bound<SetStringEncodingFn>(HostEntry::kSetStringEncoding)) fn(string, encoding);
}

void UnlockString(HostString string) noexcept {
  if (auto fn = Bound<UnlockStringFn>(HostEntry::kUnlockString)) fn(string);
}

HostString PathFromFolderItem(HostFolderItem item) noexcept {
  if (auto fn = Bound<PathFromFolderItemFn>(HostEntry::kPathFromFolderItem)) return fn(item);
  return nullptr;
}

void* MemoryBlockGetPtr(HostMemoryBlock block) noexcept {
  if (auto fn = Bound<MemoryBlockGetPtrFn>(HostEntry::kMemoryBlockGetPtr)) return fn(block);
  return nullptr;
}

}  // namespace kwz::host_calls
