// Reading the host's string records. Nil reads as empty text.
#pragma once

#include <cstdint>

#include "host_api/host_abi.h"

namespace kwz {

inline const std::uint8_t* StringBytes(HostString s) noexcept {
  if (s == nullptr || s->buffer == nullptr) return nullptr;
  return reinterpret_cast<const std::uint8_t*>(s->buffer) + 1;
}

// The byte length as the host stores it; a record with no buffer has no text, whatever its
// length word says.
inline std::intptr_t StringLength(HostString s) noexcept {
  if (s == nullptr || s->buffer == nullptr) return 0;
  return s->length;
}

}  // namespace kwz
