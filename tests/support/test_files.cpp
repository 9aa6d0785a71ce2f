/*
 * Reads and writes whole files, plain or through zlib's gz functions, and looks up a size in the
 * process's status. The helpers share no state and work on handles of their own. Failures throw
 * through Require, except that GunzipFile answers none and ProcessStatusBytes -1.
 */
#include "tests/support/test_files.h"

#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/check.h"

namespace kwzsupport {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  Require(static_cast<bool>(in), "cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Require(out.good(), "cannot write " + path.string());
}

void WriteGzipFile(const std::filesystem::path& path, const std::string& data) {
  gzFile file = gzopen(path.string().c_str(), "wb");
  Require(file != nullptr, "gzopen cannot write " + path.string());
  const bool written =
      data.empty() || gzwrite(file, data.data(), static_cast<unsigned>(data.size())) ==
                          static_cast<int>(data.size());
  // Closing writes out what is still buffered, so some errors show only here; it also runs after a
  // failed gzwrite, to free the handle.
  const bool closed = gzclose(file) == Z_OK;
  Require(written && closed, "gzip layer failed writing " + path.string());
}

std::optional<std::string> GunzipFile(const std::filesystem::path& path) {
  gzFile file = gzopen(path.string().c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string out;
  char piece[8192];
  int got = 0;
  while ((got = gzread(file, piece, sizeof piece)) > 0) {
    out.append(piece, static_cast<std::size_t>(got));
  }
  int status = Z_OK;
  // A cut-short file can end in a gzread of 0 like a whole one, and only gzerror tells them apart.
  // It must come before gzclose, which frees the state.
  gzerror(file, &status);
  gzclose(file);
  if (got < 0 || status != Z_OK) return std::nullopt;
  return out;
}

#if defined(__linux__)
long long ProcessStatusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    // The colon in the key keeps a longer field name from matching. The values are in kB: 1234
    // gives 1263616.
    if (line.compare(0, key.size(), key) == 0) return std::atoll(line.c_str() + key.size()) * 1024;
  }
  return -1;
}
#endif

}  // namespace kwzsupport
