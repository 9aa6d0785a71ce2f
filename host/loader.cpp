// Loading the plug-in: a fresh load per Host, its entry point called with the host's resolver.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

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

// A private copy of the plug-in, so that this Host gets a fresh load.
std::filesystem::path CopyPlugin(const std::string& pluginPath) {
  namespace fs = std::filesystem;
  const fs::path source(pluginPath);
  const fs::path folder = fs::temp_directory_path() / "kwz-reference-host";
  fs::create_directories(folder);
  // Copies are named after the hour they were made in. Loaded copies cannot be removed on Windows
  // while their process runs, so each load clears the copies of earlier hours; a copy of this
  // hour may belong to a process that is about to load it.
  const long long hour = std::chrono::duration_cast<std::chrono::hours>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
#if defined(_WIN32)
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    const long long made = std::atoll(name.c_str());
    if (made > 0 && made < hour) fs::remove(entry.path(), ignored);
  }
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  const fs::path copy = folder / (std::to_string(hour) + "-" + std::to_string(pid) + "-" +
                                  std::to_string(gLoadCount++) + "-" + source.filename().string());
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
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
  if (copied) std::filesystem::remove(file, ignored);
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
