// The version that a plug-in file carries, read from the file's bytes without loading it: the
// ELF note of a Linux plug-in, the version resource of a Windows DLL. Either format is read on
// every platform, so any kwzhost can name the version of any plug-in file.
#pragma once

#include <optional>
#include <string>

namespace kwzhost {

struct FileVersion {
  std::string version;  // "1.1.0", or "1.1.0+dev.g1a2b3c4d5e6f" between releases
  const char* source;   // "ELF note" or "version resource"
};

// None when the file cannot be read, is neither ELF nor PE, or carries no version record of
// ours. A damaged or hostile file gives none as well: every offset is checked against its size.
std::optional<FileVersion> ReadFileVersion(const std::string& path);

// True for an ELF file whose loadable segments reach past its end, as in a file cut short. The
// dynamic loader maps such a file whole, and the process dies of SIGBUS on its first touch of a
// page past the end, so it is refused before it is loaded.
bool ElfCutShort(const std::string& path);

}  // namespace kwzhost
