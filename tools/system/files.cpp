/*
 * Wraps the platform layer's descriptors in owning classes and turns its error codes into Failure
 * messages that name the file concerned. Input is opened and described once, then read in pieces
 * through the same descriptor. Output goes to a working file with a random name beside its target;
 * Commit moves it into place, and destruction without Commit removes it. While a working file
 * lives, it normally also holds a slot in a small static table, which the interrupt hook walks to
 * remove what is left. InstallInterruptCleanup must have run for that table to have any effect.
 */
#include "tools/system/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace kwzhost {

namespace fs = std::filesystem;

namespace {

// Working files alive now, for the signal handler. A handler may only use what is async-signal
// safe, so each file's removal sits in a fixed record and a slot is published by its flag alone.
constexpr std::size_t kCleanupSlots = 4;
// A record here means something only while the flag with the same index is nonzero; a cleared flag
// leaves the old record behind until the slot is filled again.
platform::Removal gCleanups[kCleanupSlots];
volatile std::sig_atomic_t gCleanupUsed[kCleanupSlots];

// Takes the first free slot and returns its index, which the caller keeps for Unregister. The
// result is -1 when the removal cannot be prepared or every slot is in use; the caller carries on
// either way.
int RegisterForCleanup(const platform::Folder& folder, platform::Native file,
                       const std::string& name, const platform::Identity& id) {
  for (std::size_t i = 0; i < kCleanupSlots; ++i) {
    if (gCleanupUsed[i] == 0) {
      if (!platform::PrepareRemoval(folder, file, name, id, gCleanups[i])) return -1;
      // Raised only after the record is complete: a handler that runs during PrepareRemoval still
      // sees 0 and skips the half-filled slot.
      gCleanupUsed[i] = 1;
      return static_cast<int>(i);
    }
  }
  return -1;  // more than the tool ever has open: the file is still removed by its destructor
}

// Accepts the -1 of a failed registration, so callers need not check for it.
void Unregister(int slot) {
  if (slot >= 0) gCleanupUsed[slot] = 0;
}

// Passed to the interrupt hooks, so it only reads the static arrays: no allocation, no locks, no
// exceptions. The flags stay as they were.
void RemoveRegistered() {
  for (std::size_t i = 0; i < kCleanupSlots; ++i) {
    if (gCleanupUsed[i] != 0) platform::RemoveNow(gCleanups[i]);
  }
}

// `stem` cut to at most `room` bytes, without splitting a UTF-8 sequence.
std::string FitName(const std::string& stem, std::size_t room) {
  if (stem.size() <= room) return stem;
  // The string is longer than `room` here, so stem[end] is a valid byte: the first one cut off. If
  // it is a continuation byte, the cut moves back to the start of its sequence. With bytes 61 C3
  // A9 and room 2, stem[2] is A9, so end drops to 1 and "a" remains.
  std::size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) --end;
  return stem.substr(0, end);
}

// Creates a name no other process is using in `folder`, exclusively, readable by its owner only:
// it may hold a copy of a private file for as long as the work runs. Returns the descriptor and
// sets `name`.
// `target` is what a refusal is told of, as gzip(1) tells it: the file it was to make.
platform::Native CreateUniqueFile(const platform::Folder& folder, const std::string& stem,
                                  const std::string& suffix, const std::string& target,
                                  std::string& name) {
  // Mixed into the seed so that two calls in one process get different seeds even if random_device
  // repeats a value.
  static std::atomic<unsigned> counter{0};
  std::random_device entropy;
  std::mt19937 random(entropy() ^ (counter++ * 2654435761u));
  constexpr std::size_t kTagBytes = 1 + 8;  // ".%08x"
  const std::size_t limit = platform::NameLimit(folder);
  const std::size_t fixed = kTagBytes + suffix.size();
  // With a limit of 255 and the 12-byte suffix ".kwz-partial", fixed is 21 and the stem keeps up
  // to 234 bytes. The comparison comes first because limit - fixed is unsigned and would wrap to a
  // huge number.
  const std::string fitted = FitName(stem, limit > fixed ? limit - fixed : 1);
  const std::string where = folder.path.empty() ? std::string(".") : folder.path;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
    name = fitted;
    name.append(".").append(tag).append(suffix);
    int error = 0;
    const platform::Native file = platform::CreateExclusive(folder, name, error);
    if (file != platform::kClosed) return file;
    // Only a collision is worth another random tag. Other errors, such as a missing permission,
    // would come back each time, so they end the loop at once.
    if (error != platform::NameTakenError())
      throw Failure(target + ": " + platform::ErrorText(error));
  }
  throw Failure(where + ": cannot find a free temporary name");
}

}  // namespace

