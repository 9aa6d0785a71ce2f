// The process on Windows: a console event asks the work to stop and clean up, and the gzip
// layer's pipes are named pipes of one instance that only this process may open.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <random>
#include <string>

#include "tools/system/platform.h"
#include "tools/system/windows_api.h"

namespace kwzhost::platform {

namespace {

// What each end of a pipe buffers: one piece of the thread's.
constexpr DWORD kPipeBuffer = 64 * 1024;

void (*gRemoveAll)() = nullptr;
// The exit status of an interrupted run; 0 while none was asked for.
volatile LONG gInterruptStatus = 0;

// Runs on a thread of its own. The work notices the request between two pieces, closes what it
// has open, removes its temporary files and returns; the process ends with it, this thread
// included. Work stuck in a read of standard input holds no file of ours, so after a while the
// handler removes what it can and ends the process itself (Windows ends it anyway a few seconds
// after the console closed).
BOOL WINAPI StopOnConsoleEvent(DWORD event) {
  const bool hangUp = event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT;
  const LONG status = hangUp ? 128 + 1 : 128 + 2;
  InterlockedExchange(&gInterruptStatus, status);
  Sleep(3000);
  if (gRemoveAll != nullptr) gRemoveAll();
  ExitProcess(static_cast<UINT>(status));
}

HANDLE StreamHandle(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

std::string ProgramPath(const char* /*argv0*/) {
  char buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  return length > 0 && length < sizeof buffer ? std::string(buffer, length) : std::string();
}

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool IsConsole(std::FILE* stream) {
  DWORD mode = 0;
  const HANDLE handle = StreamHandle(stream);
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool WriteStandardOutput(const void* bytes, std::size_t length, int& error) {
  std::fflush(stdout);
  return WriteAll(reinterpret_cast<Native>(StreamHandle(stdout)), bytes, length, error);
}

bool SeekFromEnd(std::FILE* stream, std::uint64_t back) {
  return _fseeki64(stream, -static_cast<long long>(back), SEEK_END) == 0;
}

void InstallInterruptHooks(void (*removeAll)()) {
  gRemoveAll = removeAll;
  SetConsoleCtrlHandler(&StopOnConsoleEvent, TRUE);
}

int InterruptStatus() { return static_cast<int>(gInterruptStatus); }

InterruptsHeld::InterruptsHeld() : previous_() {}
InterruptsHeld::~InterruptsHeld() = default;

bool CreateLayerPipe(bool toLayer, LayerPipeEnds& ends, std::string& why) {
  std::random_device entropy;
  char name[96];
  std::snprintf(name, sizeof name, "\\\\.\\pipe\\kwzhost-%lu-%08x",
                static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<unsigned>(entropy()));
  // One instance, this machine only; ConnectLayerPipe checks that the client is this process.
  const HANDLE pipe = CreateNamedPipeA(
      name, (toLayer ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBuffer,
      kPipeBuffer, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    why = " (Windows error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  ends.toLayer = toLayer;
  ends.name = name;
  ends.ours = reinterpret_cast<Native>(pipe);
  return true;
}

Connection ConnectLayerPipe(LayerPipeEnds& ends) {
  const auto pipe = reinterpret_cast<HANDLE>(ends.ours);
  if (ConnectNamedPipe(pipe, nullptr) == 0 && GetLastError() != ERROR_PIPE_CONNECTED) {
    return Connection::kNotOpened;
  }
  ULONG client = 0;
  if (GetNamedPipeClientProcessId(pipe, &client) == 0 || client != GetCurrentProcessId()) {
    return Connection::kOtherProcess;
  }
  return Connection::kConnected;
}

void CloseOurEnd(LayerPipeEnds& ends) {
  if (ends.ours == kClosed) return;
  if (ends.toLayer) FlushFileBuffers(reinterpret_cast<HANDLE>(ends.ours));
  Close(ends.ours);
  ends.ours = kClosed;
}

void CloseLayerPipe(LayerPipeEnds& ends) {
  Close(ends.ours);
  ends.ours = kClosed;
}

void KeepPipeSignalFromThisThread() {}

Native CreateScratchFile() {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return kClosed;
  std::random_device entropy;
  // A name taken by chance is another one's; a few tries find a free one.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::wstring name = std::wstring(folder, length) + L"kwzhost-stdin-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(entropy()) + L".tmp";
    const HANDLE file =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) return reinterpret_cast<Native>(file);
    if (GetLastError() != ERROR_FILE_EXISTS) return kClosed;
  }
  return kClosed;
}

}  // namespace kwzhost::platform
