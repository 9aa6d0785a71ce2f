// For the plug-ins that only tests load: a host entry asked for by name, as the function type its
// caller knows it by. Header-only, so that such a plug-in carries nothing of the test support.
#pragma once

#include "host_api/host_abi.h"

namespace kwzsupport {

template <typename Fn>
Fn Entry(kwz::EntryPointResolver resolve, const char* name) {
  return reinterpret_cast<Fn>(resolve(name));
}

}  // namespace kwzsupport
