// The file layer on Windows: HANDLEs opened without FILE_SHARE_DELETE, so that no other process
// can rename, replace or remove a file's name while the tool has it open, and a working file that
// is written, dated, moved and removed through its handle alone.
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tools/system/platform.h"
#include "tools/system/windows_api.h"

namespace kwzhost::platform {

namespace {

HANDLE H(Native file) { return reinterpret_cast<HANDLE>(file); }
Native N(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kClosed : reinterpret_cast<Native>(handle);
}

// errno values where the C library's text names the cause, Windows' own code (negated) otherwise.
int Mapped(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return -static_cast<int>(error);
  }
}

std::int64_t Ticks(const FILETIME& time) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
                                   time.dwLowDateTime);
}

// Whether `path`, opened as `file`, resolves to a name other than its own: a link that the file
// system does not mark as a reparse point.
bool ResolvesElsewhere(HANDLE file, const std::string& path) {
  char resolved[MAX_PATH * 4];
  const DWORD length =
      GetFinalPathNameByHandleA(file, resolved, static_cast<DWORD>(sizeof resolved), 0);
  if (length == 0 || length >= sizeof resolved) return false;
  const std::string own = std::filesystem::path(path).filename().string();
  const std::string found =
      std::filesystem::path(std::string(resolved, length)).filename().string();
  return _stricmp(own.c_str(), found.c_str()) != 0;
}

bool IdentityOf(HANDLE file, Identity& id, BY_HANDLE_FILE_INFORMATION* details = nullptr) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileInformationByHandle(file, &info) == 0) return false;
  id.device = info.dwVolumeSerialNumber;
  id.file = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  if (details != nullptr) *details = info;
  return true;
}

std::wstring Wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), n);
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

std::string Narrow(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, -1, text.data(), n, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(n - 1));
  return text;
}

// The folder's own full name, from its handle, under which its entries are named; left empty
// where it cannot be had, and names are then reached under the caller's name, which the handle
// still holds.
void TakeReach(HANDLE handle, Folder& folder) {
  std::wstring resolved(32768, L'\0');
  const DWORD length =
      GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
  if (length > 0 && length < resolved.size()) {
    resolved.resize(length);
    if (resolved.back() == L'\\') resolved.pop_back();  // a drive's root
    folder.reach = resolved;
  }
}

// Names in a folder are reached under its own full name, taken from its handle: the name the
// caller gave may hold a link that its owner can point elsewhere while the run works. That name
// starts with \\?\, which the wide calls take past MAX_PATH.
std::wstring PathIn(const Folder& folder, const std::string& name) {
  if (!folder.reach.empty()) return folder.reach + L"\\" + Wide(name);
  return Wide(folder.path.empty() ? name : (std::filesystem::path(folder.path) / name).string());
}

// Whether anything has this name, a dangling symbolic link included.
bool Taken(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // A link to nothing has no attributes of its own to give, but is listed in its folder.
  WIN32_FIND_DATAW found = {};
  const HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

}  // namespace

// FILETIME counts 100-nanosecond ticks from 1601.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

std::int64_t ModifiedSeconds(const Facts& facts) {
  return facts.times[2] / kTicksPerSecond - kSecondsFrom1601To1970;
}

void SetModifiedSeconds(Facts& facts, std::int64_t seconds) {
  facts.times[2] = (seconds + kSecondsFrom1601To1970) * kTicksPerSecond;
}

std::string ErrorText(int error) {
  // The C run time has no text of its own for this one.
  if (error == ELOOP) return "Too many levels of symbolic links";
  return error >= 0 ? std::string(std::strerror(error)) : "Windows error " + std::to_string(-error);
}
int LinkRefusedError() { return ELOOP; }
int NameTakenError() { return EEXIST; }

Native OpenForReading(const std::string& path, bool followLinks, int& error) {
  return OpenInFolder(Folder{}, path, followLinks, error);
}

Native OpenInFolder(const Folder& folder, const std::string& name, bool followLinks, int& error) {
  const std::wstring path = PathIn(folder, name);
  // Shared for reading and writing, never for deletion: the name stays this file while it is
  // open. Folders open too, to be described and refused.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = Mapped(GetLastError());
    return kClosed;
  }
  if (!followLinks) {
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool marked = GetFileInformationByHandle(file, &info) != 0 &&
                        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (marked || ResolvesElsewhere(file, name)) {
      CloseHandle(file);
      error = ELOOP;
      return kClosed;
    }
  }
  return N(file);
}

