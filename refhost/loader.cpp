// Loading the plug-in: a fresh load per Host, its entry point called with the host's resolver.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "refhost/host_internal.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace refhost {

namespace {

std::atomic<unsigned> gLoadCount{0};

namespace fs = std::filesystem;

#if defined(_WIN32)
// HOUR-PID-RANDOM follows. Hosts that judged ownership by process id named their folders without
// "owned-" and read these names as hour 0, so neither kind clears the other's folders while both
// share a Temp folder.
constexpr const char* kFolderPrefix = "kwz-reference-host-owned-";

// Whether the process that made the folder `name` may still load from it. Its owner holds a mutex
// of the folder's name for as long as it runs; process ids cannot tell, since wine reuses them
// within seconds and OpenProcess need not answer right for another wine process. Only "no such
// object" means gone: any other failure (an object of another kind, access refused) is someone's.
bool Owned(const std::string& name) {
  HANDLE owner = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
  if (owner == nullptr) return GetLastError() != ERROR_FILE_NOT_FOUND;
  CloseHandle(owner);
  return true;
}

// One pass over a folder of copies, each failure ignored. Every program that starts clears old
// folders, so several may be removing the same one at once; std::filesystem::remove_all of
// MinGW's libstdc++ then spins for ever on a file it listed that another removed first.
void RemoveFolder(const fs::path& folder) {
  std::error_code ignored;
  for (fs::directory_iterator entry(folder, ignored), end; !ignored && entry != end;
       entry.increment(ignored)) {
    std::error_code gone;
    fs::remove(entry->path(), gone);
  }
  fs::remove(folder, ignored);
}

// The folder of this process's copies, made once, under a name no one had: loaded copies cannot
// be removed on Windows while their process runs. Each process clears the folders of earlier
// hours that no one owns. The owner's mutex is made before its folder, so a folder one can see has
// an owner that holds its name or has ended; sparing this hour's folders is a margin on top, for
// one being made right now.
fs::path PrivateFolder() {
  static const fs::path folder = [] {
    const fs::path temporary = fs::temp_directory_path();
    const long long hour = std::chrono::duration_cast<std::chrono::hours>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(temporary, ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(kFolderPrefix, 0) != 0) continue;
      char* rest = nullptr;
      const long long made = std::strtoll(name.c_str() + std::strlen(kFolderPrefix), &rest, 10);
      if (made <= 0 || made >= hour || *rest != '-') continue;
      if (!Owned(name)) RemoveFolder(entry.path());
    }
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = kFolderPrefix + std::to_string(hour) + "-" +
                               std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(entropy());
      // Never closed: the name is ours until the process ends, whatever ends it.
      HANDLE owner = CreateMutexA(nullptr, FALSE, name.c_str());
      if (owner == nullptr) continue;  // the name is taken by an object of another kind
      if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(owner);
        continue;
      }
      // Fails for a name that exists: a folder someone else made is never used.
      const fs::path candidate = temporary / name;
      if (CreateDirectoryA(candidate.string().c_str(), nullptr) != 0) return candidate;
      CloseHandle(owner);
    }
    throw HostError("cannot create a private folder in " + temporary.string());
  }();
  return folder;
}
#else
constexpr const char* kFolderPrefix = "kwz-reference-host-";

// A folder made for this one copy, by mkdtemp: 0700 and ours, so that no one else can put
// anything in it for the dynamic loader to load.
fs::path PrivateFolder() {
  std::string name = (fs::temp_directory_path() / (std::string(kFolderPrefix) + "XXXXXX")).string();
  if (mkdtemp(name.data()) == nullptr) {
    throw HostError("cannot create a private folder " + name + ": " + std::strerror(errno));
  }
  return name;
}
#endif

// A private copy of the plug-in, so that this Host gets a fresh load.
fs::path CopyPlugin(const std::string& pluginPath) {
  const fs::path source(pluginPath);
  const fs::path folder = PrivateFolder();
  fs::path copy = folder / (std::to_string(gLoadCount++) + "-" + source.filename().string());
  std::error_code failed;
  if (!fs::copy_file(source, copy, failed)) {
    // The folder is made once per process on Windows; if something removed it, every later load
    // fails here, and says so, rather than as a filesystem_error a caller does not expect.
    std::error_code unknown;
    const std::string why =
        fs::is_directory(folder, unknown) ? failed.message() : "the private folder is gone";
    throw HostError("cannot copy " + pluginPath + " to " + copy.string() + ": " + why);
  }
  return copy;
}

using PluginMainFn = void (*)(kwz::EntryPointResolver);

}  // namespace

std::string BesideExecutable(const std::string& fileName) {
#if defined(_WIN32)
  char buffer[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  const std::filesystem::path self(std::string(buffer, n));
#else
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
#endif
  return (self.parent_path() / fileName).string();
}

std::string DefaultPluginPath(const std::string& fileName) {
  if (const char* path = std::getenv("KWZ_PLUGIN"); path != nullptr && *path != '\0') return path;
  return BesideExecutable(fileName);
}

Host::Host(const std::string& pluginPath, Options options) : options_(std::move(options)) {
  if (gActive != nullptr) throw HostError("another reference host is active in this process");
  // The first load in a process takes the file itself, so that sanitizer and valgrind reports can
  // name its functions; every later one loads a private copy, for statics of its own.
  static bool loadedOnce = false;
  const bool copied = loadedOnce;
  loadedOnce = true;
  const std::filesystem::path file =
      copied ? CopyPlugin(pluginPath) : std::filesystem::path(pluginPath);
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(file.string().c_str());
  if (module == nullptr) throw HostError("cannot load " + pluginPath);
  library_ = module;
  auto main = reinterpret_cast<PluginMainFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "REALPluginMain")));
#else
  library_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  const char* why = library_ == nullptr ? dlerror() : nullptr;
  std::error_code ignored;
  if (copied) {
    std::filesystem::remove(file, ignored);
    std::filesystem::remove(file.parent_path(), ignored);
  }
  if (library_ == nullptr) throw HostError("cannot load " + pluginPath + ": " + why);
  auto main = reinterpret_cast<PluginMainFn>(dlsym(library_, "REALPluginMain"));
#endif
  if (main == nullptr) throw HostError(pluginPath + " has no REALPluginMain");
  main_ = main;
  gActive = this;
  main_(EntryResolver());
}

void Host::CallEntryPointAgain() { main_(EntryResolver()); }

// The library stays loaded, as under the real host: what it handed over lives as long as it.
Host::~Host() { gActive = nullptr; }

}  // namespace refhost
