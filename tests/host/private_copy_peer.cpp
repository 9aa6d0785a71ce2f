// Another process for the Windows tests of the reference host's private folders: one that owns a
// folder's name while the test watches, or one whose first copy runs only once the test has
// planted what it should find. Its exit status is its answer.
//
//   private_copy_peer hold NAME HELD RELEASE    holds a mutex NAME, sets the event HELD, then
//                                               waits for the event RELEASE
//   private_copy_peer load TEMP PLUGIN          loads PLUGIN twice with TEMP as its temporary
//                                               folder, so that the second load clears it
#include "tests/host/private_copy_peer.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "host/reference_host.h"

namespace refhost {
namespace {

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

int Load(const char* temporary, const char* plugin) {
  UseTemporaryFolder(temporary);
  for (int load = 0; load < 2; ++load) {
    Host host(plugin);
    if (!host.Errors().empty()) return kPeerBroken;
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
  } catch (const std::exception& error) {
    std::printf("%s\n", error.what());
    return refhost::kPeerBroken;
  }
  std::fprintf(stderr, "usage: private_copy_peer hold|load ...\n");
  return 2;
}
