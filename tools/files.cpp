#include "tools/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace kwzhost {

namespace fs = std::filesystem;

namespace {

// Temporary files alive now, for the signal handler. A handler may only use what is async-signal
// safe, so the paths sit in fixed buffers and a slot is published by its flag alone.
constexpr std::size_t kCleanupSlots = 4;
constexpr std::size_t kCleanupPathCapacity = 4096;
char gCleanupPaths[kCleanupSlots][kCleanupPathCapacity];
volatile std::sig_atomic_t gCleanupUsed[kCleanupSlots];

int RegisterForCleanup(const std::string& path) {
  if (path.size() >= kCleanupPathCapacity) return -1;
  for (std::size_t i = 0; i < kCleanupSlots; ++i) {
    if (gCleanupUsed[i] == 0) {
      std::memcpy(gCleanupPaths[i], path.c_str(), path.size() + 1);
      gCleanupUsed[i] = 1;
      return static_cast<int>(i);
    }
  }
  return -1;  // more than the tool ever has open: the file is still removed by its destructor
}

void Unregister(int slot) {
  if (slot >= 0) gCleanupUsed[slot] = 0;
}

void RemoveRegistered() {
  for (std::size_t i = 0; i < kCleanupSlots; ++i) {
    if (gCleanupUsed[i] != 0) {
#if defined(_WIN32)
      _unlink(gCleanupPaths[i]);
#else
      unlink(gCleanupPaths[i]);
#endif
    }
  }
}

#if defined(_WIN32)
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
  RemoveRegistered();
  ExitProcess(static_cast<UINT>(status));
}
#else
void RemoveOnSignal(int signalNumber) {
  RemoveRegistered();
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}
#endif

#if !defined(_WIN32)
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Holds back the signals that end the run with a cleanup while a temporary file is created and
// registered: one arriving in between would find the file not yet registered and leave it behind.
// A signal that came meanwhile is delivered as the mask is restored, with the file registered.
class CleanupSignalsHeld {
 public:
  CleanupSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signalNumber : kCleanupSignals) sigaddset(&held, signalNumber);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~CleanupSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
  CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};
#endif

// `stem` cut to at most `room` bytes, without splitting a UTF-8 sequence.
std::string FitName(const std::string& stem, std::size_t room) {
  if (stem.size() <= room) return stem;
  std::size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) --end;
  return stem.substr(0, end);
}

// A name no other process is using in `folder`, created empty so that it stays ours, readable by
// its owner only: it may hold a copy of a private file for as long as the work runs.
std::string CreateUniqueFile(const fs::path& folder, const std::string& stem,
                             const std::string& suffix) {
  static std::atomic<unsigned> counter{0};
  std::random_device entropy;
  std::mt19937 random(entropy() ^ (counter++ * 2654435761u));
  constexpr std::size_t kTagBytes = 1 + 8;  // ".%08x"
  const std::size_t limit = NameLimit(folder.string());
  const std::size_t fixed = kTagBytes + suffix.size();
  const std::string name = FitName(stem, limit > fixed ? limit - fixed : 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
    const fs::path candidate = folder / (name + "." + tag + suffix);
    const std::string path = candidate.string();
#if defined(_WIN32)
    const int fd =
        _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
#endif
    if (fd >= 0) {
#if defined(_WIN32)
      _close(fd);
#else
      close(fd);
#endif
      return path;
    }
    if (errno != EEXIST) {
      const std::string where = folder.empty() ? std::string(".") : folder.string();
      throw Failure(where + ": cannot create a temporary file: " + SystemErrorText(errno));
    }
  }
  throw Failure(folder.string() + ": cannot find a free temporary name");
}

// Anything under the name counts, a dangling link included: replacing it would lose it.
bool Exists(const std::string& path) {
  std::error_code ignored;
  const fs::file_type type = fs::symlink_status(path, ignored).type();
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

}  // namespace

std::string SystemErrorText(int error) { return std::strerror(error); }

std::size_t NameLimit(const std::string& folder) {
#if defined(_WIN32)
  (void)folder;
  return 255;
#else
  const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
#endif
}

#if defined(_WIN32)
// The C library maps several of these to EINVAL, which names no cause.
std::string WindowsErrorText(DWORD error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return SystemErrorText(EPIPE);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return SystemErrorText(ENOSPC);
    default:
      return "Windows error " + std::to_string(error);
  }
}
#endif

void UseBinaryStandardStreams() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
  // The C library calls every character device a terminal, NUL included; only a console is one.
  DWORD mode = 0;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

void InstallInterruptCleanup() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(&StopOnConsoleEvent, TRUE);
#else
  for (const int signalNumber : kCleanupSignals) {
    struct sigaction current = {};
    if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    std::signal(signalNumber, &RemoveOnSignal);
  }
#endif
}

void ThrowIfInterrupted() {
#if defined(_WIN32)
  if (const LONG status = gInterruptStatus; status != 0)
    throw Interrupted{static_cast<int>(status)};
#endif
}

