// Loading the plug-in: a fresh load per Host, its entry point called with the host's resolver.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "host/host_internal.h"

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

constexpr const char* kFolderPrefix = "kwz-reference-host-";

#if defined(_WIN32)
// True unless the process is known to be gone: one we may not open is someone's, and alive.
bool MayBeRunning(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

// The folder of this process's copies, made once, under a name no one had: loaded copies cannot
// be removed on Windows while their process runs. Each process clears the folders of earlier
// hours whose process has ended; a test program that runs across the turn of an hour still
// loads from its folder (removing it then made that program's next copy spin under wine).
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
      // HOUR-PID-RANDOM
      char* rest = nullptr;
      const long long made = std::strtoll(name.c_str() + std::strlen(kFolderPrefix), &rest, 10);
      if (made <= 0 || made >= hour || *rest != '-') continue;
      const auto pid = static_cast<DWORD>(std::strtoul(rest + 1, nullptr, 10));
      if (!MayBeRunning(pid)) fs::remove_all(entry.path(), ignored);
    }
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate =
          temporary / (kFolderPrefix + std::to_string(hour) + "-" +
                       std::to_string(GetCurrentProcessId()) + "-" + std::to_string(entropy()));
      // Fails for a name that exists: a folder someone else made is never used.
      if (CreateDirectoryA(candidate.string().c_str(), nullptr) != 0) return candidate;
    }
    throw HostError("cannot create a private folder in " + temporary.string());
  }();
  return folder;
}
#else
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
  fs::path copy =
      PrivateFolder() / (std::to_string(gLoadCount++) + "-" + source.filename().string());
  fs::copy_file(source, copy);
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
