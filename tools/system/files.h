// Files as the tool's commands use them: input read in pieces, output that appears under its real
// name only once it is complete, and temporary files that no failure or interruption leaves behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/system/platform.h"

namespace kwzhost {

// A failure that ends the work on one file. The text names the file and the cause; the tool
// prints it as one line and exits with status 1.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The C library's text for an errno value, such as "No such file or directory".
std::string SystemErrorText(int error);

// Standard input and output carry bytes, never text, on every platform.
void UseBinaryStandardStreams();
bool IsTerminal(std::FILE* stream);

// An interruption on Windows (Ctrl-C, Ctrl-Break, the console closing), thrown from the work's
// loops so that every file is closed before it is removed: Windows refuses to remove an open
// file. `status` is the exit status a POSIX shell reports for the matching signal.
struct Interrupted {
  int status;
};

// Removes the temporary files still registered when the process is interrupted or its output
// pipe closes, then lets the signal take its ordinary course. A signal ignored when the tool
// started (nohup, a background job) stays ignored. On Windows a console control handler asks
// the work to stop instead, through ThrowIfInterrupted.
void InstallInterruptCleanup();
// Throws Interrupted once the console asked the tool to stop; never on POSIX targets, where the
// signal handler does the cleaning itself.
void ThrowIfInterrupted();

// Whether anything has this name, a dangling symbolic link included: replacing it would lose it.
bool NameTaken(const std::string& path);

// The folder of a file operand, opened once for its whole run: the input is opened, the working
// file created and moved into place, and the input removed through it alone, so that another
// user who renames the folder, or puts a link in its place, while the run works moves nothing of
// the run elsewhere.
class OperandFolder {
 public:
  // Throws Failure naming the operand.
  explicit OperandFolder(const std::string& operand);
  // `name` in `folder`, which is opened again for this operand's run alone; `shown` is what
  // messages call the operand.
  OperandFolder(const platform::Folder& folder, std::string name, const std::string& shown);
  ~OperandFolder();
  OperandFolder(const OperandFolder&) = delete;
  OperandFolder& operator=(const OperandFolder&) = delete;

  const platform::Folder& folder() const { return folder_; }
  // The operand's last part: its name in the folder.
  const std::string& name() const { return name_; }
  // Whether anything has `name` in the folder, a dangling symbolic link included.
  bool Taken(const std::string& name) const;
  // Whether the operand is itself a folder, not a link to one.
  bool IsFolder() const { return platform::IsFolderName(folder_, name_); }
  std::size_t NameLimit() const;
  // Removes `name` while it is still, itself, the file `id`. Throws Failure, naming `shown`,
  // when the system refuses or another file has taken the name.
  void Remove(const std::string& name, const platform::Identity& id,
              const std::string& shown) const;

 private:
  platform::Folder folder_;
  std::string name_;
};

// A file read in pieces through the descriptor it was opened with; "-" is standard input.
class InputFile {
 public:
  // Without `followLinks` a symbolic link is refused; with it, the link is followed here, once.
  // Throws Failure naming the file.
  explicit InputFile(const std::string& path, bool followLinks = true);
  // `name` in `folder`, which stays open while this lives; `shown` is what messages call it.
  InputFile(const platform::Folder& folder, const std::string& name, std::string shown,
            bool followLinks);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Up to `capacity` bytes; 0 at the end. Throws Failure on a read error.
  std::size_t Read(void* into, std::size_t capacity);
  // Exactly `length` bytes at `offset`, the reading position left alone; false when the file
  // is shorter or cannot be read there. Never for standard input.
  bool ReadAt(std::uint64_t offset, void* into, std::size_t length) const;
  // Back to the first byte, for another pass. Throws Failure when the file cannot go back.
  void Rewind();
  // The size of a regular file; none for standard input, pipes and devices.
  std::optional<std::uint64_t> Size() const;
  // What the system says of the open file; none for standard input.
  const std::optional<platform::Facts>& facts() const { return facts_; }
  // A name by which the gzip layer reads this very file; none where the system has no such
  // name, and the layer must read through a pipe of ours.
  std::optional<std::string> LayerName() const;
  // Another open of this very file, reached through this one, with a reading position of its
  // own; the caller closes it. Throws Failure.
  platform::Native OpenAgain() const;
  const std::string& name() const { return name_; }  // "stdin" for standard input
  // What the input's own name was as it was opened: the file itself or, followed, the link; what
  // its removal must still find there.
  const platform::Identity& nameId() const { return nameId_; }

