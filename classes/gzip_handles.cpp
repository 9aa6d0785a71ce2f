#include "classes/gzip_handles.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace kwz {
namespace {

constexpr std::size_t kFirstCapacity = 16;
constexpr std::int32_t kLastId = std::numeric_limits<std::int32_t>::max();

// The place of the first entry whose id is not below `id`.
std::size_t LowerBound(const GZipFileTable& table, std::int32_t id) noexcept {
  std::size_t low = 0;
  std::size_t high = table.count;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (table.entries[middle].id < id) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

bool InUse(const GZipFileTable& table, std::int32_t id) noexcept {
  const std::size_t at = LowerBound(table, id);
  return at < table.count && table.entries[at].id == id;
}

// Ids grow with every open, so a new one lands at the end, until the counter wraps around.
std::int32_t NextFreeId(const GZipFileTable& table) noexcept {
  std::int32_t id = table.lastId;
  do {
    id = id >= kLastId || id < 0 ? 1 : id + 1;
  } while (InUse(table, id));
  return id;
}

// The block goes back to the heap only when no entry and no reservation is left in it.
void FreeIfUnused(GZipFileTable& table) noexcept {
  if (table.count != 0 || table.reserved != 0) return;
  std::free(table.entries);
  table.entries = nullptr;
  table.capacity = 0;
}

void RemoveAt(GZipFileTable& table, std::size_t at) noexcept {
  std::memmove(&table.entries[at], &table.entries[at + 1],
               (table.count - at - 1) * sizeof(GZipFileEntry));
  --table.count;
  FreeIfUnused(table);
}

}  // namespace

bool MakeRoomForGZipFile(GZipFileTable& table) noexcept {
  if (table.count + table.reserved < table.capacity) {
    ++table.reserved;
    return true;
  }
  // More entries than ids is out of reach: every entry holds an open file, and so a descriptor.
  if (table.capacity > std::numeric_limits<std::size_t>::max() / 2 / sizeof(GZipFileEntry)) {
    return false;
  }
  const std::size_t capacity = table.capacity == 0 ? kFirstCapacity : table.capacity * 2;
  void* grown = std::realloc(table.entries, capacity * sizeof(GZipFileEntry));
  if (grown == nullptr) return false;
  table.entries = static_cast<GZipFileEntry*>(grown);
  table.capacity = capacity;
  ++table.reserved;
  return true;
}

void ReleaseGZipFileRoom(GZipFileTable& table) noexcept {
  if (table.reserved == 0) return;
  --table.reserved;
  FreeIfUnused(table);
}

std::int32_t AddGZipFile(GZipFileTable& table, const void* owner, gzFile file, bool writing,
                         bool transparent) noexcept {
  if (table.reserved == 0) return 0;
  --table.reserved;
  if (table.count >= static_cast<std::size_t>(kLastId)) return 0;
  const std::int32_t id = NextFreeId(table);
  const std::size_t at = LowerBound(table, id);
  std::memmove(&table.entries[at + 1], &table.entries[at],
               (table.count - at) * sizeof(GZipFileEntry));
  table.entries[at] = GZipFileEntry{id, owner, file, writing, transparent};
  ++table.count;
  table.lastId = id;
  return id;
}

const GZipFileEntry* FindGZipFile(const GZipFileTable& table, std::int32_t id,
                                  const void* owner) noexcept {
  if (id <= 0) return nullptr;
  const std::size_t at = LowerBound(table, id);
  if (at == table.count) return nullptr;
  const GZipFileEntry& entry = table.entries[at];
  return entry.id == id && entry.owner == owner ? &entry : nullptr;
}

// A scan, since the object's own `Handle` may no longer name its entry. It runs only in Close, the
// destructor and Open, over the files open at the time.
gzFile TakeGZipFileOf(GZipFileTable& table, const void* owner) noexcept {
  for (std::size_t at = 0; at < table.count; ++at) {
    if (table.entries[at].owner == owner) {
      gzFile file = table.entries[at].file;
      RemoveAt(table, at);
      return file;
    }
  }
  return nullptr;
}

}  // namespace kwz
