// The places where the test-only build of the plug-in can make an allocation fail. Each site asks
// FaultStrikes before it allocates and answers as though the allocation had failed when it says
// so. In the shipped build FaultStrikes is a constant false and the sites compile to nothing; the
// hook that arms them (tests/fault/fault_injection.cpp) is linked only into KWZZipPlugin-faults.
#pragma once

#include <cstddef>

namespace kwz {

enum class FaultSite : int {
  kZeroedAllocation,    // AllocateZeroed: every work buffer of objects and calls
  kCompactMethodTable,  // the 12-byte method tables copied for old hosts, inside REALPluginMain
  kDecompressor,        // AllocateDecompressor: libdeflate's allocations, through its own hook
  kFormatPass,  // each pass of the one-shot decompressors over their input, libdeflate's or zlib's;
                // struck, it fails as for want of the decoder's memory
  kCount,
};
constexpr std::size_t kFaultSiteCount = static_cast<std::size_t>(FaultSite::kCount);

#if defined(KWZ_FAULT_INJECTION)
// True when the armed plan fails this call of `site`; every call is counted.
bool FaultStrikes(FaultSite site) noexcept;
#else
constexpr bool FaultStrikes(FaultSite /*site*/) noexcept { return false; }
#endif

// The hook's exports, as the fault tests find them in the loaded test build. A plan fails the
// calls of `site` numbered `first` to `first + count - 1`, counted from when it is set; `first` 0
// fails nothing. The calls made so far are counted from the same moment.
using FaultPlanFn = void (*)(FaultSite site, long long first, long long count);
using FaultCallsFn = long long (*)(FaultSite site);
constexpr const char* kFaultPlanExport = "KWZFaultPlan";
constexpr const char* kFaultCallsExport = "KWZFaultCalls";

// The compact tables are made inside REALPluginMain, before a test can reach the hook, so a plan
// for a site can also come from the environment variable beside it: "first" or "first,count",
// read at the site's first call.
constexpr const char* kFaultPlanVariables[] = {"KWZ_FAULT_ZEROED", "KWZ_FAULT_COMPACT",
                                               "KWZ_FAULT_DECOMPRESSOR", "KWZ_FAULT_FORMAT_PASS"};
static_assert(sizeof kFaultPlanVariables / sizeof kFaultPlanVariables[0] == kFaultSiteCount);
constexpr const char* FaultPlanVariable(FaultSite site) noexcept {
  return kFaultPlanVariables[static_cast<std::size_t>(site)];
}

}  // namespace kwz
