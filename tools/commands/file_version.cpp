// Reads the version record of a plug-in file from its bytes. Only little-endian files are read:
// every target this project builds is one.
#include "tools/commands/file_version.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "kwz_version.h"

namespace kwzhost {

namespace {

// The note's owner and type, as plugin/version_note.cpp writes them.
constexpr const char* kNoteOwner = KWZ_PRODUCT_NAME;
constexpr std::uint32_t kVersionNoteType = 1;
// A plug-in is a few megabytes at most; anything far larger is not one.
constexpr std::size_t kLargestFile = 256u << 20;

// The file's bytes, every read bounds-checked: an offset outside gives none.
class Bytes {
 public:
  explicit Bytes(std::vector<unsigned char> data) : data_(std::move(data)) {}
  bool Has(std::uint64_t at, std::uint64_t length) const {
    return at <= data_.size() && length <= data_.size() - at;
  }
  std::optional<std::uint64_t> Unsigned(std::uint64_t at, unsigned width) const {
    if (!Has(at, width)) return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned i = width; i-- > 0;) value = value << 8 | At(at)[i];
    return value;
  }
  // Only after Has() said yes.
  const unsigned char* At(std::uint64_t at) const {
    return data_.data() + static_cast<std::size_t>(at);
  }

 private:
  std::vector<unsigned char> data_;
};

std::uint64_t Padded(std::uint64_t size, std::uint64_t alignment) {
  return (size + alignment - 1) / alignment * alignment;
}

// The text up to its zero byte, or all of it.
std::string Text(const unsigned char* bytes, std::uint64_t length) {
  const auto size = static_cast<std::size_t>(length);  // within the file, so within memory
  const auto* end = static_cast<const unsigned char*>(std::memchr(bytes, 0, size));
  return {reinterpret_cast<const char*>(bytes),
          end != nullptr ? static_cast<std::size_t>(end - bytes) : size};
}

// ---- ELF: the notes of every PT_NOTE segment ----

std::optional<std::string> FindNote(const Bytes& file, std::uint64_t at, std::uint64_t size,
                                    std::uint64_t alignment) {
  const std::uint64_t end = at + size;
  while (at + 12 <= end) {
    const auto nameSize = file.Unsigned(at, 4);
    const auto descriptionSize = file.Unsigned(at + 4, 4);
    const auto type = file.Unsigned(at + 8, 4);
    if (!nameSize || !descriptionSize || !type) return std::nullopt;
    const std::uint64_t name = at + 12;
    const std::uint64_t description = name + Padded(*nameSize, alignment);
    const std::uint64_t next = description + Padded(*descriptionSize, alignment);
    if (next > end || !file.Has(name, *nameSize) || !file.Has(description, *descriptionSize)) {
      return std::nullopt;
    }
    if (*type == kVersionNoteType && Text(file.At(name), *nameSize) == kNoteOwner) {
      return Text(file.At(description), *descriptionSize);
    }
    at = next;
  }
  return std::nullopt;
}

std::optional<std::string> ElfVersion(const Bytes& file) {
  const auto wordClass = file.Unsigned(4, 1);
  const auto encoding = file.Unsigned(5, 1);
  if (!wordClass || (*wordClass != 1 && *wordClass != 2) || encoding != 1u) return std::nullopt;
  const bool wide = *wordClass == 2;
  const unsigned word = wide ? 8 : 4;
  const auto headers = file.Unsigned(wide ? 32 : 28, word);  // e_phoff
  const auto entrySize = file.Unsigned(wide ? 54 : 42, 2);   // e_phentsize
  const auto count = file.Unsigned(wide ? 56 : 44, 2);       // e_phnum
  if (!headers || !entrySize || !count) return std::nullopt;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::uint64_t header = *headers + i * *entrySize;
    if (file.Unsigned(header, 4) != 4u) continue;  // PT_NOTE
    const auto offset = file.Unsigned(header + (wide ? 8 : 4), word);
    const auto size = file.Unsigned(header + (wide ? 32 : 16), word);       // p_filesz
    const auto alignment = file.Unsigned(header + (wide ? 48 : 28), word);  // p_align
    if (!offset || !size || !alignment || !file.Has(*offset, *size)) continue;
    // Notes are padded to four bytes, or to eight in a segment aligned so.
    if (auto found = FindNote(file, *offset, *size, *alignment == 8 ? 8 : 4)) return found;
  }
  return std::nullopt;
}

// ---- PE: the version resource's ProductVersion ----

