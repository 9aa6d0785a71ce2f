#include "plugin/registration.h"

#include <array>
#include <cstdlib>

#include "classes/class_records.h"
#include "functions/global_methods.h"
#include "host_api/fault_injection.h"
#include "host_api/host_bindings.h"

namespace kwz {
namespace {

// A class record with both forms of its method table. `full` is what the record held before the
// plug-in first touched it; the record's `methods` field then points at one or the other.
struct ClassSlot {
  ClassDefinition* record;
  MethodDefinition* full;
  CompactMethodDefinition* compact;
};

std::array<ClassSlot, 3> gClassSlots = {{
    {&gZLibCompressClass, nullptr, nullptr},
    {&gGZipFileClass, nullptr, nullptr},
    {&gZLibDecompressClass, nullptr, nullptr},
}};

// Points the record at the method table this host reads. Returns false when the host needs the
// compact form and it cannot be had: such a record must not reach the host.
bool SelectMethodTable(ClassSlot& slot, double hostVersion) noexcept {
  if (slot.full == nullptr) slot.full = static_cast<MethodDefinition*>(slot.record->methods);
  // Only a version strictly below 5.9 gets the compact form. Written as the negation of that test,
  // not as `>=`, so that a version that compares with nothing (NaN) keeps the full records, as the
  // test itself decides.
  if (!(hostVersion < kCompactMethodVersion)) {
    slot.record->methods = slot.full;
    return true;
  }
  if (slot.compact == nullptr) slot.compact = CompactCopy(slot.full, slot.record->methodCount);
  if (slot.compact == nullptr) return false;
  slot.record->methods = slot.compact;
  return true;
}

// Binds the registering entry before the host version is asked, so that the host sees the
// lookups of a class registration in one fixed order whatever the version. The answer is not
// needed here: it waits in its slot for host_api::RegisterClass. A registration test pins that
// order.
void BindRegisterClassFirst() noexcept { host_api::Lookup(host_api::HostEntry::kRegisterClass); }

void RegisterClassRecord(ClassSlot& slot) noexcept {
  BindRegisterClassFirst();
  // Asked anew for every class: the answer decides the record size the host reads.
  if (!SelectMethodTable(slot, host_api::GetRBVersion())) return;
  host_api::RegisterClass(slot.record);
}

}  // namespace

CompactMethodDefinition* CompactCopy(const MethodDefinition* methods, HostWord count) noexcept {
  if (count == 0) return nullptr;
  if (FaultStrikes(FaultSite::kCompactMethodTable)) return nullptr;
  auto* compact =
      static_cast<CompactMethodDefinition*>(std::malloc(count * sizeof(CompactMethodDefinition)));
  if (compact == nullptr) return nullptr;
  for (HostWord i = 0; i < count; ++i) {
    compact[i] = {methods[i].function, methods[i].reserved, methods[i].declaration};
  }
  return compact;
}

void RegisterWithHost() noexcept {
  for (ClassSlot& slot : gClassSlots) RegisterClassRecord(slot);
  for (MethodDefinition& method : gGlobalMethods) host_api::RegisterMethod(&method);
}

}  // namespace kwz
