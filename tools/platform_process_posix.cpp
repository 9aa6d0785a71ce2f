// The process on POSIX systems: signals that end the run clean up first, and the gzip layer's
// pipes are descriptors it opens by their /dev/fd name.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/platform.h"

namespace kwzhost::platform {

namespace {

void (*gRemoveAll)() = nullptr;

void RemoveOnSignal(int signalNumber) {
  if (gRemoveAll != nullptr) gRemoveAll();
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

// Every signal whose default ends the process without a core dump and that a run can meet: from
// the terminal, from another process, from its own limits (ulimit -f, -t) and from timers it
// inherited; and Ctrl-\, which dumps core after the cleanup all the same. The real-time
// signals come on top.
constexpr int kCleanupSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,   SIGQUIT,
                                   SIGXFSZ, SIGXCPU, SIGALRM, SIGVTALRM, SIGPROF,
                                   SIGUSR1, SIGUSR2, SIGIO,   SIGPWR,    SIGSTKFLT};

// `apply(signalNumber)` for each of the signals that end the run with a cleanup.
template <typename Apply>
void ForEachCleanupSignal(Apply apply) {
  for (const int signalNumber : kCleanupSignals) apply(signalNumber);
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) apply(signalNumber);
}

}  // namespace

void UseBinaryStandardStreams() {}

bool IsConsole(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

bool WriteStandardOutput(const void* bytes, std::size_t length, int& error) {
  if (std::fwrite(bytes, 1, length, stdout) == length) return true;
  error = errno;
  return false;
}

bool SeekFromEnd(std::FILE* stream, std::uint64_t back) {
  return fseeko(stream, -static_cast<off_t>(back), SEEK_END) == 0;
}

void InstallInterruptHooks(void (*removeAll)()) {
  gRemoveAll = removeAll;
  ForEachCleanupSignal([](int signalNumber) {
    struct sigaction current = {};
    if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
    std::signal(signalNumber, &RemoveOnSignal);
  });
}

int InterruptStatus() { return 0; }

InterruptsHeld::InterruptsHeld() : previous_() {
  static_assert(sizeof(sigset_t) <= sizeof previous_ && alignof(sigset_t) <= 16);
  sigset_t held;
  sigemptyset(&held);
  ForEachCleanupSignal([&](int signalNumber) { sigaddset(&held, signalNumber); });
  pthread_sigmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(previous_));
}

InterruptsHeld::~InterruptsHeld() {
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(previous_), nullptr);
}

bool CreateLayerPipe(bool toLayer, LayerPipeEnds& ends, std::string& why) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    why = std::string(": ") + std::strerror(errno);
    return false;
  }
  ends.toLayer = toLayer;
  ends.layers = toLayer ? fds[0] : fds[1];
  ends.ours = toLayer ? fds[1] : fds[0];
  ends.name = "/dev/fd/" + std::to_string(ends.layers);
  return true;
}

// The layer has its own open of the name by now; ours would keep the pipe from ever ending.
Connection ConnectLayerPipe(LayerPipeEnds& ends) {
  Close(ends.layers);
  ends.layers = kClosed;
  return Connection::kConnected;
}

void CloseOurEnd(LayerPipeEnds& ends) {
  Close(ends.ours);
  ends.ours = kClosed;
}

void CloseLayerPipe(LayerPipeEnds& ends) {
  CloseOurEnd(ends);
  Close(ends.layers);
  ends.layers = kClosed;
}

void KeepPipeSignalFromThisThread() {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

// Only a nameless file: a name would be left behind by a signal that reaches another thread of
// the process between its creation and its removal.
Native CreateScratchFile() {
#ifdef O_TMPFILE
  const char* folder = std::getenv("TMPDIR");
  const std::string where = folder != nullptr && *folder != '\0' ? folder : "/tmp";
  const int fd = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  return fd < 0 ? kClosed : fd;
#else
  return kClosed;
#endif
}

}  // namespace kwzhost::platform
