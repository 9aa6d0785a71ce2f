// Built only into test-only copies of the plug-in: $KWZ_DISABLE_CPU_FEATURES, a comma-separated
// list, holds the plug-in's own wide checksums off ("avx512"), so that a test runs the code that a
// processor or an operating system without them takes. A name it does not know ends the process,
// so that a misspelt list cannot pass for one that works.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kwz {

inline bool WideChecksumsHeldOff() noexcept {
  const char* list = std::getenv("KWZ_DISABLE_CPU_FEATURES");
  if (list == nullptr) return false;
  bool held = false;
  while (*list != '\0') {
    const std::size_t length = std::strcspn(list, ",");
    if (length == 6 && std::strncmp(list, "avx512", 6) == 0) {
      held = true;
    } else if (length > 0) {
      std::fprintf(stderr, "unrecognized feature in KWZ_DISABLE_CPU_FEATURES: %.*s\n",
                   static_cast<int>(length), list);
      std::abort();
    }
    list += length;
    if (*list == ',') ++list;
  }
  return held;
}

}  // namespace kwz
