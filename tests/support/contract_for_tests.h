// The documented contract (contract/contract.h) under the tests' own namespace, and the little the
// tests add to it.
#pragma once

#include <string_view>

#include "contract/contract.h"

namespace kwzsupport {

using namespace kwzcontract;  // NOLINT(google-build-using-namespace)

// zlib's stream of no bytes at the default level.
constexpr std::string_view kEmptyStream("\x78\x9C\x03\x00\x00\x00\x00\x01", 8);

}  // namespace kwzsupport
