#include "tools/gzip_trailer.h"

#include <cstdio>

namespace kwzhost {

std::uint32_t LittleEndian(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

bool ReadLastBytes(const std::string& path, std::array<unsigned char, 8>& into) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
#if defined(_WIN32)
  const bool sought = _fseeki64(f, -static_cast<long long>(into.size()), SEEK_END) == 0;
#else
  const bool sought = std::fseek(f, -static_cast<long>(into.size()), SEEK_END) == 0;
#endif
  const bool read = sought && std::fread(into.data(), 1, into.size(), f) == into.size();
  std::fclose(f);
  return read;
}

bool EndsWithTrailer(const std::array<unsigned char, 8>& last, std::uint64_t total) {
  const auto length = static_cast<std::uint32_t>(total);
  // A length of zero looks like zeros after a member, which with -f are data to copy. The
  // output is then empty (or a multiple of 4 GiB, which is rare), and a scan of it cheap.
  return length != 0 && LittleEndian(last.data() + 4) == length;
}

bool EndsWithTrailer(const std::string& path, std::uint64_t total) {
  std::array<unsigned char, 8> trailer{};
  return ReadLastBytes(path, trailer) && EndsWithTrailer(trailer, total);
}

}  // namespace kwzhost
