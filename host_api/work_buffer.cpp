#include "host_api/work_buffer.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

#if defined(KWZ_FAULT_INJECTION)
#include <cstdlib>
#endif

namespace kwz {

#if defined(KWZ_FAULT_INJECTION)
// Test build only (KWZZipPlugin-faults, never shipped): lets the fault tests make chosen
// allocations fail, to prove that every member answers as documented and frees what it took.
// Site 0 is AllocateZeroed, site 1 the compact method tables. A plan fails the calls numbered
// `first` to `first + count - 1`, counted from when it was set. The compact tables are made inside
// REALPluginMain, before a test can reach the library, so a plan can also come from the
// environment (KWZ_FAULT_ZEROED or KWZ_FAULT_COMPACT = "first" or "first,count"), read at the
// site's first call.
namespace fault {
namespace {
struct Plan {
  long long calls;
  long long first;  // 0: nothing fails
  long long count;
  bool set;
};
Plan gPlans[2] = {};
constexpr const char* kPlanVariables[2] = {"KWZ_FAULT_ZEROED", "KWZ_FAULT_COMPACT"};
}  // namespace

bool Strikes(int site) noexcept {
  Plan& plan = gPlans[site];
  if (!plan.set) {
    plan.set = true;
    if (const char* text = std::getenv(kPlanVariables[site])) {
      char* rest = nullptr;
      plan.first = std::strtoll(text, &rest, 10);
      plan.count = *rest == ',' ? std::strtoll(rest + 1, nullptr, 10) : 1;
    }
  }
  const long long call = ++plan.calls;
  return plan.first > 0 && call >= plan.first && call - plan.first < plan.count;
}
}  // namespace fault

extern "C" __attribute__((visibility("default"))) void KWZFaultPlan(int site, long long first,
                                                                    long long count) noexcept {
  fault::gPlans[site] = {0, first, count, true};
}
extern "C" __attribute__((visibility("default"))) long long KWZFaultCalls(int site) noexcept {
  return fault::gPlans[site].calls;
}
#endif

std::uint8_t* AllocateZeroed(std::size_t size) noexcept {
  if (size == 0) return nullptr;
#if defined(KWZ_FAULT_INJECTION)
  if (fault::Strikes(0)) return nullptr;
#endif
#if defined(_WIN32)
  return static_cast<std::uint8_t*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size));
#else
  return static_cast<std::uint8_t*>(std::calloc(size, 1));
#endif
}

void FreeZeroed(std::uint8_t* block) noexcept {
  if (block == nullptr) return;
#if defined(_WIN32)
  GlobalFree(block);
#else
  std::free(block);
#endif
}

}  // namespace kwz
