#include "host_api/host_bindings.h"

#include <atomic>
#include <iterator>

namespace kwz::host_api {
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

// Members may run on several threads at once, each of which may bind an entry on its first use.
// Every slot holds only an address of the host's code, and the resolver answers one entry with one
// address, so racing lookups store the same word and relaxed order is enough: nothing else is
// published through a slot.
std::atomic<EntryPointResolver> gResolver{nullptr};
std::atomic<void*> gSlots[kHostEntryCount] = {};

template <typename Fn>
Fn Bound(HostEntry entry) noexcept {
  // Nothing checks this cast: Fn must be the calling shape that belongs to this very entry.
  return reinterpret_cast<Fn>(Lookup(entry));
}

}  // namespace

void SetResolver(EntryPointResolver resolver) noexcept {
  gResolver.store(resolver, std::memory_order_relaxed);
}

void* Lookup(HostEntry entry) noexcept {
  std::atomic<void*>& slot = gSlots[static_cast<std::size_t>(entry)];
  void* address = slot.load(std::memory_order_relaxed);
  if (address != nullptr) return address;
  const EntryPointResolver resolver = gResolver.load(std::memory_order_relaxed);
  if (resolver == nullptr) return nullptr;
  address = resolver(kHostEntryNames[static_cast<std::size_t>(entry)]);
  // A null answer is not remembered: the host may supply the entry later.
  if (address != nullptr) slot.store(address, std::memory_order_relaxed);
  return address;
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

}  // namespace kwz::host_api
