// The table of open gzip files behind GZipFileKWZ. BASIC sees an open file only as the 32-bit id
// of its entry: the gzip layer's handle is a pointer, which fits no 32-bit field on 64-bit targets
// and must never be taken from a field that a program can write.
//
// Each entry also records the object that holds it, and a file is found only by its id together
// with that object. `Handle` is writable from BASIC, so an id copied from another object, kept
// after its file was closed, or made up, reaches nothing; and an object whose `Handle` was written
// over still finds, and closes, the one file it holds.
//
// Ids come from a counter over 1 to 2^31-1 that skips the ids in use, so every id is positive and
// none is 0. An id comes back only after 2^31-1 further opens, and even then it reaches nothing
// but the file of the object that holds it now.
//
// There is no fixed limit: the entries live in one block from the C heap that doubles as files
// are opened, and is given back when the last file closes. Only the gzip layer and the system's
// own descriptor limit refuse an open; the room for its entry is reserved before the file is
// opened, so that a table that cannot grow refuses before anything is created or truncated, and
// the opens of other threads meanwhile cannot take that room or free the block.
//
// The table itself takes no lock: its owner holds one over every call below, and lets it go
// while the gzip layer opens or closes a file.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace kwz {

struct GZipFileEntry {
  std::int32_t id;
  const void* owner;  // the object that opened the file, and the only one that reaches it
  gzFile file;
  bool writing;      // opened to write or append, not to read
  bool transparent;  // written as plain bytes, without compression (mode letter T)
};

// All zero is an empty table. `entries` holds `count` entries in ascending order of id, in room
// for `capacity`, of which `reserved` more are promised to opens under way; `lastId` is the id
// handed out last.
struct GZipFileTable {
  GZipFileEntry* entries;
  std::size_t count;
  std::size_t capacity;
  std::size_t reserved;
  std::int32_t lastId;
};

// Reserves room for one more entry, growing the table if it must, and returns true; false (and
// nothing reserved) when the memory cannot be had. Each reservation ends in one AddGZipFile or
// one ReleaseGZipFileRoom.
bool MakeRoomForGZipFile(GZipFileTable& table) noexcept;

// Gives back the room of an open that failed.
void ReleaseGZipFileRoom(GZipFileTable& table) noexcept;

// Enters the file that `owner` just opened into the room reserved for it and returns its new id;
// 0 (and nothing entered) when no room was reserved, or when every id is in use, which ends the
// reservation too. `file` must not be null, and `owner` must hold no other entry.
std::int32_t AddGZipFile(GZipFileTable& table, const void* owner, gzFile file, bool writing,
                         bool transparent) noexcept;

// The entry that `id` names when `owner` holds it; null for 0, for an id handed out to another
// object, for one whose file is closed, and for one never handed out. It points into the table's
// block, which the next call that changes the table may move: copy what is needed first.
const GZipFileEntry* FindGZipFile(const GZipFileTable& table, std::int32_t id,
                                  const void* owner) noexcept;

// Removes the entry that `owner` holds, whatever id it has, and returns its file for the caller
// to close; null when the object holds none.
gzFile TakeGZipFileOf(GZipFileTable& table, const void* owner) noexcept;

}  // namespace kwz
