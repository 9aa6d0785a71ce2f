/*
 * Makes a numbered folder under the system's temporary path for each object and deletes it with
 * the object, one atomic counter serving the whole process.
 */
#include "tests/support/temp_folder.h"

#include <atomic>
#include <cctype>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace kwzsupport {

namespace {

std::atomic<unsigned> gFolders{0};

long ProcessId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<long>(getpid());
#endif
}

}  // namespace

TempFolder::TempFolder(std::string_view label) {
  std::string name = "kwz-" + std::string(label);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  }
  name += "-" + std::to_string(ProcessId()) + "-" + std::to_string(gFolders++);
  path_ = std::filesystem::temp_directory_path() / name;
  // An earlier process may have had the same id and left its files under this name.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kwzsupport
