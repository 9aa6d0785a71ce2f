#include "fuzz/gzip_files.h"

#include "tests/support/temp_folder.h"
#include "tests/support/test_files.h"

namespace kwzfuzz {

const std::string& ScratchFolder() {
  // Destroyed at exit, which removes the folder with the files in it.
  static const kwzsupport::TempFolder folder("fuzz");
  static const std::string path = folder.path().string();
  return path;
}

std::string WriteScratchFile(const std::string& name, const std::string& bytes) {
  const std::string path = ScratchFolder() + "/" + name;
  kwzsupport::WriteFile(path, bytes);
  return path;
}

}  // namespace kwzfuzz
