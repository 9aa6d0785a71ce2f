// Files as the tool's commands use them: input read in pieces, output that appears under its real
// name only once it is complete, and temporary files that no failure or interruption leaves behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

namespace kwzhost {

// A failure that ends the work on one file. The text names the file and the cause; the tool
// prints it as one line and exits with status 1.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The C library's text for an errno value, such as "No such file or directory".
std::string SystemErrorText(int error);

// The longest file name `folder` takes ("" is the current folder); 255, the common limit, when
// the system does not say.
std::size_t NameLimit(const std::string& folder);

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

// How `path` itself (not what it points to) is linked. On Windows a symbolic link is also found
// by resolving the name, since some file systems do not mark links as reparse points.
struct LinkInfo {
  bool symbolic = false;
  std::uint64_t names = 1;  // hard links to the file, itself included
  // Windows: a link the file system does not mark, which removing the name would remove the
  // target of.
  bool removesTarget = false;
};
LinkInfo InspectLinks(const std::string& path);

// A file read in pieces; "-" is standard input.
class InputFile {
 public:
  explicit InputFile(const std::string& path);  // throws Failure naming the file
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Up to `capacity` bytes; 0 at the end. Throws Failure on a read error.
  std::size_t Read(void* into, std::size_t capacity);
  // The size of a regular file; none for standard input, pipes and devices.
  std::optional<std::uint64_t> Size() const { return size_; }
  const std::string& name() const { return name_; }  // "stdin" for standard input

 private:
  std::string name_;
  std::FILE* file_ = nullptr;
  bool owned_ = false;
  std::optional<std::uint64_t> size_;
};

// A file in the folder of `target`, under a name of its own, that becomes `target` only through
// Commit: a failure or an interruption never leaves a partial file under the real name.
// Destruction without Commit removes it. Until CopyAttributesFrom only its owner can read it, and
// its name fits the folder's name limit however long the target's name is.
class PendingFile {
 public:
  // Refuses (Failure) when `target` exists and `replace` is false.
  PendingFile(std::string target, bool replace);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& path() const { return path_; }  // the temporary name
  const std::string& target() const { return target_; }
  // Gives the temporary file the permissions and modification time of `source`, as gzip(1)
  // does for the file it makes. Best effort: a file system that cannot keep them still works.
  void CopyAttributesFrom(const std::string& source);
  // Moves the complete file into place. Throws Failure when `target` appeared meanwhile and
  // `replace` is false, or when the rename fails.
  void Commit();

 private:
  std::string target_;
  std::string path_;
  bool replace_;
  bool committed_ = false;
  int slot_ = -1;  // its place among the files an interruption removes
};

// Bytes written by the tool itself, to standard output or to a file opened for writing.
class OutputStream {
 public:
  // Standard output when `path` is empty.
  OutputStream(const std::string& path, std::string name);
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  void Write(const void* bytes, std::size_t length);  // throws Failure naming the output
  // Flushes and, for a file, closes it; a full disk shows here at the latest.
  void Finish();
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::FILE* file_ = nullptr;
  bool owned_ = false;
};

}  // namespace kwzhost
