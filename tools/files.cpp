#include "tools/files.h"

#include <fcntl.h>
#include <sys/stat.h>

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

void RemoveOnSignal(int signalNumber) {
  for (std::size_t i = 0; i < kCleanupSlots; ++i) {
    if (gCleanupUsed[i] != 0) {
#if defined(_WIN32)
      _unlink(gCleanupPaths[i]);
#else
      unlink(gCleanupPaths[i]);
#endif
    }
  }
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

// A name no other process is using in `folder`, created empty so that it stays ours.
std::string CreateUniqueFile(const fs::path& folder, const std::string& stem,
                             const std::string& suffix) {
  static std::atomic<unsigned> counter{0};
  std::random_device entropy;
  std::mt19937 random(entropy() ^ (counter++ * 2654435761u));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
    const fs::path candidate = folder / (stem + "." + tag + suffix);
    const std::string path = candidate.string();
#if defined(_WIN32)
    const int fd =
        _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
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

void UseBinaryStandardStreams() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

void InstallInterruptCleanup() {
  std::signal(SIGINT, &RemoveOnSignal);
  std::signal(SIGTERM, &RemoveOnSignal);
#if !defined(_WIN32)
  std::signal(SIGHUP, &RemoveOnSignal);
  std::signal(SIGPIPE, &RemoveOnSignal);
#endif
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

// ---- scratch files ----

ScratchFile::ScratchFile(const std::string& suffix) {
  std::error_code ignored;
  const fs::path folder = fs::temp_directory_path(ignored);
  path_ = CreateUniqueFile(folder, "kwzhost", suffix);
  slot_ = RegisterForCleanup(path_);
}

ScratchFile::~ScratchFile() {
  Unregister(slot_);
  std::error_code ignored;
  fs::remove(path_, ignored);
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

void CopyToOutput(const std::string& path, OutputStream& out) {
  InputFile in(path);
  std::array<char, 1 << 16> piece;
  while (const std::size_t n = in.Read(piece.data(), piece.size())) out.Write(piece.data(), n);
}

}  // namespace kwzhost
