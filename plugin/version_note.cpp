// The release's version as an ELF note of the Linux plug-in file, the counterpart of the DLL's
// version resource: tools read it from the file without loading it (`readelf -n` shows it as
// owner "KWZZipPlugin", type 1), so an installed plug-in names its version even where no host can
// load it. The note lies in an allocated section of its own, which stripping keeps.
#include <cstdint>

#include "kwz_version.h"

namespace {

constexpr std::uint32_t kVersionNoteType = 1;

// An ELF note: the sizes and type, then the owner's name and the text, each zero-terminated and
// padded to four bytes.
constexpr std::uint32_t Padded(std::uint32_t size) { return (size + 3) / 4 * 4; }

struct VersionNote {
  std::uint32_t nameSize;
  std::uint32_t descriptionSize;
  std::uint32_t type;
  char name[Padded(sizeof(KWZ_PRODUCT_NAME))];
  char description[Padded(sizeof(KWZ_VERSION))];
};

[[gnu::used, gnu::section(".note.kwz.version"), gnu::aligned(4)]] const VersionNote kVersionNote = {
    sizeof(KWZ_PRODUCT_NAME), sizeof(KWZ_VERSION), kVersionNoteType, KWZ_PRODUCT_NAME, KWZ_VERSION};

}  // namespace
