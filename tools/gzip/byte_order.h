// The gzip format's numbers: four bytes, least significant first.
#pragma once

#include <cstdint>

namespace kwzhost {

inline std::uint32_t LittleEndian(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

}  // namespace kwzhost
