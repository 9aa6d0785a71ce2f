// GZipFileKWZ: reads, writes, appends to and seeks in a gzip file named by a folder item, through
// zlib's gzip file layer. Every outcome a program can check lands in `Lasterror`; the gzip layer's
// own status and text pass through `ErrorCode` and `ErrorMessage` unchanged.
//
// What the gzip layer answers, and a program must know:
// - It reads concatenated members as one stream, and drops whatever follows the last member when
//   that is not another member. A file that is no gzip file at all is read as plain bytes.
// - A truncated file gives all the data it holds, and then ends with Z_BUF_ERROR (-5) where a
//   complete file ends with 0: the `Read` that finds the end returns nil either way, and
//   `Lasterror` tells the two apart.
// - `Position` is a 32-bit host integer: a position past 2 GiB reads as -1, and seeks reach no
//   further. Reading and writing go on past it.
#include <sys/stat.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

#include "classes/class_records.h"
#include "classes/gzip_handles.h"
#include "codec/encoded_string.h"
#include "functions/shared_members.h"
#include "host_api/host_bindings.h"
#include "host_api/host_string.h"
#include "host_api/instance_data.h"
#include "host_api/shared_lock.h"
#include "host_api/work_buffer.h"

namespace kwz {

// Both fields are direct properties: the host reads and writes them at these offsets itself.
struct GZipFileData {
  std::int32_t handle;     // `Handle`: the id of the file the object holds, 0 when it holds none
  std::int32_t lastError;  // `Lasterror`
};
static_assert(std::is_standard_layout_v<GZipFileData> && std::is_trivial_v<GZipFileData>);
constexpr HostWord kHandleOffset = offsetof(GZipFileData, handle);
constexpr HostWord kLastErrorOffset = offsetof(GZipFileData, lastError);
// The same on every target, since `Handle` is an id and not the gzip layer's pointer.
static_assert(sizeof(GZipFileData) == 8 && kHandleOffset == 0 && kLastErrorOffset == 4);

// Positions cross as host integers; gztell's answer is narrowed with a check. Inside, the gzip
// layer counts in 64 bits on every target. Where z_off_t is 32 bits (linux-i386) gztell answers
// -1 for what it cannot hold; on Windows our zlib is built with a 64-bit z_off_t, since there
// the gzip layer's own count has z_off_t's width and a 32-bit one wraps at 4 GiB. This header
// must agree with the library (a test compares zlibCompileFlags with it).
static_assert(sizeof(z_off_t) >= sizeof(std::int32_t));
#if defined(_WIN32)
static_assert(sizeof(z_off_t) == 8, "the gzip layer's positions wrap at 4 GiB otherwise");
#endif

namespace {

constexpr char kDefaultMode[] = "rb";

// `Lasterror` beside zlib's own result codes: none, or a failure, which is also the answer of
// every member that needs an open file and finds none.
constexpr std::int32_t kLastErrorNone = 0;
constexpr std::int32_t kLastErrorFailed = -1;
// What ReadByte, ErrorCode and Position answer when they have nothing to give; ReadByte shares it
// with gzgetc's end of data.
constexpr std::int32_t kNoValue = -1;

// Every object's open file, process-wide; it lives as long as the library. Objects on several
// threads open and close files at once, so every use of the table holds its lock, and nothing
// else: a gzFile is used only by the object that holds it, whose members are not entered
// concurrently, so the gzip layer's calls run without it.
SharedLock gOpenFilesLock;
GZipFileTable gOpenFiles = {};

GZipFileData& Data(HostObject o) noexcept { return InstanceData<GZipFileData>(gGZipFileClass, o); }

// A copy of the entry of the file that `Handle` names, when this object holds it; an entry with
// no file otherwise. `Handle` is writable from BASIC, so whatever it holds is looked up together
// with the object, and never handed to the gzip layer unchecked. A copy, since another thread's
// open or close may move the table's block as soon as the lock is let go.
GZipFileEntry EntryOfHandle(HostObject o) noexcept {
  const std::int32_t id = Data(o).handle;
  const LockHold hold(gOpenFilesLock);
  const GZipFileEntry* entry = FindGZipFile(gOpenFiles, id, o);
  return entry != nullptr ? *entry : GZipFileEntry{};
}

gzFile FileOfHandle(HostObject o) noexcept { return EntryOfHandle(o).file; }

// What a member that answers in `Lasterror` works on: the object's data, `Lasterror` already -1,
// which is every such member's answer when the object holds no file, and the file `Handle` names
// (null when none). Each such member starts here, so that it only says what its outcome is.
struct FileCall {
  GZipFileData& data;
  GZipFileEntry entry;
  gzFile File() const noexcept { return entry.file; }
};

FileCall BeginFileCall(HostObject o) noexcept {
  GZipFileData& data = Data(o);
  data.lastError = kLastErrorFailed;
  return {data, EntryOfHandle(o)};
}

// Closes the file this object holds, even when `Handle` was written over since, so that what was
// written reaches the disk and the entry is free again; then clears `Handle`. Returns false when
// there was nothing to close (no file held, `Handle` 0). Otherwise `*result` is the gzip layer's
// result, or Z_STREAM_ERROR (its answer for a file it does not know) when the object holds no
// file and `Handle` is not 0.
bool CloseHeldFile(HostObject o, GZipFileData& data, int* result) noexcept {
  gzFile file = nullptr;
  {
    const LockHold hold(gOpenFilesLock);
    file = TakeGZipFileOf(gOpenFiles, o);
  }
  const bool named = data.handle != 0;
  data.handle = 0;
  if (file != nullptr) {
    *result = gzclose(file);
    return true;
  }
  *result = Z_STREAM_ERROR;
  return named;
}

// The gzip layer takes the last of the letters r, w and a as the direction, as here.
bool OpensForWriting(const char* mode) noexcept {
  bool writing = false;
  for (const char* letter = mode; *letter != '\0'; ++letter) {
    if (*letter == 'r') writing = false;
    if (*letter == 'w' || *letter == 'a') writing = true;
  }
  return writing;
}

// Copies `length` bytes into `copy`, which is one byte longer and zero-filled, so that the copy
// ends in a zero. Returns false when the copy could not be had or the text holds a zero byte: the
// gzip layer would stop there and open another file, or with another mode, than the one named.
bool CopyText(const void* bytes, std::intptr_t length, const WorkBuffer& copy) noexcept {
  if (!copy || length < 0) return false;
  const auto size = static_cast<std::size_t>(length);
  if (size == 0) return true;
  std::memcpy(copy.Bytes(), bytes, size);
  return std::memchr(copy.Bytes(), 0, size) == nullptr;
}

std::size_t CopySize(std::intptr_t length) noexcept {
  return length < 0 ? 0 : static_cast<std::size_t>(length) + 1;
}

// Opening a directory for reading succeeds at the system level on some targets and fails only at
// the first read; no directory is a gzip file.
bool NamesDirectory(const char* path) noexcept {
  struct stat info = {};
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Returns the id of the file opened for `o`, or 0. The room for its entry is reserved first, so
// that a table that cannot grow refuses the open before anything is created or truncated, and a
// refused open keeps no place in the table. The lock is let go while the gzip layer opens the
// file, which may wait (a FIFO's open waits for its other end, perhaps another thread's).
std::int32_t OpenCopied(HostObject o, const char* path, const char* mode) noexcept {
  if (NamesDirectory(path)) return 0;
  {
    const LockHold hold(gOpenFilesLock);
    if (!MakeRoomForGZipFile(gOpenFiles)) return 0;
  }
  gzFile file = gzopen(path, mode);
  std::int32_t id = 0;
  {
    const LockHold hold(gOpenFilesLock);
    if (file == nullptr) {
      ReleaseGZipFileRoom(gOpenFiles);
      return 0;
    }
    // zlib refuses T for reading, so an open file with it is one being written as plain bytes.
    id = AddGZipFile(gOpenFiles, o, file, OpensForWriting(mode), std::strchr(mode, 'T') != nullptr);
  }
  if (id == 0) gzclose(file);  // only with every id in use: no file is kept that nothing names
  return id;
}

// A refusal while `Lasterror` is non-zero and no file is open is intended: a program clears the
// last outcome (with Close, or by assigning 0) before it opens again.
HostBoolean Open(HostObject o, HostFolderItem file, HostString mode) noexcept {
  GZipFileData& data = Data(o);
  int closed = Z_OK;
  if (CloseHeldFile(o, data, &closed)) {
    data.lastError = closed;
    if (closed != Z_OK) return kHostFalse;
  }
  if (data.lastError != kLastErrorNone) return kHostFalse;
  data.lastError = kLastErrorFailed;

  const void* modeBytes = mode == nullptr ? static_cast<const void*>(kDefaultMode)
                                          : static_cast<const void*>(StringBytes(mode));
  const std::intptr_t modeLength =
      mode == nullptr ? static_cast<std::intptr_t>(sizeof kDefaultMode - 1) : StringLength(mode);
  const WorkBuffer modeText(CopySize(modeLength));
  if (!CopyText(modeBytes, modeLength, modeText)) return kHostFalse;
  if (file == nullptr) return kHostFalse;

  HostString path = host_api::PathFromFolderItem(file);
  if (path == nullptr) return kHostFalse;
  const std::intptr_t pathLength = StringLength(path);
  const WorkBuffer pathText(CopySize(pathLength));
  const bool copied = CopyText(StringBytes(path), pathLength, pathText);
  host_api::UnlockString(path);
  if (!copied) return kHostFalse;

  const std::int32_t id = OpenCopied(o, reinterpret_cast<const char*>(pathText.Bytes()),
                                     reinterpret_cast<const char*>(modeText.Bytes()));
  if (id == 0) return kHostFalse;
  data.lastError = kLastErrorNone;
  data.handle = id;
  return kHostTrue;
}

// Also the destructor, so a file being written is completed on disk when its object goes. Safe to
// run any number of times.
void Close(HostObject o) noexcept {
  GZipFileData& data = Data(o);
  int closed = Z_OK;
  data.lastError = CloseHeldFile(o, data, &closed) ? closed : Z_OK;
}

void Construct(HostObject /*object*/) noexcept {}

void Write(HostObject o, HostString bytes) noexcept {
  const FileCall call = BeginFileCall(o);
  const GZipFileEntry& entry = call.entry;
  if (entry.file == nullptr || bytes == nullptr) return;
  // The gzip layer counts 0 bytes written both for no bytes and for a file being read, so an empty
  // write would pass there: the direction comes from the table.
  if (!entry.writing) return;
  const std::intptr_t length = StringLength(bytes);
  // The gzip layer answers with an int count, so it takes no more than that per call.
  if (length < 0 || length > std::numeric_limits<int>::max()) return;
  const int written = gzwrite(entry.file, StringBytes(bytes), static_cast<unsigned>(length));
  if (written == length) call.data.lastError = kLastErrorNone;
}

HostString Read(HostObject o, std::int32_t count) noexcept {
  const FileCall call = BeginFileCall(o);
  gzFile file = call.File();
  if (file == nullptr || count <= 0) return nullptr;
  const WorkBuffer buffer(static_cast<std::size_t>(count));
  if (!buffer) return nullptr;
  const int got = gzread(file, buffer.Bytes(), static_cast<unsigned>(count));
  if (got < 0) return nullptr;
  if (got == 0) {
    // The end of the data. The gzip layer keeps Z_BUF_ERROR when the input ended inside a member.
    int status = Z_OK;
    gzerror(file, &status);
    call.data.lastError = status == Z_BUF_ERROR ? Z_BUF_ERROR : kLastErrorNone;
    return nullptr;
  }
  HostString result =
      BuildEncodedString(buffer.Bytes(), static_cast<std::size_t>(got), kEncodingBinary);
  // Bytes read but never delivered are gone from the file: nil with 0 would pass for the end.
  if (result != nullptr) call.data.lastError = kLastErrorNone;
  return result;
}

// The gzip layer writes the low 8 bits of the value.
void WriteByte(HostObject o, std::int32_t value) noexcept {
  const FileCall call = BeginFileCall(o);
  gzFile file = call.File();
  if (file == nullptr) return;
  if (gzputc(file, value) != -1) call.data.lastError = kLastErrorNone;
}

// `Lasterror` stays -1 even when a byte comes back: the result itself tells a byte (0 to 255)
// from the end of the data or an error (-1).
std::int32_t ReadByte(HostObject o) noexcept {
  gzFile file = BeginFileCall(o).File();
  if (file == nullptr) return kNoValue;
  return gzgetc(file);
}

// A file written as plain bytes has no deflate stream, and the gzip layer of zlib before 1.3 hands
// that stream's unset state to deflateParams all the same, reading whatever its memory holds.
// Such a file takes no parameters: the answer is Z_STREAM_ERROR, as later zlib versions give.
//
// The gzip layer stores a level or strategy that deflate does not know without a word, and the
// next write then fails to start its stream, leaving an empty file; such values are refused here
// with Z_STREAM_ERROR, deflate's own answer to them, and the file goes on as it was.
void SetParameter(HostObject o, std::int32_t level, std::int32_t strategy) noexcept {
  const FileCall call = BeginFileCall(o);
  const GZipFileEntry& entry = call.entry;
  if (entry.file == nullptr) return;
  if (level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION ||
      strategy < Z_DEFAULT_STRATEGY || strategy > Z_FIXED || entry.transparent) {
    call.data.lastError = Z_STREAM_ERROR;
  } else {
    call.data.lastError = gzsetparams(entry.file, level, strategy);
  }
}

void Flush(HostObject o, std::int32_t flush) noexcept {
  const FileCall call = BeginFileCall(o);
  if (gzFile file = call.File()) call.data.lastError = gzflush(file, flush);
}

void Rewind(HostObject o) noexcept {
  const FileCall call = BeginFileCall(o);
  if (gzFile file = call.File()) call.data.lastError = gzrewind(file);
}

// The three status getters set `Lasterror` to -1 whatever they find; a program reads their
// results, not `Lasterror`, after them.
HostBoolean EndOfFile(HostObject o) noexcept {
  gzFile file = BeginFileCall(o).File();
  if (file == nullptr) return kHostTrue;
  return gzeof(file) == 1 ? kHostTrue : kHostFalse;
}

// Nil when no file is open and when there is no error (the gzip layer's text is then empty). Nil
// would pass for "no error" when the host cannot make a string of the text, so `Lasterror` is
// Z_MEM_ERROR (-4) then: the host had no memory for the result.
HostString ErrorMessage(HostObject o) noexcept {
  const FileCall call = BeginFileCall(o);
  gzFile file = call.File();
  if (file == nullptr) return nullptr;
  int status = Z_OK;
  const char* text = gzerror(file, &status);
  if (text == nullptr) return nullptr;
  const std::size_t length = std::strlen(text);
  HostString result = BuildEncodedString(text, length, kEncodingASCII);
  if (result == nullptr && length > 0) call.data.lastError = Z_MEM_ERROR;
  return result;
}

std::int32_t ErrorCode(HostObject o) noexcept {
  gzFile file = BeginFileCall(o).File();
  if (file == nullptr) return kNoValue;
  int status = Z_OK;
  gzerror(file, &status);
  return status;
}

// -1 when no file is open, when the gzip layer fails, and for a position that no host integer
// holds; `Lasterror` is left alone.
std::int32_t GetPosition(HostObject o) noexcept {
  gzFile file = FileOfHandle(o);
  if (file == nullptr) return kNoValue;
  const z_off_t position = gztell(file);
  if (position < 0 || position > std::numeric_limits<std::int32_t>::max()) return kNoValue;
  return static_cast<std::int32_t>(position);
}

// True when the gzip layer would refuse a seek to `value`. It drops a pending forward seek before
// it refuses a negative or, while writing, a backward one, so that the gap a program asked for
// would be gone without a word; such seeks never reach it. gztell counts a pending seek, and
// answers -1 while writing only past what a host integer holds, where every value is behind.
bool RefusesSeek(const GZipFileEntry& entry, std::int32_t value) noexcept {
  if (value < 0) return true;
  if (!entry.writing) return false;
  const z_off_t position = gztell(entry.file);
  return position < 0 || value < position;
}

// The seek's result is dropped: a refused seek shows in the next read of `Position`, which stays
// where the last accepted seek put it.
void SetPosition(HostObject o, HostWord /*parameter*/, std::int32_t value) noexcept {
  const GZipFileEntry entry = EntryOfHandle(o);
  if (entry.file == nullptr || RefusesSeek(entry, value)) return;
  gzseek(entry.file, value, SEEK_SET);
}

// clang-format off
MethodDefinition gGZipFileMethods[] = {
  // function               reserved  declaration                                              flags
  {HostFn(&Open),           0,        "Open(file as folderitem, mode as string) as boolean",   kMethodFlags},
  {HostFn(&Close),          0,        "Close",                                                 kMethodFlags},
  {HostFn(&Write),          0,        "Write(data as string)",                                 kMethodFlags},
  {HostFn(&Read),           0,        "Read(data as integer) as string",                       kMethodFlags},
  {HostFn(&WriteByte),      0,        "WriteByte(data as integer)",                            kMethodFlags},
  {HostFn(&ReadByte),       0,        "ReadByte as integer",                                   kMethodFlags},
  {HostFn(&SetParameter),   0,        "SetParameter(level as integer, strategy as integer)",   kMethodFlags},
  {HostFn(&Flush),          0,        "Flush(flush as integer)",                               kMethodFlags},
  {HostFn(&Rewind),         0,        "Rewind",                                                kMethodFlags},
  {HostFn(&SharedAdler32),  0,        "Adler32(start as integer, data as string) as integer",  kMethodFlags},
  {HostFn(&SharedCRC32),    0,        "CRC32(start as integer, data as string) as integer",    kMethodFlags},
};
PropertyDefinition gGZipFileProperties[] = {
  // rsv  name            type       flags           getter                  setter               parameter         reserved
  {0,     "Handle",       "Integer", kPropertyFlags, kDirectField,           kDirectField,        kHandleOffset,    {}},
  {0,     "Lasterror",    "Integer", kPropertyFlags, kDirectField,           kDirectField,        kLastErrorOffset, {}},
  {0,     "Version",      "String",  kPropertyFlags, HostFn(&SharedVersion), kReadOnly,           0,                {}},
  {0,     "EOF",          "Boolean", kPropertyFlags, HostFn(&EndOfFile),     kReadOnly,           0,                {}},
  {0,     "ErrorMessage", "String",  kPropertyFlags, HostFn(&ErrorMessage),  kReadOnly,           0,                {}},
  {0,     "ErrorCode",    "Integer", kPropertyFlags, HostFn(&ErrorCode),     kReadOnly,           0,                {}},
  {0,     "Position",     "Integer", kPropertyFlags, HostFn(&GetPosition),   HostFn(&SetPosition), 0,               {}},
};
// clang-format on
static_assert(std::size(gGZipFileMethods) == 11);
static_assert(std::size(gGZipFileProperties) == 7);

// The host calls the setter through this shape; a mismatch would pass the value as the parameter.
static_assert(std::is_convertible_v<decltype(&SetPosition), IntegerSetterFn>);

}  // namespace

// clang-format off
ClassDefinition gGZipFileClass = {
  kPluginInterfaceVersion,        // version
  "GZipFileKWZ",                  // name
  0,                              // reserved
  sizeof(GZipFileData),           // dataSize
  0,                              // dataOffset, written by the host
  HostFn(&Construct),             // constructor: the host's zero-filled data is the initial state
  HostFn(&Close),                 // destructor: the very function of Close
  gGZipFileProperties,            // properties
  std::size(gGZipFileProperties),
  gGZipFileMethods,               // methods
  std::size(gGZipFileMethods),
  {},                             // reserved
  kClassFlags,                    // flags
  {},                             // reserved
};
// clang-format on

}  // namespace kwz
