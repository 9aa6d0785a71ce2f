// What the tool needs of the system, and the only place that knows which system it is on. Files
// are reached through an open descriptor (a HANDLE on Windows) from the moment they are opened or
// created, never again by a name that another process could have pointed elsewhere in between.
// One pair of sources per system implements this header (platform_files_* for files and folders,
// platform_process_* for the process, its standard streams, interruptions and pipes), chosen by
// the build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kwzhost::platform {

// A descriptor, or a HANDLE on Windows; kClosed for none.
using Native = std::intptr_t;
constexpr Native kClosed = -1;

enum class Kind : std::uint8_t { kRegular, kDirectory, kOther };

// What tells one file from every other on the system, whatever its names.
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const Identity& other) const {
    return device == other.device && file == other.file;
  }
};

// An open file as the system describes it.
struct Facts {
  Kind kind = Kind::kOther;
  std::uint32_t mode = 0;   // permission and special bits; 0 where the system keeps none
  std::uint64_t links = 1;  // names of the file, this one included
  std::uint64_t size = 0;
  Identity id;
  std::int64_t owner = -1;  // -1 where the system has no such number
  std::int64_t group = -1;
  std::int64_t times[4] = {};  // access and modification, in the system's own units
  // Windows: a link the file system does not mark as one, which removing the name would remove
  // the target of.
  bool removesTarget = false;
};

// The modification time of `facts` in seconds since 1970, and set to such a time.
std::int64_t ModifiedSeconds(const Facts& facts);
void SetModifiedSeconds(Facts& facts, std::int64_t seconds);

// The system's text for an error of this layer: errno values on POSIX, Windows error codes there.
std::string ErrorText(int error);
// The error that means "a symbolic link was refused", in ErrorText's numbering.
int LinkRefusedError();
// The error that means "the name is taken".
int NameTakenError();

// ---- reading ----

// Opens `path` for reading. Without `followLinks` a symbolic link (a reparse point on Windows)
// is refused with LinkRefusedError; with it, the link is followed here, once. A FIFO does not
// hold the open up. kClosed on failure, with `error` set.
Native OpenForReading(const std::string& path, bool followLinks, int& error);
// Facts of the open file, which was opened as `path`; false (with `error`) when the system
// cannot tell.
bool Describe(Native file, const std::string& path, Facts& facts, int& error);
// The system's own handle of standard input, for reads that take what a pipe holds now.
Native StandardInputFile();
// Up to `capacity` bytes from the current position; 0 at the end, SIZE_MAX on failure.
std::size_t ReadSome(Native file, void* into, std::size_t capacity, int& error);
// Exactly `length` bytes at `offset`, leaving the current position alone; false otherwise.
bool ReadAt(Native file, std::uint64_t offset, void* into, std::size_t length);
bool Rewind(Native file);
// Another open of the same file for reading, reached through `file` and not through any name,
// with a position of its own where the system can give one (without /proc it shares `file`'s,
// at the start); kClosed (with `error`) when the system cannot give one at all.
Native Reopen(Native file, int& error);
void Close(Native file);
// A name by which the gzip layer, which opens files by name only, reaches this very open file;
// empty where the system has none (the layer then works through a pipe of ours).
std::string NameOfOpenFile(Native file);

// ---- the folder of an operand ----

