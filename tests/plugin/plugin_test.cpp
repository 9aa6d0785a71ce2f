#include "tests/plugin/plugin_test.h"

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace kwztest {

std::string PluginPath() {
  if (const char* path = std::getenv("KWZ_PLUGIN"); path != nullptr && *path != '\0') return path;
  return refhost::BesideExecutable(KWZ_PLUGIN_FILE);
}

std::string TestData(const std::string& name) { return std::string(KWZ_TEST_DATA) + "/" + name; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string SampleText(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"the ",  "quick ", "brown ", "fox ",    "jumps ", "over ",
                                       "lazy ", "dog ",   "zlib ",  "stream ", "\n",     "12345 "};
  std::mt19937 random(seed);
  std::string out;
  out.reserve(size + 8);
  while (out.size() < size) out += kWords[random() % std::size(kWords)];
  out.resize(size);
  return out;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

std::string ZlibCompress(const std::string& data, int level) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                      level),
            Z_OK);
  out.resize(size);
  return out;
}

std::string ZlibUncompress(const std::string& stream, std::size_t size) {
  uLongf length = static_cast<uLongf>(size);
  std::string out(size + 1, '\0');
  EXPECT_EQ(
      uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                 reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size())),
      Z_OK);
  out.resize(length);
  return out;
}

bool PythonAvailable() {
#if defined(_WIN32)
  return false;
#else
  static const bool available = std::system("python3 -c pass >/dev/null 2>&1") == 0;
  return available;
#endif
}

std::string PythonDecompress(const std::string& stream) {
  namespace fs = std::filesystem;
  static unsigned calls = 0;
  const fs::path folder =
      fs::temp_directory_path() /
      ("kwz-python-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
       std::to_string(++calls));
  fs::create_directories(folder);
  const fs::path in = folder / "in.zz";
  const fs::path out = folder / "out.bin";
  std::ofstream(in, std::ios::binary) << stream;
  const std::string command =
      "python3 -c \"import sys, zlib; open(sys.argv[2], 'wb').write("
      "zlib.decompress(open(sys.argv[1], 'rb').read()))\" '" +
      in.string() + "' '" + out.string() + "'";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << "Python's zlib refused the stream";
  const std::string result = status == 0 ? ReadFile(out.string()) : std::string();
  fs::remove_all(folder);
  return result;
}

}  // namespace kwztest
