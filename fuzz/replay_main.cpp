// Runs a fuzz target over files and folders of inputs once each, without libFuzzer: the seed
// corpus as an ordinary test, under any compiler, sanitizer or valgrind. Every input is handed over
// in an allocation of exactly its size, as libFuzzer does.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  LLVMFuzzerInitialize(&argc, &argv);
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path path(argv[i]);
    if (fs::is_directory(path)) {
      for (const auto& entry : fs::directory_iterator(path)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else {
      inputs.push_back(path);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: %s FILE-OR-FOLDER...: no inputs found\n", argv[0]);
    return 2;
  }
  for (const fs::path& path : inputs) {
    std::error_code error;
    const auto size = static_cast<std::size_t>(fs::file_size(path, error));
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size]);
    std::FILE* file = error ? nullptr : std::fopen(path.c_str(), "rb");
    const bool read = file != nullptr && std::fread(copy.get(), 1, size, file) == size;
    if (file != nullptr) std::fclose(file);
    if (!read) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 2;
    }
    LLVMFuzzerTestOneInput(copy.get(), size);
  }
  std::printf("%zu inputs ran\n", inputs.size());
  return 0;
}
