#include "classes/gzip_handles.h"

#include <limits>

namespace kwz {
namespace {

// An entry whose id is 0 is free; one with an id and no file is reserved.
struct GzipFileEntry {
  std::int32_t id;
  gzFile file;
  bool transparent;
};

GzipFileEntry gGzipFiles[kGzipFileCapacity] = {};
std::size_t gGzipFilesInUse = 0;
// The next id to try. Ids whose slot is taken are skipped and never come back, which keeps an id
// unique without a search on look-up.
std::int64_t gNextGzipId = 1;

constexpr std::int64_t kLastGzipId = std::numeric_limits<std::int32_t>::max();

GzipFileEntry* EntryOf(std::int32_t id) noexcept {
  if (id <= 0) return nullptr;
  GzipFileEntry& entry = gGzipFiles[static_cast<std::size_t>(id) % kGzipFileCapacity];
  return entry.id == id ? &entry : nullptr;
}

}  // namespace

std::int32_t ReserveGzipFile() noexcept {
  if (gGzipFilesInUse == kGzipFileCapacity) return 0;
  // A free slot is at most kGzipFileCapacity - 1 ids away.
  while (gNextGzipId <= kLastGzipId) {
    const auto id = static_cast<std::int32_t>(gNextGzipId++);
    GzipFileEntry& entry = gGzipFiles[static_cast<std::size_t>(id) % kGzipFileCapacity];
    if (entry.id == 0) {
      entry = {id, nullptr, false};
      ++gGzipFilesInUse;
      return id;
    }
  }
  return 0;
}

void BindGzipFile(std::int32_t id, gzFile file, bool transparent) noexcept {
  if (GzipFileEntry* entry = EntryOf(id)) {
    entry->file = file;
    entry->transparent = transparent;
  }
}

bool IsTransparentGzipFile(std::int32_t id) noexcept {
  const GzipFileEntry* entry = EntryOf(id);
  return entry != nullptr && entry->file != nullptr && entry->transparent;
}

void ReleaseGzipFile(std::int32_t id) noexcept {
  if (GzipFileEntry* entry = EntryOf(id)) {
    *entry = {0, nullptr, false};
    --gGzipFilesInUse;
  }
}

gzFile FindGzipFile(std::int32_t id) noexcept {
  const GzipFileEntry* entry = EntryOf(id);
  return entry != nullptr ? entry->file : nullptr;
}

gzFile TakeGzipFile(std::int32_t id) noexcept {
  GzipFileEntry* entry = EntryOf(id);
  if (entry == nullptr || entry->file == nullptr) return nullptr;
  gzFile file = entry->file;
  *entry = {0, nullptr, false};
  --gGzipFilesInUse;
  return file;
}

}  // namespace kwz
