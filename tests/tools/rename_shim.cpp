// Preloaded into kwzhost by the end-to-end tests (Linux only): plays another process at the one
// moment a race would need, just before the working file (a name ending in ".kwz-partial") is
// renamed into place, once per run. KWZ_RENAME_SHIM says what that process does:
//   create  makes the target, with the text kTheirs, as a process that got there first would;
//   swap    renames a link to KWZ_RENAME_SHIM_VICTIM over the working file, after the tool's last
//           look at it;
//   input   renames a file of its own, with the text kTheirs, over the input, the name
//           KWZ_RENAME_SHIM_INPUT in the same folder, before the tool removes it.
// The real rename follows either way. KWZ_RENAME_SHIM_LOG names a file that gets one line, the
// action, once it was done, so that a test knows its moment came.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kTheirs[] = "made by another process\n";
constexpr char kSuffix[] = ".kwz-partial";

using RenameAt2Fn = int (*)(int, const char*, int, const char*, unsigned);
using RenameAtFn = int (*)(int, const char*, int, const char*);
using RenameFn = int (*)(const char*, const char*);

bool gDone = false;

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

void Log(const char* what) {
  const char* path = std::getenv("KWZ_RENAME_SHIM_LOG");
  if (path == nullptr) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::size_t length = std::strlen(what);
  [[maybe_unused]] const ssize_t written = write(fd, what, length);
  close(fd);
}

int RealRenameAt(int fromFolder, const char* from, int toFolder, const char* to) {
  static const auto real = Next<RenameAtFn>("renameat");
  return real(fromFolder, from, toFolder, to);
}

// Makes `name` in the folder, exclusively, holding kTheirs.
bool Make(int folder, const char* name) {
  const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  constexpr auto kLength = static_cast<ssize_t>(sizeof kTheirs - 1);
  const bool whole = write(fd, kTheirs, sizeof kTheirs - 1) == kLength;
  close(fd);
  return whole;
}

bool IsWorkingFile(const char* name) {
  const std::size_t length = std::strlen(name);
  const std::size_t suffix = sizeof kSuffix - 1;
  return length >= suffix && std::strcmp(name + length - suffix, kSuffix) == 0;
}

void Intervene(int fromFolder, const char* from, int toFolder, const char* to) {
  const char* action = std::getenv("KWZ_RENAME_SHIM");
  if (gDone || action == nullptr || !IsWorkingFile(from)) return;
  gDone = true;
  if (std::strcmp(action, "create") == 0) {
    if (Make(toFolder, to)) Log("create\n");
  } else if (std::strcmp(action, "swap") == 0) {
    const char* victim = std::getenv("KWZ_RENAME_SHIM_VICTIM");
    constexpr char kLink[] = ".kwz-shim-link";
    if (victim == nullptr || symlinkat(victim, fromFolder, kLink) != 0) return;
    if (RealRenameAt(fromFolder, kLink, fromFolder, from) == 0) Log("swap\n");
  } else if (std::strcmp(action, "input") == 0) {
    const char* input = std::getenv("KWZ_RENAME_SHIM_INPUT");
    constexpr char kOther[] = ".kwz-shim-other";
    if (input == nullptr || !Make(fromFolder, kOther)) return;
    if (RealRenameAt(fromFolder, kOther, fromFolder, input) == 0) Log("input\n");
  }
}

}  // namespace

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned flags) {
  Intervene(fromFolder, from, toFolder, to);
  static const auto real = Next<RenameAt2Fn>("renameat2");
  return real(fromFolder, from, toFolder, to, flags);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  Intervene(fromFolder, from, toFolder, to);
  return RealRenameAt(fromFolder, from, toFolder, to);
}

extern "C" int rename(const char* from, const char* to) {
  Intervene(AT_FDCWD, from, AT_FDCWD, to);
  static const auto real = Next<RenameFn>("rename");
  return real(from, to);
}
