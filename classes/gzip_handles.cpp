#include "classes/gzip_handles.h"

namespace kwz {
namespace {

// The low bits of an id are the slot, the rest its generation (1 to kLastGeneration), so that
// every id is positive and none is 0.
constexpr unsigned kSlotBits = 8;
static_assert(kGzipFileCapacity == std::size_t{1} << kSlotBits);
constexpr std::uint32_t kLastGeneration = (std::uint32_t{1} << (31 - kSlotBits)) - 1;

// A slot whose id is 0 is free; one with an id and no file is reserved. `generation` is that of
// the last id whose file was opened in the slot, and survives its closing.
struct GzipFileEntry {
  std::int32_t id;
  gzFile file;
  bool transparent;
  std::uint32_t generation;
};

GzipFileEntry gGzipFiles[kGzipFileCapacity] = {};

// The free slots, oldest first: a closed file's slot goes to the back, so that its id stays
// unused for as long as possible, and a failed open's slot back to the front, to hand out the id
// it never showed. Zero-initialised, the ring holds nothing; the first reservation fills it.
std::size_t gFreeSlots[kGzipFileCapacity] = {};
std::size_t gFirstFree = 0;
std::size_t gFreeCount = 0;
bool gFreeSlotsFilled = false;

void PushBack(std::size_t slot) noexcept {
  gFreeSlots[(gFirstFree + gFreeCount) % kGzipFileCapacity] = slot;
  ++gFreeCount;
}

void PushFront(std::size_t slot) noexcept {
  gFirstFree = (gFirstFree + kGzipFileCapacity - 1) % kGzipFileCapacity;
  gFreeSlots[gFirstFree] = slot;
  ++gFreeCount;
}

std::size_t SlotOf(std::int32_t id) noexcept {
  return static_cast<std::size_t>(id) & (kGzipFileCapacity - 1);
}

GzipFileEntry* EntryOf(std::int32_t id) noexcept {
  if (id <= 0) return nullptr;
  GzipFileEntry& entry = gGzipFiles[SlotOf(id)];
  return entry.id == id ? &entry : nullptr;
}

std::int32_t IdOf(std::size_t slot, std::uint32_t generation) noexcept {
  return static_cast<std::int32_t>((generation << kSlotBits) | static_cast<std::uint32_t>(slot));
}

}  // namespace

std::int32_t ReserveGzipFile() noexcept {
  if (!gFreeSlotsFilled) {
    for (std::size_t slot = 0; slot < kGzipFileCapacity; ++slot) PushBack(slot);
    gFreeSlotsFilled = true;
  }
  if (gFreeCount == 0) return 0;
  const std::size_t slot = gFreeSlots[gFirstFree];
  gFirstFree = (gFirstFree + 1) % kGzipFileCapacity;
  --gFreeCount;
  GzipFileEntry& entry = gGzipFiles[slot];
  entry.id = IdOf(slot, entry.generation % kLastGeneration + 1);
  entry.file = nullptr;
  entry.transparent = false;
  return entry.id;
}

void BindGzipFile(std::int32_t id, gzFile file, bool transparent) noexcept {
  if (GzipFileEntry* entry = EntryOf(id)) {
    entry->file = file;
    entry->transparent = transparent;
    entry->generation = static_cast<std::uint32_t>(id) >> kSlotBits;
  }
}

bool IsTransparentGzipFile(std::int32_t id) noexcept {
  const GzipFileEntry* entry = EntryOf(id);
  return entry != nullptr && entry->file != nullptr && entry->transparent;
}

void ReleaseGzipFile(std::int32_t id) noexcept {
  GzipFileEntry* entry = EntryOf(id);
  if (entry == nullptr || entry->file != nullptr) return;
  entry->id = 0;
  PushFront(SlotOf(id));
}

gzFile FindGzipFile(std::int32_t id) noexcept {
  const GzipFileEntry* entry = EntryOf(id);
  return entry != nullptr ? entry->file : nullptr;
}

gzFile TakeGzipFile(std::int32_t id) noexcept {
  GzipFileEntry* entry = EntryOf(id);
  if (entry == nullptr || entry->file == nullptr) return nullptr;
  gzFile file = entry->file;
  entry->id = 0;
  entry->file = nullptr;
  entry->transparent = false;
  PushBack(SlotOf(id));
  return file;
}

}  // namespace kwz
