// Another process for the Windows tests of the reference host's private folders: one that owns a
// folder's name while the test watches, or one whose first copy runs only once the test has
// planted what it should find. Its exit status is its answer.
//
//   private_copy_peer hold NAME HELD RELEASE    holds a mutex NAME, sets the event HELD, then
//                                               waits for the event RELEASE
//   private_copy_peer load TEMP PLUGIN          loads PLUGIN twice with TEMP as its temporary
//                                               folder, so that the second load clears it, and
//                                               writes when that load began and ended
//   private_copy_peer vanish TEMP PLUGIN HOW    has the private folder emptied ("emptied") or
//                                               removed ("gone") between two copies
#include "tests/refhost/private_copy_peer.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "refhost/reference_host.h"

namespace refhost {
namespace {

namespace fs = std::filesystem;

int Hold(const char* name, const char* held, const char* release) {
  HANDLE heldEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, held);
  HANDLE releaseEvent = OpenEventA(SYNCHRONIZE, FALSE, release);
  if (heldEvent == nullptr || releaseEvent == nullptr) return kPeerBroken;
  HANDLE owner = CreateMutexA(nullptr, FALSE, name);
  // A name someone already had would not show that this process is the owner.
  if (owner == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) return kPeerBroken;
  SetEvent(heldEvent);
  return WaitForSingleObject(releaseEvent, INFINITE) == WAIT_OBJECT_0 ? kPeerLoaded : kPeerBroken;
}

// The copies go under `temporary`, where only the test's planted folders are.
void UseTemporaryFolder(const char* temporary) {
  SetEnvironmentVariableA("TMP", temporary);
  SetEnvironmentVariableA("TEMP", temporary);
}

long long Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// When the load that cleared old folders began and ended, in TEMP/sweep-PID, so that a test of
// several cleaners can show they were clearing at the same time.
int Load(const char* temporary, const char* plugin) {
  UseTemporaryFolder(temporary);
  { Host first(plugin); }
  const long long began = Now();
  Host second(plugin);
  const long long ended = Now();
  if (!second.Errors().empty()) return kPeerBroken;
  const fs::path times =
      fs::path(temporary) / ("sweep-" + std::to_string(GetCurrentProcessId()) + ".txt");
  std::FILE* file = std::fopen(times.string().c_str(), "w");
  if (file == nullptr) return kPeerBroken;
  std::fprintf(file, "%lld %lld\n", began, ended);
  std::fclose(file);
  return kPeerLoaded;
}

// The private folder is made by the first copy and keeps every copy loaded from it, which this
// process could not remove; a copy that does not load is the one file in it, and can go.
int Vanish(const char* temporary, const char* plugin, const std::string& how) {
  UseTemporaryFolder(temporary);
  const fs::path notALibrary = fs::path(temporary) / "not-a-library.dll";
  std::FILE* file = std::fopen(notALibrary.string().c_str(), "wb");
  if (file == nullptr) return kPeerBroken;
  std::fputs("not a library", file);
  std::fclose(file);
  { Host first(plugin); }
  try {
    Host host(notALibrary.string());
    return kPeerBroken;
  } catch (const HostError&) {
  }
  fs::path folder;
  for (const auto& entry : fs::directory_iterator(temporary)) {
    if (entry.is_directory()) folder = entry.path();
  }
  if (how == "gone") {
    fs::remove_all(folder);
  } else {
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
  }
  try {
    Host host(plugin);
  } catch (const HostError& error) {
    std::printf("%s\n", error.what());
    return kPeerRefused;
  }
  return kPeerLoaded;
}

}  // namespace
}  // namespace refhost

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  try {
    if (role == "hold" && argc == 5) return refhost::Hold(argv[2], argv[3], argv[4]);
    if (role == "load" && argc == 4) return refhost::Load(argv[2], argv[3]);
    if (role == "vanish" && argc == 5) return refhost::Vanish(argv[2], argv[3], argv[4]);
  } catch (const std::exception& error) {
    std::printf("%s\n", error.what());
    return refhost::kPeerBroken;
  }
  std::fprintf(stderr, "usage: private_copy_peer hold|load|vanish ...\n");
  return 2;
}
