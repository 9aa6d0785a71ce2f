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

// Working files alive now, for the signal handler. A handler may only use what is async-signal
// safe, so each file's removal sits in a fixed record and a slot is published by its flag alone.
constexpr std::size_t kCleanupSlots = 4;
// An entry means something only while the flag of the same index is set; a freed slot keeps its
// old record until the next registration overwrites it.
platform::Removal gCleanups[kCleanupSlots];
volatile std::sig_atomic_t gCleanupUsed[kCleanupSlots];

// Takes the first free slot and returns its index for Unregister, or -1 when the removal cannot be
// prepared or all slots are in use.
int RegisterForCleanup(const platform::Folder& folder, platform::Native file,
                       const std::string& name, const platform::Identity& id) {
  for (std::size_t i = 0; i < kCleanupSlots; ++i) {
    if (gCleanupUsed[i] == 0) {
      if (!platform::PrepareRemoval(folder, file, name, id, gCleanups[i])) return -1;
      // Set last: an interruption before this line skips the slot, so the handler never sees a
      // half-filled record.
      gCleanupUsed[i] = 1;
      return static_cast<int>(i);
    }
  }
  return -1;  // more than the tool ever has open: the file is still removed by its destructor
}

void Unregister(int slot) {
  // A slot of -1 is accepted, so the destructor can call this after Commit or after a registration
  // that found no slot.
  if (slot >= 0) gCleanupUsed[slot] = 0;
}

void RemoveRegistered() {
  for (std::size_t i = 0; i < kCleanupSlots; ++i) {
    if (gCleanupUsed[i] != 0) platform::RemoveNow(gCleanups[i]);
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

// Holds back the signals that end the run with a cleanup while a temporary file is created and
// registered: one arriving in between would find the file not yet registered and leave it behind.
// A signal that came meanwhile is delivered as the mask is restored, with the file registered.
class CleanupSignalsHeld {
 public:
  CleanupSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    ForEachCleanupSignal([&](int signalNumber) { sigaddset(&held, signalNumber); });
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
  // stem[end] is the first byte cut off; while it is a continuation byte, the cut moves left. With
  // "aé" (61 C3 A9) and room 2, A9 moves the cut to 1, C3 stops it, and "a" remains.
  std::size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) --end;
  return stem.substr(0, end);
}

// Creates a name no other process is using in `folder`, exclusively, readable by its owner only:
// it may hold a copy of a private file for as long as the work runs. Returns the descriptor and
// sets `name`.
platform::Native CreateUniqueFile(const platform::Folder& folder, const std::string& stem,
                                  const std::string& suffix, std::string& name) {
  static std::atomic<unsigned> counter{0};
  std::random_device entropy;
  std::mt19937 random(entropy() ^ (counter++ * 2654435761u));
  constexpr std::size_t kTagBytes = 1 + 8;  // ".%08x"
  const std::size_t limit = NameLimit(folder.path);
  const std::size_t fixed = kTagBytes + suffix.size();
  const std::string fitted = FitName(stem, limit > fixed ? limit - fixed : 1);
  const std::string where = folder.path.empty() ? std::string(".") : folder.path;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
    name = fitted + "." + tag + suffix;
    int error = 0;
    const platform::Native file = platform::CreateExclusive(folder, name, error);
    if (file != platform::kClosed) return file;
    if (error != platform::NameTakenError()) {
      throw Failure(where + ": cannot create a temporary file: " + platform::ErrorText(error));
    }
  }
  throw Failure(where + ": cannot find a free temporary name");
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
  ForEachCleanupSignal([](int signalNumber) {
    struct sigaction current = {};
    if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
    std::signal(signalNumber, &RemoveOnSignal);
  });
#endif
}

void ThrowIfInterrupted() {
#if defined(_WIN32)
  if (const LONG status = gInterruptStatus; status != 0)
    throw Interrupted{static_cast<int>(status)};
#endif
}

bool NameTaken(const std::string& path) { return platform::PathTaken(path); }

// ---- input ----

InputFile::InputFile(const std::string& path, bool followLinks) {
  // Standard input leaves file_ closed and facts_ empty, and the other methods and callers
  // recognise it by that.
  if (path == "-") {
    name_ = "stdin";
    stream_ = stdin;
    return;
  }
  name_ = path;
  int error = 0;
  file_ = platform::OpenForReading(path, followLinks, error);
  if (file_ == platform::kClosed) throw Failure(path + ": " + platform::ErrorText(error));
  platform::Facts facts;
  if (!platform::Describe(file_, path, facts, error)) {
    // The destructor does not run for an object whose constructor throws, so the handle is closed
    // here.
    platform::Close(file_);
    throw Failure(path + ": " + platform::ErrorText(error));
  }
  facts_ = facts;
}

InputFile::~InputFile() { platform::Close(file_); }

std::size_t InputFile::Read(void* into, std::size_t capacity) {
  if (stream_ != nullptr) {
    const std::size_t n = std::fread(into, 1, capacity, stream_);
    // fread gives 0 both at the end and on an error, and ferror tells them apart. Bytes read
    // before an error are still returned first.
    if (n == 0 && std::ferror(stream_) != 0) throw Failure(name_ + ": " + SystemErrorText(errno));
    return n;
  }
  int error = 0;
  const std::size_t n = platform::ReadSome(file_, into, capacity, error);
  // SIZE_MAX marks a failed read, which leaves 0 free to mean the end of the file.
  if (n == SIZE_MAX) throw Failure(name_ + ": " + platform::ErrorText(error));
  return n;
}

