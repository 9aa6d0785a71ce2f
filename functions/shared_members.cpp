#include "functions/shared_members.h"

#include <zlib.h>

#include <cstring>

#include "codec/checksum.h"
#include "codec/encoded_string.h"

namespace kwz {

// Nil data is zero bytes here, so a running checksum goes on unchanged.
std::int32_t SharedAdler32(HostObject /*object*/, std::int32_t start, HostString data) noexcept {
  return ChecksumOfText(&Adler32Over, start, data);
}

std::int32_t SharedCRC32(HostObject /*object*/, std::int32_t start, HostString data) noexcept {
  return ChecksumOfText(&Crc32Over, start, data);
}

HostString SharedVersion(HostObject /*object*/) noexcept {
  const char* version = zlibVersion();
  if (version == nullptr) return nullptr;
  return BuildEncodedString(version, std::strlen(version), kEncodingASCII);
}

}  // namespace kwz
