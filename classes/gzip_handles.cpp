#include "classes/gzip_handles.h"

namespace kwz {
namespace {

// The low bits of an id are the slot, the rest its generation (1 to kLastGeneration), so that
// every id is positive and none is 0.
constexpr unsigned kSlotBits = 8;
static_assert(kGZipFileCapacity == std::size_t{1} << kSlotBits);
constexpr std::uint32_t kLastGeneration = (std::uint32_t{1} << (31 - kSlotBits)) - 1;

// A slot whose id is 0 is free; one with an id and no file is reserved. `generation` is that of
// the last id whose file was opened in the slot, and survives its closing.
struct GZipFileEntry {
  std::int32_t id;
  gzFile file;
  bool transparent;
  std::uint32_t generation;
};

GZipFileEntry gGZipFiles[kGZipFileCapacity] = {};

// The free slots, oldest first: a closed file's slot goes to the back, so that its id stays
// unused for as long as possible, and a failed open's slot back to the front, to hand out the id
// it never showed. Zero-initialised, the ring holds nothing; the first reservation fills it.
std::size_t gFreeSlots[kGZipFileCapacity] = {};
std::size_t gFirstFree = 0;
std::size_t gFreeCount = 0;
bool gFreeSlotsFilled = false;

void PushBack(std::size_t slot) noexcept {
  gFreeSlots[(gFirstFree + gFreeCount) % kGZipFileCapacity] = slot;
  ++gFreeCount;
}

void PushFront(std::size_t slot) noexcept {
  gFirstFree = (gFirstFree + kGZipFileCapacity - 1) % kGZipFileCapacity;
  gFreeSlots[gFirstFree] = slot;
  ++gFreeCount;
}

std::size_t SlotOf(std::int32_t id) noexcept {
  return static_cast<std::size_t>(id) & (kGZipFileCapacity - 1);
}

GZipFileEntry* EntryOf(std::int32_t id) noexcept {
  if (id <= 0) return nullptr;
  GZipFileEntry& entry = gGZipFiles[SlotOf(id)];
  return entry.id == id ? &entry : nullptr;
}

std::int32_t IdOf(std::size_t slot, std::uint32_t generation) noexcept {
  return static_cast<std::int32_t>((generation << kSlotBits) | static_cast<std::uint32_t>(slot));
}

}  // namespace

std::int32_t ReserveGZipFile() noexcept {
  if (!gFreeSlotsFilled) {
    for (std::size_t slot = 0; slot < kGZipFileCapacity; ++slot) PushBack(slot);
    gFreeSlotsFilled = true;
  }
  if (gFreeCount == 0) return 0;
  const std::size_t slot = gFreeSlots[gFirstFree];
  gFirstFree = (gFirstFree + 1) % kGZipFileCapacity;
  --gFreeCount;
  GZipFileEntry& entry = gGZipFiles[slot];
  entry.id = IdOf(slot, entry.generation % kLastGeneration + 1);
  entry.file = nullptr;
  entry.transparent = false;
  return entry.id;
}

void BindGZipFile(std::int32_t id, gzFile file, bool transparent) noexcept {
  if (GZipFileEntry* entry = EntryOf(id)) {
    entry->file = file;
    entry->transparent = transparent;
    entry->generation = static_cast<std::uint32_t>(id) >> kSlotBits;
  }
}

bool IsTransparentGZipFile(std::int32_t id) noexcept {
  const GZipFileEntry* entry = EntryOf(id);
  return entry != nullptr && entry->file != nullptr && entry->transparent;
}

void ReleaseGZipFile(std::int32_t id) noexcept {
  GZipFileEntry* entry = EntryOf(id);
  if (entry == nullptr || entry->file != nullptr) return;
  entry->id = 0;
  PushFront(SlotOf(id));
}

gzFile FindGZipFile(std::int32_t id) noexcept {
  const GZipFileEntry* entry = EntryOf(id);
  return entry != nullptr ? entry->file : nullptr;
}

gzFile TakeGZipFile(std::int32_t id) noexcept {
  GZipFileEntry* entry = EntryOf(id);
  if (entry == nullptr || entry->file == nullptr) return nullptr;
  gzFile file = entry->file;
  entry->id = 0;
  entry->file = nullptr;
  entry->transparent = false;
  PushBack(SlotOf(id));
  return file;
}

}  // namespace kwz
