// The hook of the test-only build: arms the fault sites of host_api/fault_injection.h, so that the
// fault tests can make chosen allocations fail and prove that every member answers as documented
// and frees what it took.
#include "host_api/fault_injection.h"

#include <cstdlib>
#include <type_traits>

#include "host_api/host_abi.h"

namespace kwz {
namespace {

struct Plan {
  long long calls;
  long long first;  // 0: nothing fails
  long long count;
  bool set;  // false until a plan is given or the environment has been read
};
Plan gPlans[kFaultSiteCount] = {};

bool IsSite(FaultSite site) noexcept { return static_cast<std::size_t>(site) < kFaultSiteCount; }

Plan& PlanOf(FaultSite site) noexcept { return gPlans[static_cast<std::size_t>(site)]; }

}  // namespace

bool FaultStrikes(FaultSite site) noexcept {
  Plan& plan = PlanOf(site);
  if (!plan.set) {
    plan.set = true;
    if (const char* text = std::getenv(FaultPlanVariable(site))) {
      char* rest = nullptr;
      plan.first = std::strtoll(text, &rest, 10);
      plan.count = *rest == ',' ? std::strtoll(rest + 1, nullptr, 10) : 1;
    }
  }
  const long long call = ++plan.calls;
  return plan.first > 0 && call >= plan.first && call - plan.first < plan.count;
}

}  // namespace kwz

// Exported as the entry point is, so that the test finds both in the loaded copy on every target.
KWZ_EXPORT void KWZFaultPlan(kwz::FaultSite site, long long first, long long count) noexcept {
  if (kwz::IsSite(site)) kwz::PlanOf(site) = {0, first, count, true};
}

KWZ_EXPORT long long KWZFaultCalls(kwz::FaultSite site) noexcept {
  return kwz::IsSite(site) ? kwz::PlanOf(site).calls : 0;
}

// The exports must keep the shapes the tests call them through.
static_assert(std::is_convertible_v<decltype(&KWZFaultPlan), kwz::FaultPlanFn>);
static_assert(std::is_convertible_v<decltype(&KWZFaultCalls), kwz::FaultCallsFn>);
