// The library's only export. The host calls it once after loading, with its resolver.
#include "host_api/host_abi.h"
#include "host_api/host_bindings.h"
#include "plugin/registration.h"

KWZ_EXPORT void REALPluginMain(kwz::EntryPointResolver resolver) noexcept {
  kwz::host_api::SetResolver(resolver);
  if (resolver == nullptr) return;
  // Looked up here only, never cached: it is used once per load. A host without it still gets
  // the classes and methods.
  if (auto announce =
          reinterpret_cast<kwz::RegisterPluginVersionFn>(resolver("RegisterPluginVersion"))) {
    announce(static_cast<std::int32_t>(kwz::kPluginInterfaceVersion));
  }
  kwz::RegisterWithHost();
}
