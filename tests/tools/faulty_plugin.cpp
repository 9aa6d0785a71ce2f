// A plug-in whose records a host must reject, so that the tests see kwzhost info flag each
// kind: a wrong interface version, a declaration that does not parse, a direct field outside the
// instance data, counts without their tables, and a global method that cannot be registered.
#include <cstdint>

#include "host_api/host_abi.h"
#include "tests/support/plugin_entry.h"

namespace {

using kwz::ClassDefinition;
using kwz::HostFn;
using kwz::HostObject;
using kwz::MethodDefinition;
using kwz::PropertyDefinition;
using kwzsupport::Entry;

void DoNothing(HostObject /*object*/) noexcept {}

// clang-format off
MethodDefinition gBrokenMethods[] = {
  // function           reserved  declaration             flags
  {HostFn(&DoNothing),  0,        "Fine",                 kwz::kMethodFlags},
  {HostFn(&DoNothing),  0,        "Broken(x as widget)",  kwz::kMethodFlags},
};
PropertyDefinition gBrokenProperties[] = {
  // rsv  name       type       flags                getter             setter             parameter
  {0,     "Inside",  "Integer", kwz::kPropertyFlags, kwz::kDirectField, kwz::kDirectField, 0,  {}},
  {0,     "Outside", "Integer", kwz::kPropertyFlags, kwz::kDirectField, kwz::kDirectField, 8,  {}},
};
ClassDefinition gBrokenClass = {
  kwz::kPluginInterfaceVersion, "BrokenKWZ", 0, 4, 0, HostFn(&DoNothing), HostFn(&DoNothing),
  gBrokenProperties, 2, gBrokenMethods, 2, {}, kwz::kClassFlags, {}};
ClassDefinition gCountlessClass = {
  kwz::kPluginInterfaceVersion, "CountlessKWZ", 0, 4, 0, 0, 0,
  nullptr, 3, nullptr, 2, {}, kwz::kClassFlags, {}};
MethodDefinition gUnclosedGlobal = {HostFn(&DoNothing), 0, "UnclosedKWZ(", kwz::kMethodFlags};
// clang-format on

}  // namespace

KWZ_EXPORT void REALPluginMain(kwz::EntryPointResolver resolve) {
  Entry<kwz::RegisterPluginVersionFn>(resolve, "RegisterPluginVersion")(8);
  const auto registerClass = Entry<kwz::PluginRegisterClassFn>(resolve, "PluginRegisterClass");
  registerClass(&gBrokenClass);
  registerClass(&gCountlessClass);
  Entry<kwz::PluginRegisterMethodFn>(resolve, "PluginRegisterMethod")(&gUnclosedGlobal);
}