bool Describe(Native file, const std::string& path, Facts& facts, int& /*error*/) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!IdentityOf(H(file), facts.id, &info)) {
    // A device or a pipe: no file to describe, and none to compress in place.
    facts.kind = Kind::kOther;
    return true;
  }
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.kind = folder                                   ? Kind::kDirectory
               : GetFileType(H(file)) == FILE_TYPE_DISK ? Kind::kRegular
                                                        : Kind::kOther;
  // The read-only attribute is all there is of a mode.
  facts.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  facts.links = info.nNumberOfLinks;
  facts.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  facts.times[0] = Ticks(info.ftLastAccessTime);
  facts.times[2] = Ticks(info.ftLastWriteTime);
  const bool marked = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts.removesTarget = !marked && ResolvesElsewhere(H(file), path);
  return true;
}

Native StandardInputFile() { return _get_osfhandle(_fileno(stdin)); }

std::size_t ReadSome(Native file, void* into, std::size_t capacity, int& error) {
  DWORD got = 0;
  const DWORD chunk = static_cast<DWORD>(capacity < (1u << 30) ? capacity : (1u << 30));
  if (ReadFile(H(file), into, chunk, &got, nullptr) == 0) {
    const DWORD cause = GetLastError();
    if (cause == ERROR_BROKEN_PIPE || cause == ERROR_HANDLE_EOF) return 0;
    error = Mapped(cause);
    return SIZE_MAX;
  }
  return got;
}

bool ReadAt(Native file, std::uint64_t offset, void* into, std::size_t length) {
  LARGE_INTEGER zero = {};
  LARGE_INTEGER was = {};
  if (SetFilePointerEx(H(file), zero, &was, FILE_CURRENT) == 0) return false;
  LARGE_INTEGER at = {};
  at.QuadPart = static_cast<LONGLONG>(offset);
  bool read = SetFilePointerEx(H(file), at, nullptr, FILE_BEGIN) != 0;
  auto* next = static_cast<char*>(into);
  while (read && length > 0) {
    DWORD got = 0;
    read = ReadFile(H(file), next, static_cast<DWORD>(length), &got, nullptr) != 0 && got > 0;
    next += got;
    length -= got;
  }
  return SetFilePointerEx(H(file), was, nullptr, FILE_BEGIN) != 0 && read;
}

bool Rewind(Native file) {
  LARGE_INTEGER zero = {};
  return SetFilePointerEx(H(file), zero, nullptr, FILE_BEGIN) != 0;
}

