// The file layer on POSIX systems: descriptors, and names only relative to an open folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "tools/system/platform.h"

namespace kwzhost::platform {

namespace {

int Fd(Native file) { return static_cast<int>(file); }

// A folder's own descriptor, or the current folder's for "".
int At(const Folder& folder) { return folder.handle == kClosed ? AT_FDCWD : Fd(folder.handle); }

Identity IdentityOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

std::int64_t ModifiedSeconds(const Facts& facts) { return facts.times[2]; }

void SetModifiedSeconds(Facts& facts, std::int64_t seconds) {
  facts.times[2] = seconds;
  facts.times[3] = 0;
}

std::string ErrorText(int error) { return std::strerror(error); }
int LinkRefusedError() { return ELOOP; }
int NameTakenError() { return EEXIST; }

Native OpenForReading(const std::string& path, bool followLinks, int& error) {
  return OpenInFolder(Folder{}, path, followLinks, error);
}

bool Describe(Native file, const std::string& /*path*/, Facts& facts, int& error) {
  struct stat status = {};
  if (fstat(Fd(file), &status) != 0) {
    error = errno;
    return false;
  }
  facts.kind = S_ISREG(status.st_mode)   ? Kind::kRegular
               : S_ISDIR(status.st_mode) ? Kind::kDirectory
                                         : Kind::kOther;
  facts.mode = static_cast<std::uint32_t>(status.st_mode & 07777);
  facts.links = static_cast<std::uint64_t>(status.st_nlink);
  facts.size = static_cast<std::uint64_t>(status.st_size);
  facts.id = IdentityOf(status);
  facts.owner = static_cast<std::int64_t>(status.st_uid);
  facts.group = static_cast<std::int64_t>(status.st_gid);
  facts.times[0] = static_cast<std::int64_t>(status.st_atim.tv_sec);
  facts.times[1] = static_cast<std::int64_t>(status.st_atim.tv_nsec);
  facts.times[2] = static_cast<std::int64_t>(status.st_mtim.tv_sec);
  facts.times[3] = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
  return true;
}

Native StandardInputFile() { return fileno(stdin); }

std::size_t ReadSome(Native file, void* into, std::size_t capacity, int& error) {
  while (true) {
    const ssize_t got = read(Fd(file), into, capacity);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) {
      error = errno;
      return SIZE_MAX;
    }
  }
}

bool ReadAt(Native file, std::uint64_t offset, void* into, std::size_t length) {
  auto* next = static_cast<char*>(into);
  while (length > 0) {
    const ssize_t got = pread(Fd(file), next, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    next += got;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

bool Rewind(Native file) { return lseek(Fd(file), 0, SEEK_SET) == 0; }

Native Reopen(Native file, int& error) {
  const std::string name = NameOfOpenFile(file);
  if (name.empty()) {
    // No name reaches the open file: the same one, at its start, is the one reader there is.
    const int copy = fcntl(Fd(file), F_DUPFD_CLOEXEC, 0);
    if (copy < 0 || lseek(copy, 0, SEEK_SET) != 0) {
      error = errno;
      if (copy >= 0) close(copy);
      return kClosed;
    }
    return copy;
  }
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) error = errno;
  return fd < 0 ? kClosed : fd;
}

void Close(Native file) {
  if (file != kClosed) close(Fd(file));
}

std::string NameOfOpenFile(Native file) {
  // Opening this name opens the same file again, whatever has happened to its names since.
  const std::string name = "/proc/self/fd/" + std::to_string(file);
  struct stat named = {};
  struct stat open = {};
  if (stat(name.c_str(), &named) != 0 || fstat(Fd(file), &open) != 0) return {};
  return IdentityOf(named) == IdentityOf(open) ? name : std::string();
}

bool OpenFolder(const std::string& path, Folder& folder, int& error) {
  folder.path = path;
  // O_PATH: a folder its user may search but not list still works, as it does by name.
  const int fd = open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  folder.handle = fd;
  return true;
}

void CloseFolder(Folder& folder) {
  Close(folder.handle);
  folder.handle = kClosed;
}

bool OpenFolderIn(const Folder& parent, const std::string& name, Folder& folder, int& error) {
  folder.path = parent.path.empty() ? name : parent.path + "/" + name;
  const int fd = openat(At(parent), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link to a folder fails as "not a folder": what an open that follows no link meets.
    error = errno == ENOTDIR ? ELOOP : errno;
    return false;
  }
  folder.handle = fd;
  return true;
}

bool CopyFolder(const Folder& from, Folder& to, int& error) {
  to.path = from.path;
  if (from.handle == kClosed) return true;  // the current folder, named as such
  const int fd = fcntl(Fd(from.handle), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return false;
  }
  to.handle = fd;
  return true;
}

bool ListFolder(const Folder& folder, std::vector<std::string>& names, int& error) {
  const int fd = openat(At(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd < 0 ? nullptr : fdopendir(fd);
  if (listing == nullptr) {
    error = errno;
    if (fd >= 0) close(fd);
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  error = errno;
  closedir(listing);
  return error == 0;
}

bool IsFolderName(const Folder& folder, const std::string& name) {
  struct stat status = {};
  return fstatat(At(folder), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(status.st_mode);
}

std::size_t NameLimit(const Folder& folder) {
  const long limit = fpathconf(Fd(folder.handle), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

Native OpenInFolder(const Folder& folder, const std::string& name, bool followLinks, int& error) {
  // Non-blocking only for the open itself, so that a FIFO put in the file's place cannot hold
  // the tool up; it is then refused as not a regular file.
  const int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  const int fd = openat(At(folder), name.c_str(), flags);
  if (fd < 0) {
    error = errno;
    return kClosed;
  }
  const int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

bool IdentityOfName(const Folder& folder, const std::string& name, Identity& id) {
  struct stat status = {};
  if (fstatat(At(folder), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  id = IdentityOf(status);
  return true;
}

Removed RemoveName(const Folder& folder, const std::string& name, const Identity& id, int& error) {
  // Another file renamed over the name between this look and the removal could only have come
  // from a user who may rename in this very folder, and so could have removed it anyway.
  Identity found;
  if (!IdentityOfName(folder, name, found)) {
    error = errno;
    return Removed::kFailed;
  }
  if (!(found == id)) return Removed::kReplaced;
  if (unlinkat(At(folder), name.c_str(), 0) == 0) return Removed::kYes;
  error = errno;
  return Removed::kFailed;
}

bool PathTaken(const std::string& path) {
  struct stat status = {};
  return lstat(path.c_str(), &status) == 0 || errno != ENOENT;
}

NameKind KindOfPath(const std::string& path) {
  struct stat status = {};
  if (lstat(path.c_str(), &status) != 0) return NameKind::kMissing;
  if (S_ISREG(status.st_mode)) return NameKind::kRegular;
  if (S_ISDIR(status.st_mode)) return NameKind::kDirectory;
  return S_ISLNK(status.st_mode) ? NameKind::kLink : NameKind::kOther;
}

Native OpenExistingForWriting(const std::string& path, int& error) {
  // Blocking, as a shell's redirection waits for a FIFO's reader.
  const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return kClosed;
  }
  return fd;
}

bool NameTaken(const Folder& folder, const std::string& name) {
  struct stat status = {};
  return fstatat(At(folder), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

Native CreateExclusive(const Folder& folder, const std::string& name, int& error) {
  const int fd =
      openat(At(folder), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = errno;
    return kClosed;
  }
  // The umask may have taken the owner's own bits: the gzip layer opens the file again to write.
  fchmod(fd, 0600);
  return fd;
}

bool NameIsFile(const Folder& folder, const std::string& name, const Identity& id) {
  struct stat status = {};
  return fstatat(At(folder), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         IdentityOf(status) == id;
}

bool MoveInFolder(const Folder& folder, Native /*file*/, const std::string& from,
                  const std::string& to, bool replace, int& error) {
  const int at = At(folder);
  if (!replace) {
    if (renameat2(at, from.c_str(), at, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // A file system without the flag: the check narrows the window to the rename itself.
    if (errno != EINVAL && errno != ENOSYS) {
      error = errno;
      return false;
    }
    if (NameTaken(folder, to)) {
      error = EEXIST;
      return false;
    }
  }
  if (renameat(at, from.c_str(), at, to.c_str()) == 0) return true;
  error = errno;
  return false;
}

void RemoveIfSame(const Folder& folder, Native /*file*/, const std::string& name,
                  const Identity& id) {
  if (NameIsFile(folder, name, id)) unlinkat(At(folder), name.c_str(), 0);
}

bool WriteAll(Native file, const void* bytes, std::size_t length, int& error) {
  const auto* next = static_cast<const char*>(bytes);
  while (length > 0) {
    const ssize_t written = write(Fd(file), next, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 ? errno : ENOSPC;
      return false;
    }
    next += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

void GiveNewFileMode(Native file) {
  // umask can only be read by setting it; the tool runs no other thread that creates files here.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(Fd(file), 0666 & ~mask);
}

bool SyncFile(Native file, int& error) {
  if (fsync(Fd(file)) == 0) return true;
  error = errno;
  return false;
}

void CopyAttributes(Native file, const Facts& source) {
  const int fd = Fd(file);
  // Root gives the file the input's owner and group; anyone else the group, when a member of
  // it. Either before the mode, which a change of owner may clear.
  const uid_t owner = geteuid() == 0 ? static_cast<uid_t>(source.owner) : static_cast<uid_t>(-1);
  if (source.group >= 0) (void)fchown(fd, owner, static_cast<gid_t>(source.group));
  // Only the permission bits: set-user-ID, set-group-ID and sticky bits are never copied.
  fchmod(fd, static_cast<mode_t>(source.mode & 0777));
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(source.times[0]);
  times[0].tv_nsec = static_cast<long>(source.times[1]);
  times[1].tv_sec = static_cast<time_t>(source.times[2]);
  times[1].tv_nsec = static_cast<long>(source.times[3]);
  futimens(fd, times);
}

bool PrepareRemoval(const Folder& folder, Native file, const std::string& name, const Identity& id,
                    Removal& removal) {
  if (name.size() >= sizeof removal.name) return false;
  removal.folder = folder.handle;
  removal.file = file;
  removal.id = id;
  std::memcpy(removal.name, name.c_str(), name.size() + 1);
  return true;
}

void RemoveNow(const Removal& removal) {
  // fstatat and unlinkat are async-signal-safe; the name goes only while it is still ours.
  const int at = removal.folder == kClosed ? AT_FDCWD : Fd(removal.folder);
  struct stat status = {};
  if (fstatat(at, removal.name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      IdentityOf(status) == removal.id) {
    unlinkat(at, removal.name, 0);
  }
}

}  // namespace kwzhost::platform