struct PeSections {
  std::uint64_t table = 0;
  std::uint64_t count = 0;
};

// The file offset of a relative virtual address, through the section table.
std::optional<std::uint64_t> FileOffset(const Bytes& file, const PeSections& sections,
                                        std::uint64_t address) {
  for (std::uint64_t i = 0; i < sections.count; ++i) {
    const std::uint64_t entry = sections.table + i * 40;
    const auto virtualSize = file.Unsigned(entry + 8, 4);
    const auto virtualAddress = file.Unsigned(entry + 12, 4);
    const auto rawSize = file.Unsigned(entry + 16, 4);
    const auto rawOffset = file.Unsigned(entry + 20, 4);
    if (!virtualSize || !virtualAddress || !rawSize || !rawOffset) return std::nullopt;
    if (address >= *virtualAddress && address - *virtualAddress < *rawSize &&
        address - *virtualAddress < std::max(*virtualSize, *rawSize)) {
      return *rawOffset + (address - *virtualAddress);
    }
  }
  return std::nullopt;
}

// The entry of a resource directory with `id`, or its first entry when `id` is none; the offset
// (from the resource section's start) it points to, and whether that is a further directory.
std::optional<std::pair<std::uint64_t, bool>> ResourceEntry(const Bytes& file, std::uint64_t root,
                                                            std::uint64_t directory,
                                                            std::optional<std::uint32_t> id) {
  const auto named = file.Unsigned(root + directory + 12, 2);
  const auto numbered = file.Unsigned(root + directory + 14, 2);
  if (!named || !numbered) return std::nullopt;
  for (std::uint64_t i = 0; i < *named + *numbered; ++i) {
    const std::uint64_t entry = root + directory + 16 + i * 8;
    const auto name = file.Unsigned(entry, 4);
    const auto target = file.Unsigned(entry + 4, 4);
    if (!name || !target) return std::nullopt;
    if (id && (i < *named || *name != *id)) continue;
    return std::make_pair(*target & 0x7FFFFFFFu, (*target & 0x80000000u) != 0);
  }
  return std::nullopt;
}

// One block of a version resource: its length, its value's length and type, its UTF-16 key.
struct VersionBlock {
  std::uint64_t at = 0;
  std::uint64_t end = 0;
  std::uint64_t valueLength = 0;
  bool text = false;
  std::u16string key;
  std::uint64_t value = 0;     // where the value starts
  std::uint64_t children = 0;  // where the blocks inside start
};

std::optional<VersionBlock> ReadBlock(const Bytes& file, std::uint64_t at, std::uint64_t limit) {
  VersionBlock block;
  block.at = at;
  const auto length = file.Unsigned(at, 2);
  const auto valueLength = file.Unsigned(at + 2, 2);
  const auto type = file.Unsigned(at + 4, 2);
  if (!length || !valueLength || !type || *length < 6 || at + *length > limit) return std::nullopt;
  block.end = at + *length;
  block.valueLength = *valueLength;
  block.text = *type == 1;
  std::uint64_t p = at + 6;
  for (;; p += 2) {
    const auto unit = file.Unsigned(p, 2);
    if (!unit || p + 2 > block.end) return std::nullopt;
    if (*unit == 0) break;
    block.key += static_cast<char16_t>(*unit);
  }
  // Offsets are aligned to four bytes from the resource's start, which is itself so aligned.
  block.value = Padded(p + 2, 4);
  const std::uint64_t valueBytes = block.text ? block.valueLength * 2 : block.valueLength;
  block.children = Padded(block.value + valueBytes, 4);
  if (block.value + valueBytes > block.end) return std::nullopt;
  return block;
}

std::optional<VersionBlock> FindChild(const Bytes& file, const VersionBlock& parent,
                                      const std::u16string& key) {
  for (std::uint64_t at = parent.children; at + 6 <= parent.end;) {
    auto child = ReadBlock(file, at, parent.end);
    if (!child) return std::nullopt;
    if (key.empty() || child->key == key) return child;
    at = Padded(child->end, 4);
  }
  return std::nullopt;
}