Native Reopen(Native file, int& error) {
  const HANDLE again = ReOpenFile(H(file), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (again == INVALID_HANDLE_VALUE) error = Mapped(GetLastError());
  return N(again);
}

void Close(Native file) {
  if (file != kClosed) CloseHandle(H(file));
}

// Windows has no name for an open file that another open would reach.
std::string NameOfOpenFile(Native /*file*/) { return {}; }

bool OpenFolder(const std::string& path, Folder& folder, int& error) {
  folder.path = path;
  // Not shared for deletion: while it is open no other process can rename the folder or put
  // anything in its place.
  const HANDLE handle = CreateFileA(path.empty() ? "." : path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = Mapped(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileInformationByHandle(handle, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    error = ENOTDIR;
    return false;
  }
  folder.handle = N(handle);
  TakeReach(handle, folder);
  return true;
}

bool OpenFolderIn(const Folder& parent, const std::string& name, Folder& folder, int& error) {
  folder.path = parent.path.empty() ? name : parent.path + "/" + name;
  const HANDLE handle = CreateFileW(
      PathIn(parent, name).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = Mapped(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(handle);
    error = known && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ELOOP : ENOTDIR;
    return false;
  }
  folder.handle = N(handle);
  TakeReach(handle, folder);
  return true;
}

bool CopyFolder(const Folder& from, Folder& to, int& error) {
  to.path = from.path;
  to.reach = from.reach;
  if (from.handle == kClosed) return true;
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (DuplicateHandle(GetCurrentProcess(), H(from.handle), GetCurrentProcess(), &copy, 0, FALSE,
                      DUPLICATE_SAME_ACCESS) == 0) {
    error = Mapped(GetLastError());
    return false;
  }
  to.handle = N(copy);
  return true;
}

bool ListFolder(const Folder& folder, std::vector<std::string>& names, int& error) {
  WIN32_FIND_DATAW found = {};
  const HANDLE search = FindFirstFileW(PathIn(folder, "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD cause = GetLastError();
    if (cause == ERROR_FILE_NOT_FOUND) return true;
    error = Mapped(cause);
    return false;
  }
  do {
    const std::string name = Narrow(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
  return true;
}

bool IsFolderName(const Folder& folder, const std::string& name) {
  const DWORD attributes = GetFileAttributesW(PathIn(folder, name).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

void CloseFolder(Folder& folder) {
  Close(folder.handle);
  folder.handle = kClosed;
  folder.reach.clear();
}

std::size_t NameLimit(const Folder& /*folder*/) { return 255; }

bool IdentityOfName(const Folder& folder, const std::string& name, Identity& id) {
  const HANDLE file =
      CreateFileW(PathIn(folder, name).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = IdentityOf(file, id);
  CloseHandle(file);
  return known;
}

Removed RemoveName(const Folder& folder, const std::string& name, const Identity& id, int& error) {
  // The name is looked at and removed through one handle, of the name itself rather than what a
  // link points to: what goes is the file that was looked at.
  const HANDLE file =
      CreateFileW(PathIn(folder, name).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = Mapped(GetLastError());
    return Removed::kFailed;
  }
  Identity found;
  Removed result = Removed::kReplaced;
  if (IdentityOf(file, found) && found == id) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    result = Removed::kYes;
    if (SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) ==
        0) {
      error = Mapped(GetLastError());
      result = Removed::kFailed;
    }
  }
  CloseHandle(file);
  return result;
}

bool PathTaken(const std::string& path) { return Taken(Wide(path)); }

NameKind KindOfPath(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return Taken(Wide(path)) ? NameKind::kLink : NameKind::kMissing;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return NameKind::kLink;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? NameKind::kDirectory : NameKind::kRegular;
}

Native OpenExistingForWriting(const std::string& path, int& error) {
  const HANDLE file =
      CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = Mapped(GetLastError());
    return kClosed;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileInformationByHandle(file, &info) != 0 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(file);
    error = ELOOP;
    return kClosed;
  }
  return N(file);
}

bool NameTaken(const Folder& folder, const std::string& name) {
  return Taken(PathIn(folder, name));
}

Native CreateExclusive(const Folder& folder, const std::string& name, int& error) {
  // DELETE, so that the handle alone can move or remove the file; shared for reading only.
  const HANDLE file =
      CreateFileW(PathIn(folder, name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                  FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) error = Mapped(GetLastError());
  return N(file);
}

bool NameIsFile(const Folder& folder, const std::string& name, const Identity& id) {
  const HANDLE file =
      CreateFileW(PathIn(folder, name).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  Identity found;
  const bool same = IdentityOf(file, found) && found == id;
  CloseHandle(file);
  return same;
}

// Renames the open file to `name`, the system's own name of its new place.
bool RenameByHandle(HANDLE file, const std::wstring& name, bool replace, DWORD& cause) {
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, name.data(), name.size() * sizeof(wchar_t));
  if (SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) !=
      0) {
    return true;
  }
  cause = GetLastError();
  return false;
}

// The system's own name for `path` (\??\C:\folder\name), which a rename through a handle
// takes as it is, on every version and under the emulator alike; empty when it cannot be had.
std::wstring SystemPath(const std::wstring& wide) {
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return {};
  full.resize(length);
  if (full.rfind(L"\\\\?\\", 0) == 0) return L"\\??\\" + full.substr(4);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

bool MoveInFolder(const Folder& folder, Native file, const std::string& /*from*/,
                  const std::string& to, bool replace, int& error) {
  const std::wstring name = SystemPath(PathIn(folder, to));
  DWORD cause = ERROR_FILENAME_EXCED_RANGE;
  if (!name.empty() && RenameByHandle(H(file), name, replace, cause)) return true;
  error = Mapped(cause);
  return false;
}

void RemoveIfSame(const Folder& /*folder*/, Native file, const std::string& /*name*/,
                  const Identity& /*id*/) {
  // Through the handle: it is this file that goes, under whatever name it has.
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(H(file), FileDispositionInfo, &disposition, sizeof disposition);
}

bool WriteAll(Native file, const void* bytes, std::size_t length, int& error) {
  const auto* next = static_cast<const char*>(bytes);
  while (length > 0) {
    const DWORD chunk = static_cast<DWORD>(length < (1u << 30) ? length : (1u << 30));
    DWORD written = 0;
    if (WriteFile(H(file), next, chunk, &written, nullptr) == 0) {
      error = Mapped(GetLastError());
      return false;
    }
    next += written;
    length -= written;
  }
  return true;
}

void GiveNewFileMode(Native /*file*/) {}

bool SyncFile(Native file, int& error) {
  if (FlushFileBuffers(H(file)) != 0) return true;
  error = Mapped(GetLastError());
  return false;
}

void CopyAttributes(Native file, const Facts& source) {
  FILE_BASIC_INFO basic = {};  // zeros: left as they are
  basic.LastAccessTime.QuadPart = source.times[0];
  basic.LastWriteTime.QuadPart = source.times[2];
  if ((source.mode & 0200) == 0) basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
  SetFileInformationByHandle(H(file), FileBasicInfo, &basic, sizeof basic);
}

bool PrepareRemoval(const Folder& /*folder*/, Native file, const std::string& /*name*/,
                    const Identity& id, Removal& removal) {
  removal.file = file;
  removal.id = id;
  return true;
}

void RemoveNow(const Removal& removal) {
  RemoveIfSame(Folder{}, removal.file, removal.name, removal.id);
}

}  // namespace kwzhost::platform
