#include "classes/gzip_handles.h"

#include <limits>

namespace kwz {
namespace {

// An entry whose id is 0 is free; one with an id and no file is reserved.
struct GZipFileEntry {
  std::int32_t id;
  gzFile file;
  bool transparent;
};

GZipFileEntry gGZipFiles[kGZipFileCapacity] = {};
std::size_t gGZipFilesInUse = 0;
// The next id to try. Ids whose slot is taken are skipped and never come back, which keeps an id
// unique without a search on look-up.
std::int64_t gNextGZipId = 1;

constexpr std::int64_t kLastGZipId = std::numeric_limits<std::int32_t>::max();

GZipFileEntry* EntryOf(std::int32_t id) noexcept {
  if (id <= 0) return nullptr;
  GZipFileEntry& entry = gGZipFiles[static_cast<std::size_t>(id) % kGZipFileCapacity];
  return entry.id == id ? &entry : nullptr;
}

}  // namespace

std::int32_t ReserveGZipFile() noexcept {
  if (gGZipFilesInUse == kGZipFileCapacity) return 0;
  // A free slot is at most kGZipFileCapacity - 1 ids away.
  while (gNextGZipId <= kLastGZipId) {
    const auto id = static_cast<std::int32_t>(gNextGZipId++);
    GZipFileEntry& entry = gGZipFiles[static_cast<std::size_t>(id) % kGZipFileCapacity];
    if (entry.id == 0) {
      entry = {id, nullptr, false};
      ++gGZipFilesInUse;
      return id;
    }
  }
  return 0;
}

void BindGZipFile(std::int32_t id, gzFile file, bool transparent) noexcept {
  if (GZipFileEntry* entry = EntryOf(id)) {
    entry->file = file;
    entry->transparent = transparent;
  }
}

bool IsTransparentGZipFile(std::int32_t id) noexcept {
  const GZipFileEntry* entry = EntryOf(id);
  return entry != nullptr && entry->file != nullptr && entry->transparent;
}

void ReleaseGZipFile(std::int32_t id) noexcept {
  if (GZipFileEntry* entry = EntryOf(id)) {
    *entry = {0, nullptr, false};
    --gGZipFilesInUse;
  }
}

gzFile FindGZipFile(std::int32_t id) noexcept {
  const GZipFileEntry* entry = EntryOf(id);
  return entry != nullptr ? entry->file : nullptr;
}

gzFile TakeGZipFile(std::int32_t id) noexcept {
  GZipFileEntry* entry = EntryOf(id);
  if (entry == nullptr || entry->file == nullptr) return nullptr;
  gzFile file = entry->file;
  *entry = {0, nullptr, false};
  --gGZipFilesInUse;
  return file;
}

}  // namespace kwz
