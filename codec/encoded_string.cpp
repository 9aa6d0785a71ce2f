/*
 * Guards the length before the host builds the string, then tags the result with its encoding.
 */
#include "codec/encoded_string.h"

#include <cstdint>
#include <limits>

#include "host_api/host_bindings.h"

namespace kwz {

HostString BuildEncodedString(const void* bytes, std::size_t length,
                              HostEncoding encoding) noexcept {
  if (bytes == nullptr || length == 0) return nullptr;
  // 2147483648 bytes would turn negative in the cast to a signed 32-bit length below.
  if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return nullptr;
  HostString result = host_api::BuildString(bytes, static_cast<std::int32_t>(length));
  if (result != nullptr) host_api::SetStringEncoding(result, encoding);
  return result;
}

}  // namespace kwz
