#include "tests/plugin/plugin_test.h"

#include <cstdlib>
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
  static const char* const kWords[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ",
                                       "lazy ", "dog ", "zlib ", "stream ", "\n", "12345 "};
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

}  // namespace kwztest
