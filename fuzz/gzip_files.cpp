#include "fuzz/gzip_files.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_support.h"

namespace kwzfuzz {

namespace fs = std::filesystem;

// Never destroyed, so that the exit handler that removes the folder can still name it.
const std::string& ScratchFolder() {
  static const std::string* folder = [] {
    auto* made = new std::string((fs::temp_directory_path() / "kwz-fuzz-XXXXXX").string());
    KWZ_FUZZ_CHECK(mkdtemp(made->data()) != nullptr);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(ScratchFolder(), ignored);
    });
    return made;
  }();
  return *folder;
}

std::string WriteScratchFile(const std::string& name, const std::string& bytes) {
  const std::string path = ScratchFolder() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  KWZ_FUZZ_CHECK(out.good());
  return path;
}

std::string GzipBytes(const std::string& data, int level) {
  z_stream s{};
  KWZ_FUZZ_CHECK(deflateInit2(&s, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  KWZ_FUZZ_CHECK(deflate(&s, Z_FINISH) == Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

}  // namespace kwzfuzz