 private:
  // Takes the facts of the open file, which was opened as `opened`.
  void Describe(const std::string& opened);

  std::string name_;
  std::FILE* stream_ = nullptr;  // standard input
  platform::Native file_ = platform::kClosed;
  std::optional<platform::Facts> facts_;
  platform::Identity nameId_;
};

// A file in the folder of `target`, under a name of its own, that becomes `target` only through
// Commit: a failure or an interruption never leaves a partial file under the real name.
// Destruction without Commit removes it. It is created once, exclusively, and from then on
// reached only through its descriptor and the folder's, so that another user who can rename
// entries in the folder cannot make the tool write, change or move anything else. Until
// CopyAttributesFrom only its owner can read it, and its name fits the folder's name limit
// however long the target's name is.
class PendingFile {
 public:
  // Refuses (Failure) when `target` exists and `replace` is false.
  PendingFile(std::string target, bool replace);
  // The same for `name` in `folder`, which stays open while this lives; `target` is what
  // messages call it.
  PendingFile(const platform::Folder& folder, std::string name, std::string target, bool replace);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // A name by which the gzip layer writes this very file; none where the system has no such
  // name, and the layer must write through a pipe of ours.
  std::optional<std::string> LayerName() const;
  platform::Native handle() const { return file_; }
  const std::string& target() const { return target_; }
  // Gives the file the permission bits (never set-user-ID, set-group-ID or sticky bits), times
  // and, as far as the process may, the owner and group of `source`, as gzip(1) does for the
  // file it makes. Nothing for standard input. Best effort: a file system that cannot keep them
  // still works. `modified` (seconds since 1970) replaces the source's modification time.
  void CopyAttributesFrom(const InputFile& source,
                          std::optional<std::int64_t> modified = std::nullopt);
  // Gives the file the mode a new file gets (0666 less the umask), for output made from no file.
  void GiveNewFileMode();
  // Waits until what was written is on the disk (gzip(1)'s --synchronous). Throws Failure.
  void Sync();
  // The bytes written so far, as the system counts them.
  std::uint64_t Size() const;
  // Moves the complete file into place. Throws Failure when `target` appeared meanwhile and
  // `replace` is false, when the working file's name is no longer this file (another process
  // replaced it), or when the rename fails.
  void Commit();

 private:
  void Create();

  std::string target_;
  std::string targetName_;      // in the folder
  std::string name_;            // the working file's, in the folder
  platform::Folder ownFolder_;  // the target's folder, when the caller holds none
  const platform::Folder* folder_ = &ownFolder_;
  platform::Native file_ = platform::kClosed;
  platform::Identity id_;
  bool replace_;
  bool committed_ = false;
  int slot_ = -1;  // its place among the files an interruption removes
};

// An output that exists and is no regular file (a FIFO, a device), opened to be written into as it
// is, never replaced; a symbolic link in its place is refused.
class ExistingOutput {
 public:
  // Whether `path` names something other than a regular file or nothing.
  static bool IsSpecial(const std::string& path);
  // Throws Failure naming `path`, also when a link or a folder has the name.
  explicit ExistingOutput(const std::string& path);
  ~ExistingOutput();
  ExistingOutput(const ExistingOutput&) = delete;
  ExistingOutput& operator=(const ExistingOutput&) = delete;
  platform::Native handle() const { return file_; }

 private:
  platform::Native file_ = platform::kClosed;
};

// Bytes written by the tool itself, to standard output or into a working file, or nowhere (a
// test of the data, a listing).
class OutputStream {
 public:
  enum class Sink : std::uint8_t { kStandardOutput, kNowhere };
  // Standard output, called `name` in messages.
  explicit OutputStream(std::string name, Sink sink = Sink::kStandardOutput);
  // The working file, through its descriptor.
  explicit OutputStream(const PendingFile& file);
  // An open file of the caller's, called `name` in messages.
  OutputStream(std::string name, platform::Native file);
  ~OutputStream() = default;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  void Write(const void* bytes, std::size_t length);  // throws Failure naming the output
  // Flushes standard output; a full disk shows here at the latest.
  void Finish();
  const std::string& name() const { return name_; }
  std::uint64_t written() const { return written_; }

 private:
  std::string name_;
  std::FILE* stream_ = nullptr;  // standard output
  platform::Native file_ = platform::kClosed;
  bool nowhere_ = false;
  std::uint64_t written_ = 0;
};

}  // namespace kwzhost
