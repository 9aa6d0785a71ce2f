// The process on POSIX systems: signals that end the run clean up first, and the gzip layer's
// pipes are descriptors it opens by their /dev/fd name.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/system/platform.h"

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

namespace {

// `path` with its links and relative parts resolved; as it is when that cannot be done.
std::string Resolved(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string full = resolved;
  std::free(resolved);
  return full;
}

}  // namespace

std::string ProgramPath(const char* argv0) {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length > 0) return std::string(buffer, static_cast<std::size_t>(length));
  std::string name = argv0 != nullptr ? argv0 : "";
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return Resolved(name);
  // Started by name: the first executable of that name in PATH, as the shell found it.
  const char* search = std::getenv("PATH");
  const std::string folders = search != nullptr ? search : "";
  for (std::size_t at = 0; at <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    std::string candidate = end > at ? folders.substr(at, end - at) : std::string(".");
    candidate += '/';
    candidate += name;
    if (access(candidate.c_str(), X_OK) == 0) return Resolved(candidate);
    at = end + 1;
  }
  return {};
}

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

namespace {

// Whether `name` opens the very descriptor `fd`: not where /proc is missing, for /dev/fd is
// made of it.
bool NameReaches(const std::string& name, int fd) {
  struct stat named = {};
  struct stat open = {};
  return stat(name.c_str(), &named) == 0 && fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

void RemoveFifo(LayerPipeEnds& ends) {
  if (ends.folder.empty()) return;
  unlink(ends.name.c_str());
  rmdir(ends.folder.c_str());
  ends.folder.clear();
}

// A FIFO in a new folder that only this user may enter, in place of a pipe no name reaches. Both
// ends are open when it returns, neither waiting for the other: ours, and for a layer that reads,
// a reader of our own (`layers`) until the layer has opened its own.
bool CreateFifo(bool toLayer, LayerPipeEnds& ends, std::string& why) {
  const char* temporary = std::getenv("TMPDIR");
  std::string folder = temporary != nullptr && *temporary != '\0' ? temporary : "/tmp";
  folder += "/kwzhost-pipe-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    why = ": " + folder + ": " + std::strerror(errno);
    return false;
  }
  ends.folder = folder;
  ends.name = folder + "/pipe";
  if (mkfifo(ends.name.c_str(), 0600) != 0) {
    why = ": " + ends.name + ": " + std::strerror(errno);
    RemoveFifo(ends);
    return false;
  }
  const int reader = open(ends.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int writer =
      toLayer && reader >= 0 ? open(ends.name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (reader < 0 || (toLayer && writer < 0)) {
    why = ": " + ends.name + ": " + std::strerror(errno);
    if (reader >= 0) close(reader);
    RemoveFifo(ends);
    return false;
  }
  const int ours = toLayer ? writer : reader;
  fcntl(ours, F_SETFL, fcntl(ours, F_GETFL) & ~O_NONBLOCK);
  ends.ours = ours;
  ends.layers = toLayer ? reader : kClosed;
  return true;
}

}  // namespace

bool CreateLayerPipe(bool toLayer, LayerPipeEnds& ends, std::string& why) {
  ends.toLayer = toLayer;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    why = std::string(": ") + std::strerror(errno);
    return false;
  }
  ends.layers = toLayer ? fds[0] : fds[1];
  ends.ours = toLayer ? fds[1] : fds[0];
  ends.name = "/dev/fd/" + std::to_string(ends.layers);
  if (NameReaches(ends.name, static_cast<int>(ends.layers))) return true;
  // Without /proc (a container, a chroot) no name reaches a descriptor.
  CloseLayerPipe(ends);
  return CreateFifo(toLayer, ends, why);
}

// The layer has its own open of the name by now; ours would keep the pipe from ever ending.
Connection ConnectLayerPipe(LayerPipeEnds& ends) {
  Close(ends.layers);
  ends.layers = kClosed;
  RemoveFifo(ends);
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
  RemoveFifo(ends);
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