std::string SystemErrorText(int error) { return std::strerror(error); }

void UseBinaryStandardStreams() { platform::UseBinaryStandardStreams(); }

bool IsTerminal(std::FILE* stream) { return platform::IsConsole(stream); }

void InstallInterruptCleanup() { platform::InstallInterruptHooks(&RemoveRegistered); }

void ThrowIfInterrupted() {
  if (const int status = platform::InterruptStatus(); status != 0) throw Interrupted{status};
}

bool NameTaken(const std::string& path) { return platform::PathTaken(path); }

// ---- the operand's folder ----

OperandFolder::OperandFolder(const std::string& operand) {
  const fs::path path(operand);
  // For "dir/a.txt" this is "a.txt" and the parent is "dir"; for plain "a.txt" the parent is
  // empty, which the failure message below shows as ".".
  name_ = path.filename().string();
  // "folder/" names the folder itself, to be described and refused as one.
  if (name_.empty()) name_ = ".";
  const std::string folder = path.parent_path().string();
  int error = 0;
  if (!platform::OpenFolder(folder, folder_, error)) {
    throw Failure((folder.empty() ? std::string(".") : folder) + ": " + platform::ErrorText(error));
  }
}

OperandFolder::OperandFolder(const platform::Folder& folder, std::string name,
                             const std::string& shown)
    : name_(std::move(name)) {
  int error = 0;
  if (!platform::CopyFolder(folder, folder_, error)) {
    throw Failure(shown + ": " + platform::ErrorText(error));
  }
}

OperandFolder::~OperandFolder() { platform::CloseFolder(folder_); }

bool OperandFolder::Taken(const std::string& name) const {
  return platform::NameTaken(folder_, name);
}

std::size_t OperandFolder::NameLimit() const { return platform::NameLimit(folder_); }

void OperandFolder::Remove(const std::string& name, const platform::Identity& id,
                           const std::string& shown) const {
  int error = 0;
  switch (platform::RemoveName(folder_, name, id, error)) {
    case platform::Removed::kYes:
      return;
    case platform::Removed::kReplaced:
      throw Failure(shown + ": replaced by another process during the run; not removed");
    case platform::Removed::kFailed:
      throw Failure(shown + ": cannot remove: " + platform::ErrorText(error));
  }
}

// ---- input ----

InputFile::InputFile(const std::string& path, bool followLinks) {
  // Standard input leaves file_ closed and facts_ empty. The other methods rely on that: Read
  // takes the stream, Size returns nothing, ReadAt returns false and Rewind throws.
  if (path == "-") {
    name_ = "stdin";
    stream_ = stdin;
    return;
  }
  name_ = path;
  int error = 0;
  file_ = platform::OpenForReading(path, followLinks, error);
  if (file_ == platform::kClosed) throw Failure(path + ": " + platform::ErrorText(error));
  Describe(path);
}

InputFile::InputFile(const platform::Folder& folder, const std::string& name, std::string shown,
                     bool followLinks)
    : name_(std::move(shown)) {
  int error = 0;
  file_ = platform::OpenInFolder(folder, name, followLinks, error);
  if (file_ == platform::kClosed) throw Failure(name_ + ": " + platform::ErrorText(error));
  Describe(name);
  // Followed, the name is the link's; not followed, it was this very file as it opened.
  if (followLinks && !platform::IdentityOfName(folder, name, nameId_)) nameId_ = facts_->id;
}

