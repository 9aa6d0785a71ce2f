// The host entries: the C functions the resolver hands out by name. Each counts its call and
// forwards to the active host, the only way the plug-in reaches it.
#include <iterator>
#include <string_view>

#include "refhost/host_internal.h"

namespace refhost {

// The entries take no host argument, so the host they serve has to be found through shared state.
Host* gActive = nullptr;

namespace {

// The names the resolver answers to; a name's position is its call counter's.
constexpr std::string_view kEntryNames[] = {
    "RegisterPluginVersion", "PluginRegisterClass",    "PluginRegisterMethod",
    "REALGetRBVersion",      "REALBuildString",        "REALSetStringEncoding",
    "REALUnlockString",      "REALpathFromFolderItem", "memoryBlockGetPtr",
};

// Matches the exact spelling, case included. "REALBuildString" gives 4; an unknown name gives the
// table's size, 9, which callers must treat as no entry.
constexpr std::size_t EntryIndex(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kEntryNames); ++i) {
    if (kEntryNames[i] == name) return i;
  }
  return std::size(kEntryNames);
}

// One pointer type lets functions of different signatures share a table; the plug-in casts each
// address back before calling it.
template <typename F>
void* Address(F* fn) {
  return reinterpret_cast<void*>(fn);
}

}  // namespace

// Static members have plain function pointer types, as the resolver's callers need. Each signature
// must agree with the type the plug-in casts to, since the cast through void* hides a mismatch.
struct HostEntries {
  static_assert(std::size(kEntryNames) == Host::kEntryCount);

  // The position is worked out while compiling, so that counting a call is one increment.
  template <std::size_t I>
  static Host& Counted() {
    // A misspelled name yields index 9 and stops the build here.
    static_assert(I < Host::kEntryCount, "not a host entry");
    Host& host = Active();
    host.calls_[I].fetch_add(1, std::memory_order_relaxed);
    return host;
  }

  static void RegisterPluginVersion(std::int32_t version) {
    Counted<EntryIndex("RegisterPluginVersion")>().AcceptPluginVersion(version);
  }
  static void RegisterClass(kwz::ClassDefinition* record) {
    Counted<EntryIndex("PluginRegisterClass")>().AcceptClass(record);
  }
  static void RegisterMethod(kwz::MethodDefinition* record) {
    Counted<EntryIndex("PluginRegisterMethod")>().AcceptMethod(record);
  }
  // RegisterWithHost asks once for each of its three class records, so one load counts three calls
  // here, though the plug-in's slot needs at most one successful lookup.
  static double GetRBVersion() {
    return Counted<EntryIndex("REALGetRBVersion")>().VersionAnswered();
  }
  static kwz::HostString BuildString(const void* bytes, std::int32_t length) {
    return Counted<EntryIndex("REALBuildString")>().BuildString(bytes, length, true);
  }
  static void SetStringEncoding(kwz::HostString string, kwz::HostEncoding encoding) {
    Counted<EntryIndex("REALSetStringEncoding")>().SetStringEncoding(string, encoding);
  }
  static void UnlockString(kwz::HostString string) {
    Counted<EntryIndex("REALUnlockString")>().UnlockString(string);
  }
  static kwz::HostString PathFromFolderItem(kwz::HostFolderItem item) {
    return Counted<EntryIndex("REALpathFromFolderItem")>().PathFromFolderItem(item);
  }
  static void* MemoryBlockGetPtr(kwz::HostMemoryBlock block) {
    return Counted<EntryIndex("memoryBlockGetPtr")>().MemoryBlockGetPtr(block);
  }
  static void* Resolve(const char* name) { return Active().Resolve(name); }
};

namespace {

// In the order of kEntryNames.
void* const kEntryAddresses[] = {
    Address(&HostEntries::RegisterPluginVersion), Address(&HostEntries::RegisterClass),
    Address(&HostEntries::RegisterMethod),        Address(&HostEntries::GetRBVersion),
    Address(&HostEntries::BuildString),           Address(&HostEntries::SetStringEncoding),
    Address(&HostEntries::UnlockString),          Address(&HostEntries::PathFromFolderItem),
    Address(&HostEntries::MemoryBlockGetPtr),
};
// Checks the count only: two addresses swapped would still compile and hand out the wrong
// function.
static_assert(std::size(kEntryAddresses) == std::size(kEntryNames));

}  // namespace

kwz::EntryPointResolver EntryResolver() { return &HostEntries::Resolve; }

// Records the request before deciding the answer, so refused and unknown names count as lookups
// too. The plug-in does not cache null: three calls to a withheld entry make three lookups, and
// once it is supplied a fourth succeeds and ends them.
void* Host::Resolve(const char* name) {
  const std::string entry = name != nullptr ? name : "";
  const std::lock_guard<std::mutex> hold(valuesMutex_);
  ++lookups_[entry];
  lookupOrder_.push_back(entry);
  if (options_.withheld.count(entry) != 0) return nullptr;
  // Without a version the entry itself is missing; the plug-in then falls back to 0.0 and picks
  // the compact method table.
  if (entry == "REALGetRBVersion" && !options_.version) return nullptr;
  const std::size_t at = EntryIndex(entry);
  return at < std::size(kEntryAddresses) ? kEntryAddresses[at] : nullptr;
}

int Host::Lookups(std::string_view entry) const {
  const std::lock_guard<std::mutex> hold(valuesMutex_);
  // Uses find because operator[] would add a key for a name that was not asked for.
  const auto it = lookups_.find(entry);
  return it == lookups_.end() ? 0 : it->second;
}

int Host::Calls(std::string_view entry) const {
  const std::size_t at = EntryIndex(entry);
  // Nothing calls what the host does not offer.
  return at < calls_.size() ? calls_[at].load(std::memory_order_relaxed) : 0;
}

// Takes effect at the next lookup, but cannot bring back REALGetRBVersion while no version is set.
void Host::Supply(const std::string& entry) {
  const std::lock_guard<std::mutex> hold(valuesMutex_);
  options_.withheld.erase(entry);
}

// Stops later lookups only; an address the plug-in has already cached keeps working and keeps
// counting calls.
void Host::Withhold(const std::string& entry) {
  const std::lock_guard<std::mutex> hold(valuesMutex_);
  options_.withheld.insert(entry);
}

}  // namespace refhost