std::optional<std::string> PeVersion(const Bytes& file) {
  const auto header = file.Unsigned(0x3C, 4);
  if (!header || file.Unsigned(*header, 4) != 0x00004550u) return std::nullopt;  // "PE\0\0"
  const std::uint64_t coff = *header + 4;
  const auto sectionCount = file.Unsigned(coff + 2, 2);
  const auto optionalSize = file.Unsigned(coff + 16, 2);
  const std::uint64_t optional = coff + 20;
  const auto magic = file.Unsigned(optional, 2);
  if (!sectionCount || !optionalSize || !magic || (*magic != 0x10B && *magic != 0x20B)) {
    return std::nullopt;
  }
  const std::uint64_t directories = optional + (*magic == 0x20B ? 112 : 96);
  const auto directoryCount = file.Unsigned(directories - 4, 4);
  if (!directoryCount || *directoryCount < 3) return std::nullopt;
  const auto resourceAddress =
      file.Unsigned(directories + std::uint64_t{2} * 8, 4);  // the resource table
  const PeSections sections{optional + *optionalSize, *sectionCount};
  if (!resourceAddress || *resourceAddress == 0) return std::nullopt;
  const auto root = FileOffset(file, sections, *resourceAddress);
  if (!root) return std::nullopt;

  // Type RT_VERSION (16), then the first name and the first language under it.
  std::uint64_t at = 0;
  std::optional<std::uint32_t> id = 16;
  for (int level = 0; level < 3; ++level, id.reset()) {
    const auto entry = ResourceEntry(file, *root, at, id);
    if (!entry || entry->second != (level < 2)) return std::nullopt;
    at = entry->first;
  }
  const auto dataAddress = file.Unsigned(*root + at, 4);
  const auto dataSize = file.Unsigned(*root + at + 4, 4);
  if (!dataAddress || !dataSize) return std::nullopt;
  const auto data = FileOffset(file, sections, *dataAddress);
  if (!data || !file.Has(*data, *dataSize)) return std::nullopt;

  const auto info = ReadBlock(file, *data, *data + *dataSize);
  if (!info || info->key != u"VS_VERSION_INFO") return std::nullopt;
  const auto strings = FindChild(file, *info, u"StringFileInfo");
  if (!strings) return std::nullopt;
  const auto table = FindChild(file, *strings, u"");  // the first language's table
  if (!table) return std::nullopt;
  const auto product = FindChild(file, *table, u"ProductVersion");
  if (!product || !product->text) return std::nullopt;
  std::string version;
  for (std::uint64_t i = 0; i < product->valueLength; ++i) {
    const auto unit = file.Unsigned(product->value + 2 * i, 2);
    if (!unit || *unit == 0) break;
    // A version is ASCII; anything else shows as '?'.
    version += *unit < 0x80 ? static_cast<char>(*unit) : '?';
  }
  return version;
}

// The whole file; none when it cannot be read or is far larger than a plug-in.
std::optional<Bytes> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<unsigned char> data;
  char piece[65536];
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    data.insert(data.end(), piece, piece + in.gcount());
    if (data.size() > kLargestFile) return std::nullopt;
  }
  return Bytes(std::move(data));
}

bool IsElf(const Bytes& file) {
  return file.Has(0, 4) && std::memcmp(file.At(0),
                                       "\x7F"
                                       "ELF",
                                       4) == 0;
}

}  // namespace

bool ElfCutShort(const std::string& path) {
  const std::optional<Bytes> read = ReadWhole(path);
  if (!read || !IsElf(*read)) return false;
  const Bytes& file = *read;
  const bool wide = file.Unsigned(4, 1) == 2u;
  const unsigned word = wide ? 8 : 4;
  const auto headers = file.Unsigned(wide ? 32 : 28, word);
  const auto entrySize = file.Unsigned(wide ? 54 : 42, 2);
  const auto count = file.Unsigned(wide ? 56 : 44, 2);
  // Headers that are not all there the loader refuses itself.
  if (!headers || !entrySize || !count) return false;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::uint64_t header = *headers + i * *entrySize;
    if (file.Unsigned(header, 4) != 1u) continue;  // PT_LOAD
    const auto offset = file.Unsigned(header + (wide ? 8 : 4), word);
    const auto size = file.Unsigned(header + (wide ? 32 : 16), word);  // p_filesz
    if (offset && size && !file.Has(*offset, *size)) return true;
  }
  return false;
}

std::optional<FileVersion> ReadFileVersion(const std::string& path) {
  const std::optional<Bytes> read = ReadWhole(path);
  if (!read) return std::nullopt;
  const Bytes& file = *read;
  if (IsElf(file)) {
    if (auto version = ElfVersion(file)) return FileVersion{*version, "ELF note"};
  } else if (file.Has(0, 2) && std::memcmp(file.At(0), "MZ", 2) == 0) {
    if (auto version = PeVersion(file)) return FileVersion{*version, "version resource"};
  }
  return std::nullopt;
}

}  // namespace kwzhost
