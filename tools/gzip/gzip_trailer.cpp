#include "tools/gzip/gzip_trailer.h"

#include <cstdio>

#include "tools/gzip/byte_order.h"
#include "tools/system/platform.h"

namespace kwzhost {

Ending JudgeEnding(std::uint64_t trailingBytes, bool allZeros, unsigned char first) {
  if (trailingBytes == 0) return Ending::kClean;
  if (allZeros) return Ending::kZeros;
  return trailingBytes == 1 && first != 0 ? Ending::kCut : Ending::kGarbage;
}

bool ReadLastBytes(const std::string& path, std::array<unsigned char, 8>& into) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const bool sought = platform::SeekFromEnd(f, into.size());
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