// A folder held open for a whole run: the input is opened, the working file created, moved into
// place and removed, and the input removed, all through it, so that another user who renames the
// folder, or puts a link in its place, while the run works moves nothing of the run elsewhere.
struct Folder {
  Native handle = kClosed;  // the folder itself, open
  std::string path;         // as the caller named it, for messages; "" is the current folder
  // Windows: the folder's own full name, under which its entries are named. The open handle,
  // which does not share deletion, keeps that name from being renamed or removed, and the
  // system refuses to rename a folder above it while something inside is open.
  std::wstring reach;
};
// Opens `path` ("" is the current folder) once. A link on the way, the last part included, is
// followed at this open only: that is the folder the caller named.
bool OpenFolder(const std::string& path, Folder& folder, int& error);
void CloseFolder(Folder& folder);
// Opens `name` in `parent` as a folder of its own, never through a link: a link there is refused
// (an error, as opening it without following links gives). Its path for messages is
// "parent/name".
bool OpenFolderIn(const Folder& parent, const std::string& name, Folder& folder, int& error);
// Another open of the same folder, reached through `from` and not through any name.
bool CopyFolder(const Folder& from, Folder& to, int& error);
// The names in the folder, "." and ".." left out, in the order the system lists them.
bool ListFolder(const Folder& folder, std::vector<std::string>& names, int& error);
// Whether `name` in the folder is itself a folder, not a link to one.
bool IsFolderName(const Folder& folder, const std::string& name);
// The longest file name the folder takes; 255, the common limit, when the system does not say.
std::size_t NameLimit(const Folder& folder);
// Opens `name` in the folder for reading, as OpenForReading opens a path.
Native OpenInFolder(const Folder& folder, const std::string& name, bool followLinks, int& error);
// The identity of `name` in the folder itself: a link's own, not that of what it points to.
bool IdentityOfName(const Folder& folder, const std::string& name, Identity& id);
enum class Removed : std::uint8_t { kYes, kReplaced, kFailed };
// Removes `name` from the folder only while it is still, itself, the file `id`: kReplaced when
// another file has the name now, kFailed (with `error`) when the system refused.
Removed RemoveName(const Folder& folder, const std::string& name, const Identity& id, int& error);
// Whether anything has this name, a dangling symbolic link included.
bool PathTaken(const std::string& path);
// What `path` names, a link not followed.
enum class NameKind : std::uint8_t { kMissing, kRegular, kDirectory, kLink, kOther };
NameKind KindOfPath(const std::string& path);
// Opens what `path` names for writing into, as it is: nothing created, nothing truncated, a
// symbolic link refused (LinkRefusedError), a folder refused. kClosed (with `error`) otherwise.
Native OpenExistingForWriting(const std::string& path, int& error);
// Whether anything has `name` in the folder, a dangling symbolic link included.
bool NameTaken(const Folder& folder, const std::string& name);
// Creates `name` in the folder, exclusively and without following any link, writable and
// readable by its owner only whatever the umask. NameTakenError when the name is taken.
Native CreateExclusive(const Folder& folder, const std::string& name, int& error);
// Whether `name` in the folder is, itself (not what it may point to), the file `id`.
bool NameIsFile(const Folder& folder, const std::string& name, const Identity& id);
// Moves the open `file`, which is `from` in the folder, to `to` in the same folder; without
// `replace` an existing `to` is refused with NameTakenError.
bool MoveInFolder(const Folder& folder, Native file, const std::string& from, const std::string& to,
                  bool replace, int& error);
// Removes `name` from the folder when it is still the open `file` (`id`).
void RemoveIfSame(const Folder& folder, Native file, const std::string& name, const Identity& id);
// Writes all of `bytes` into the open file; false (with `error`) on failure.
bool WriteAll(Native file, const void* bytes, std::size_t length, int& error);
// Gives the open file the mode a file created now would get: 0666 less the umask. Nothing on
// Windows, where a new file's permissions come from its folder.
void GiveNewFileMode(Native file);
// Waits until what was written to the open file is on the disk.
bool SyncFile(Native file, int& error);
// Gives the open file the permission bits (0777 only), times and, where the process may, the
// owner and group of `source`, as gzip(1) does for the file it makes. Best effort: a file
// system that cannot keep them still works.
void CopyAttributes(Native file, const Facts& source);

// ---- removal from a signal handler ----

