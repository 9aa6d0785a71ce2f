// The checksums over host bytes of any length, with zlib's answers: libdeflate's from a length on,
// where they are faster and the same, zlib's below it (zlib takes at most a uInt per call).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_api/host_abi.h"
#include "host_api/host_string.h"

namespace kwz {

std::uint32_t Crc32Over(std::uint32_t start, const std::uint8_t* bytes,
                        std::size_t length) noexcept;
std::uint32_t Adler32Over(std::uint32_t start, const std::uint8_t* bytes,
                          std::size_t length) noexcept;

// A valid address for a checksum over zero bytes: zlib answers a null buffer with the initial
// value instead of the start value.
inline const std::uint8_t* NoBytes() noexcept {
  static const std::uint8_t kNone = 0;
  return &kNone;
}

// Checksums cross the host boundary as their 32 bits, so a negative start is the same pattern.
inline std::int32_t AsHostInteger(std::uint32_t checksum) noexcept {
  return static_cast<std::int32_t>(checksum);
}

// The checksum of a string's bytes continued from `start`; nil is zero bytes.
template <typename Checksum>
std::int32_t ChecksumOfText(Checksum checksum, std::int32_t start, HostString text) noexcept {
  const std::intptr_t length = StringLength(text);
  if (length <= 0) return AsHostInteger(checksum(static_cast<std::uint32_t>(start), NoBytes(), 0));
  return AsHostInteger(checksum(static_cast<std::uint32_t>(start), StringBytes(text),
                                static_cast<std::size_t>(length)));
}

}  // namespace kwz