bool InputFile::ReadAt(std::uint64_t offset, void* into, std::size_t length) const {
  return file_ != platform::kClosed && platform::ReadAt(file_, offset, into, length);
}

void InputFile::Rewind() {
  if (file_ == platform::kClosed || !platform::Rewind(file_)) {
    throw Failure(name_ + ": cannot read the file again from its start");
  }
}

std::optional<std::uint64_t> InputFile::Size() const {
  // The size is the one recorded at opening, so later growth or truncation does not show here.
  if (!facts_ || facts_->kind != platform::Kind::kRegular) return std::nullopt;
  return facts_->size;
}

std::optional<std::string> InputFile::LayerName() const {
  std::string name = platform::NameOfOpenFile(file_);
  if (name.empty()) return std::nullopt;
  return name;
}

platform::Native InputFile::OpenAgain() const {
  int error = 0;
  const platform::Native again = platform::Reopen(file_, error);
  if (again == platform::kClosed) throw Failure(name_ + ": " + platform::ErrorText(error));
  return again;
}

// ---- pending output ----

PendingFile::PendingFile(std::string target, bool replace)
    : target_(std::move(target)), replace_(replace) {
  if (!replace_ && NameTaken(target_)) throw Failure(target_ + ": already exists; not overwritten");
  const fs::path where(target_);
  targetName_ = where.filename().string();
  int error = 0;
  if (!platform::OpenFolder(where.parent_path().string(), folder_, error)) {
    throw Failure(where.parent_path().string() + ": " + platform::ErrorText(error));
  }
  try {
#if !defined(_WIN32)
    const CleanupSignalsHeld held;
#endif
    file_ = CreateUniqueFile(folder_, "." + targetName_, ".kwz-partial", name_);
    platform::Facts facts;
    if (platform::Describe(file_, name_, facts, error)) id_ = facts.id;
    slot_ = RegisterForCleanup(folder_, file_, name_, id_);
  } catch (...) {
    platform::CloseFolder(folder_);
    throw;
  }
}

PendingFile::~PendingFile() {
  Unregister(slot_);
  // Runs before the two closes below because it works through both handles; the identity keeps it
  // from removing a different file that has taken the name.
  if (!committed_) platform::RemoveIfSame(folder_, file_, name_, id_);
  platform::Close(file_);
  platform::CloseFolder(folder_);
}

std::optional<std::string> PendingFile::LayerName() const {
  std::string name = platform::NameOfOpenFile(file_);
  if (name.empty()) return std::nullopt;
  return name;
}

void PendingFile::CopyAttributesFrom(const InputFile& source) {
  if (source.facts()) platform::CopyAttributes(file_, *source.facts());
}

void PendingFile::Commit() {
  const std::string replaced =
      target_ + ": the working file was replaced by another process; not moved into place";
  // Both this check and the one after the move compare the name with the identity taken at
  // creation, so a file swapped in under either name is reported instead of passing as the
  // finished output.
  if (!platform::NameIsFile(folder_, name_, id_)) throw Failure(replaced);
  int error = 0;
  if (!platform::MoveInFolder(folder_, file_, name_, targetName_, replace_, error)) {
    if (error == platform::NameTakenError()) {
      throw Failure(target_ + ": already exists; not overwritten");
    }
    throw Failure(target_ +
                  ": cannot move the finished file into place: " + platform::ErrorText(error));
  }
  // Set before the last check: if that one throws, the destructor must not try to remove a working
  // name that has already been moved away.
  committed_ = true;
  Unregister(slot_);
  slot_ = -1;
  // Replaced between the check and the move: what went into place is not this file.
  if (!platform::NameIsFile(folder_, targetName_, id_)) throw Failure(replaced);
}

// ---- output ----

OutputStream::OutputStream(std::string name) : name_(std::move(name)), stream_(stdout) {}

// Borrows the handle without owning it: the PendingFile closes it and must outlive this stream.
// stream_ stays null, which makes Finish do nothing.
OutputStream::OutputStream(const PendingFile& file) : name_(file.target()), file_(file.handle()) {}

void OutputStream::Write(const void* bytes, std::size_t length) {
  if (length == 0) return;
  if (file_ != platform::kClosed) {
    int error = 0;
    if (!platform::WriteAll(file_, bytes, length, error)) {
      throw Failure(name_ + ": " + platform::ErrorText(error));
    }
    return;
  }
#if defined(_WIN32)
  // Past the C library, whose errno for a closed pipe or a full disk is EINVAL.
  std::fflush(stream_);
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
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
#else
  if (std::fwrite(bytes, 1, length, stream_) != length) {
    throw Failure(name_ + ": " + SystemErrorText(errno));
  }
#endif
}

void OutputStream::Finish() {
  if (stream_ == nullptr) return;
  // ferror also catches an error left on the stream by an earlier write, even when this flush
  // itself succeeds.
  if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) {
    throw Failure(name_ + ": " + SystemErrorText(errno));
  }
}

}  // namespace kwzhost