LinkInfo InspectLinks(const std::string& path) {
  LinkInfo info;
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    info.symbolic = true;
  }
  const HANDLE file =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return info;
  BY_HANDLE_FILE_INFORMATION details = {};
  if (GetFileInformationByHandle(file, &details) != 0) info.names = details.nNumberOfLinks;
  // A link the file system does not mark still resolves to another name than its own.
  char resolved[MAX_PATH * 4];
  const DWORD length =
      GetFinalPathNameByHandleA(file, resolved, static_cast<DWORD>(sizeof resolved), 0);
  CloseHandle(file);
  if (length > 0 && length < sizeof resolved) {
    const std::string own = fs::path(path).filename().string();
    const std::string found = fs::path(std::string(resolved, length)).filename().string();
    if (_stricmp(own.c_str(), found.c_str()) != 0) {
      info.removesTarget = !info.symbolic;
      info.symbolic = true;
    }
  }
#else
  struct stat status = {};
  if (lstat(path.c_str(), &status) != 0) return info;
  info.symbolic = S_ISLNK(status.st_mode);
  if (info.symbolic && stat(path.c_str(), &status) != 0) return info;
  info.names = static_cast<std::uint64_t>(status.st_nlink);
#endif
  return info;
}

// ---- input ----

InputFile::InputFile(const std::string& path) {
  if (path == "-") {
    name_ = "stdin";
    file_ = stdin;
  } else {
    name_ = path;
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) throw Failure(path + ": " + SystemErrorText(errno));
    owned_ = true;
  }
  std::error_code ignored;
  if (owned_ && fs::is_regular_file(path, ignored)) {
    const auto size = fs::file_size(path, ignored);
    if (!ignored) size_ = size;
  }
}

InputFile::~InputFile() {
  if (owned_) std::fclose(file_);
}

std::size_t InputFile::Read(void* into, std::size_t capacity) {
  const std::size_t n = std::fread(into, 1, capacity, file_);
  if (n == 0 && std::ferror(file_) != 0) throw Failure(name_ + ": " + SystemErrorText(errno));
  return n;
}

// ---- pending output ----

PendingFile::PendingFile(std::string target, bool replace)
    : target_(std::move(target)), replace_(replace) {
  if (!replace_ && Exists(target_)) throw Failure(target_ + ": already exists; not overwritten");
  const fs::path where(target_);
#if !defined(_WIN32)
  const CleanupSignalsHeld held;
#endif
  path_ = CreateUniqueFile(where.parent_path(), "." + where.filename().string(), ".kwz-partial");
  slot_ = RegisterForCleanup(path_);
}

PendingFile::~PendingFile() {
  Unregister(slot_);
  if (!committed_) {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
}

void PendingFile::CopyAttributesFrom(const std::string& source) {
  std::error_code ignored;
  const fs::file_status status = fs::status(source, ignored);
  if (ignored) return;
  const auto modified = fs::last_write_time(source, ignored);
  if (!ignored) fs::last_write_time(path_, modified, ignored);
  fs::permissions(path_, status.permissions(), fs::perm_options::replace, ignored);
}

void PendingFile::Commit() {
#if defined(_WIN32)
  // Without MOVEFILE_REPLACE_EXISTING the move itself refuses an existing target.
  const DWORD flags = replace_ ? MOVEFILE_REPLACE_EXISTING : 0;
  if (MoveFileExA(path_.c_str(), target_.c_str(), flags) == 0) {
    if (!replace_ && Exists(target_)) throw Failure(target_ + ": already exists; not overwritten");
    throw Failure(target_ + ": cannot move the finished file into place");
  }
#else
  // The target may have appeared while the work ran; the check narrows that window to the
  // rename itself.
  if (!replace_ && Exists(target_)) throw Failure(target_ + ": already exists; not overwritten");
  if (std::rename(path_.c_str(), target_.c_str()) != 0) {
    throw Failure(target_ +
                  ": cannot move the finished file into place: " + SystemErrorText(errno));
  }
#endif
  committed_ = true;
  Unregister(slot_);
  slot_ = -1;
}

// ---- output ----

OutputStream::OutputStream(const std::string& path, std::string name) : name_(std::move(name)) {
  if (path.empty()) {
    file_ = stdout;
    return;
  }
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) throw Failure(name_ + ": " + SystemErrorText(errno));
  owned_ = true;
}

OutputStream::~OutputStream() {
  if (owned_ && file_ != nullptr) std::fclose(file_);
}

void OutputStream::Write(const void* bytes, std::size_t length) {
  if (length == 0) return;
#if defined(_WIN32)
  if (!owned_) {
    // Past the C library, whose errno for a closed pipe or a full disk is EINVAL.
    std::fflush(file_);
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_)));
    const char* next = static_cast<const char*>(bytes);
    while (length > 0) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
      DWORD written = 0;
      if (WriteFile(handle, next, chunk, &written, nullptr) == 0) {
        throw Failure(name_ + ": " + WindowsErrorText(GetLastError()));
      }
      next += written;
      length -= written;
    }
    return;
  }
#endif
  if (std::fwrite(bytes, 1, length, file_) != length) {
    throw Failure(name_ + ": " + SystemErrorText(errno));
  }
}

void OutputStream::Finish() {
  if (file_ == nullptr) return;
  const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  const int flushError = errno;
  if (owned_) {
    const bool closed = std::fclose(file_) == 0;
    const int closeError = errno;
    file_ = nullptr;
    if (!flushed) throw Failure(name_ + ": " + SystemErrorText(flushError));
    if (!closed) throw Failure(name_ + ": " + SystemErrorText(closeError));
  } else if (!flushed) {
    throw Failure(name_ + ": " + SystemErrorText(flushError));
  }
}

}  // namespace kwzhost