// Both constructors call this right after opening. It sets nameId_ to the open file's own
// identity; the folder constructor may then replace that with the identity of a followed link.
void InputFile::Describe(const std::string& opened) {
  int error = 0;
  platform::Facts facts;
  if (!platform::Describe(file_, opened, facts, error)) {
    // Closed by hand because the exception leaves a constructor, and the destructor does not run
    // for an object that was never fully built.
    platform::Close(file_);
    file_ = platform::kClosed;
    throw Failure(name_ + ": " + platform::ErrorText(error));
  }
  facts_ = facts;
  nameId_ = facts.id;
}

InputFile::~InputFile() { platform::Close(file_); }

std::size_t InputFile::Read(void* into, std::size_t capacity) {
  if (stream_ != nullptr) {
    const std::size_t n = std::fread(into, 1, capacity, stream_);
    // fread returns 0 both at the end and on an error; ferror tells them apart.
    if (n == 0 && std::ferror(stream_) != 0) throw Failure(name_ + ": " + SystemErrorText(errno));
    return n;
  }
  int error = 0;
  const std::size_t n = platform::ReadSome(file_, into, capacity, error);
  // SIZE_MAX marks a failed read, since 0 already means the end of the file.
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

// Answers from the facts taken at opening, so later growth of the file does not show.
std::optional<std::uint64_t> InputFile::Size() const {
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
  const fs::path where(target_);
  targetName_ = where.filename().string();
  int error = 0;
  if (!platform::OpenFolder(where.parent_path().string(), ownFolder_, error)) {
    throw Failure(where.parent_path().string() + ": " + platform::ErrorText(error));
  }
  // If Create throws, the destructor does not run, so the folder opened above must be closed here.
  try {
    Create();
  } catch (...) {
    platform::CloseFolder(ownFolder_);
    throw;
  }
}

// Borrows the caller's folder by pointer and leaves ownFolder_ as it was default-constructed.
PendingFile::PendingFile(const platform::Folder& folder, std::string name, std::string target,
                         bool replace)
    : target_(std::move(target)),
      targetName_(std::move(name)),
      folder_(&folder),
      replace_(replace) {
  Create();
}

void PendingFile::Create() {
  // An early refusal, before any work is done. The target may still appear later, so Commit passes
  // replace_ to the move as well.
  if (!replace_ && platform::NameTaken(*folder_, targetName_)) {
    throw Failure(target_ + " already exists;\tnot overwritten");
  }
  // Lives to the end of this function, so that creating the file and registering it fall under one
  // hold; an interruption between the two would find a file with no slot.
  const platform::InterruptsHeld held;
  // For the target "a.txt" this gives a name like ".a.txt.0012ab3f.kwz-partial", in the same
  // folder, so that Commit only has to rename.
  file_ = CreateUniqueFile(*folder_, "." + targetName_, ".kwz-partial", target_, name_);
  int error = 0;
  platform::Facts facts;
  if (platform::Describe(file_, name_, facts, error)) id_ = facts.id;
  slot_ = RegisterForCleanup(*folder_, file_, name_, id_);
}

PendingFile::~PendingFile() {
  Unregister(slot_);
  // Needs both the file and the folder still open, so the two closes come after it.
  if (!committed_) platform::RemoveIfSame(*folder_, file_, name_, id_);
  platform::Close(file_);
  platform::CloseFolder(ownFolder_);
}

std::optional<std::string> PendingFile::LayerName() const {
  std::string name = platform::NameOfOpenFile(file_);
  if (name.empty()) return std::nullopt;
  return name;
}

void PendingFile::CopyAttributesFrom(const InputFile& source,
                                     std::optional<std::int64_t> modified) {
  if (!source.facts()) return;
  // A copy, so that a changed modification time does not alter the source's own facts.
  platform::Facts facts = *source.facts();
  if (modified) platform::SetModifiedSeconds(facts, *modified);
  platform::CopyAttributes(file_, facts);
}

void PendingFile::GiveNewFileMode() { platform::GiveNewFileMode(file_); }

void PendingFile::Sync() {
  int error = 0;
  if (!platform::SyncFile(file_, error)) throw Failure(target_ + ": " + platform::ErrorText(error));
}

std::uint64_t PendingFile::Size() const {
  int error = 0;
  platform::Facts facts;
  return platform::Describe(file_, name_, facts, error) ? facts.size : 0;
}

// Checks that the working name is still this file, moves it, then checks the target name the same
// way. Failing before the move leaves committed_ false, so the destructor still tries to remove
// the working file.
void PendingFile::Commit() {
  const std::string replaced = target_ + ": the working file was replaced by another process";
  if (!platform::NameIsFile(*folder_, name_, id_)) {
    throw Failure(replaced + "; not moved into place");
  }
  int error = 0;
  if (!platform::MoveInFolder(*folder_, file_, name_, targetName_, replace_, error)) {
    if (error == platform::NameTakenError()) {
      throw Failure(target_ + " already exists;\tnot overwritten");
    }
    throw Failure(target_ +
                  ": cannot move the finished file into place: " + platform::ErrorText(error));
  }
  // Set before the last check: the working name has been moved away, so even if that check throws,
  // neither the destructor nor an interruption should try to remove it.
  committed_ = true;
  Unregister(slot_);
  slot_ = -1;
  // Replaced between the check and the move: what went into place is not this file.
  if (!platform::NameIsFile(*folder_, targetName_, id_)) {
    throw Failure(replaced + "; what went into place is not the finished file");
  }
}

// ---- output ----

bool ExistingOutput::IsSpecial(const std::string& path) {
  const platform::NameKind kind = platform::KindOfPath(path);
  // A missing name is not special: there an ordinary new file can be made.
  return kind != platform::NameKind::kMissing && kind != platform::NameKind::kRegular;
}

ExistingOutput::ExistingOutput(const std::string& path) {
  int error = 0;
  file_ = platform::OpenExistingForWriting(path, error);
  if (file_ == platform::kClosed) throw Failure(path + ": " + platform::ErrorText(error));
  // A regular file put there since the look would be written over in place: not this way.
  platform::Facts facts;
  if (platform::Describe(file_, path, facts, error) && facts.kind == platform::Kind::kRegular) {
    platform::Close(file_);
    throw Failure(path + ": replaced by another process during the run; not written");
  }
}

ExistingOutput::~ExistingOutput() { platform::Close(file_); }

OutputStream::OutputStream(std::string name, platform::Native file)
    : name_(std::move(name)), file_(file) {}

OutputStream::OutputStream(std::string name, Sink sink)
    : name_(std::move(name)),
      stream_(sink == Sink::kStandardOutput ? stdout : nullptr),
      nowhere_(sink == Sink::kNowhere) {}

// Borrows the descriptor without owning it, so the PendingFile must outlive this stream.
OutputStream::OutputStream(const PendingFile& file) : name_(file.target()), file_(file.handle()) {}

void OutputStream::Write(const void* bytes, std::size_t length) {
  // Counted before anything is written, so a stream to nowhere still reports its size, and a piece
  // whose write fails is included too.
  written_ += length;
  if (length == 0 || nowhere_) return;
  int error = 0;
  // Nowhere has already returned, so a closed file_ can only mean standard output.
  const bool written = file_ != platform::kClosed
                           ? platform::WriteAll(file_, bytes, length, error)
                           : platform::WriteStandardOutput(bytes, length, error);
  if (!written) throw Failure(name_ + ": " + platform::ErrorText(error));
}

void OutputStream::Finish() {
  // Only standard output has a stream to flush; for a file or nowhere this does nothing.
  if (stream_ == nullptr) return;
  if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) {
    throw Failure(name_ + ": " + SystemErrorText(errno));
  }
}

}  // namespace kwzhost