// What removes a working file where only async-signal-safe calls are allowed.
struct Removal {
  Native folder = kClosed;
  Native file = kClosed;
  Identity id;
  char name[4096] = {};
};
// False when `name` does not fit.
bool PrepareRemoval(const Folder& folder, Native file, const std::string& name, const Identity& id,
                    Removal& removal);
// Async-signal-safe: removes the file when its name is still that file.
void RemoveNow(const Removal& removal);

// ---- the process and its standard streams ----

// The file of the running program, for the plug-in beside it; `argv0` is how it was started,
// which is all there is without /proc (a container, a chroot): a path, or a name looked up in
// PATH. Empty when it cannot be told.
std::string ProgramPath(const char* argv0);

// Standard input and output carry bytes, never text.
void UseBinaryStandardStreams();
// Whether `stream` is a terminal. On Windows only a console is one: the C library calls every
// character device a terminal, NUL included.
bool IsConsole(std::FILE* stream);
// Writes all of `bytes` to standard output; false (with `error`) on failure. On Windows past the
// C library, whose errno for a closed pipe or a full disk is EINVAL.
bool WriteStandardOutput(const void* bytes, std::size_t length, int& error);
// Moves `stream` to `back` bytes before its end, past 2 GiB too.
bool SeekFromEnd(std::FILE* stream, std::uint64_t back);

// ---- interruptions ----

// Calls `removeAll`, which must be async-signal-safe, when a signal (on Windows, a console event:
// Ctrl-C, Ctrl-Break, the console closing) ends the run, before the process ends as it would
// have. A signal ignored when the tool started stays ignored. On Windows the work is first asked
// to stop through InterruptStatus, so that it closes its files: Windows refuses to remove an
// open file.
void InstallInterruptHooks(void (*removeAll)());
// The exit status an interruption asked for, as a POSIX shell reports the matching signal; 0
// while none did, and always where the signal handler ends the process itself.
int InterruptStatus();

// Holds back the signals that end the run while it lives, so that a file created and registered
// for removal meanwhile cannot be left behind between the two; a signal that came meanwhile is
// delivered as it ends. Nothing on Windows, where an interruption waits for the work.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  alignas(16) unsigned char previous_[128];  // the signal mask before
};

// ---- the pipe between the gzip layer and a thread of ours ----

// The gzip layer opens files by name only: it is given the name of a pipe (a descriptor's name on
// POSIX, a named pipe on Windows) whose other end a thread of ours works with ReadSome and
// WriteAll.
struct LayerPipeEnds {
  std::string name;         // what the layer opens
  Native ours = kClosed;    // the end the thread works
  Native layers = kClosed;  // POSIX: the layer's end, kept open until the layer has opened it
  bool toLayer = true;      // the layer reads (our end writes)
  std::string folder;       // POSIX without /proc: the private folder of a FIFO named `name`
};
// False with `why`, the text that follows "cannot create a pipe for the gzip layer".
bool CreateLayerPipe(bool toLayer, LayerPipeEnds& ends, std::string& why);
enum class Connection : std::uint8_t { kConnected, kNotOpened, kOtherProcess };
// Once the layer has opened the name: whether it is this very process at the other end.
Connection ConnectLayerPipe(LayerPipeEnds& ends);
// Closes our end. On Windows, where closing a named pipe drops what its reader has not taken yet,
// it first waits until the layer took it or closed its own end.
void CloseOurEnd(LayerPipeEnds& ends);
// Closes whatever of the pipe is still open.
void CloseLayerPipe(LayerPipeEnds& ends);
// For the calling thread: a write into a pipe whose reader has gone fails (EPIPE) instead of
// ending the process.
void KeepPipeSignalFromThisThread();
// A temporary file without a name, or one that goes when it is closed, however the process
// ends: for the thread to set standard input aside in, under the system's temporary folder
// ($TMPDIR or /tmp, %TEMP%), readable and writable by this process alone. kClosed where the
// system cannot make one so (on POSIX, a file system without nameless files).
Native CreateScratchFile();

}  // namespace kwzhost::platform
