// The version that a plug-in file carries, read from the file's bytes without loading it: the
// ELF note of a Linux plug-in, the version resource of a Windows DLL. Either format is read on
// every platform, so any kwzhost can name the version of any plug-in file.
#pragma once

#include <optional>
#include <string>

namespace kwzhost {

struct FileVersion {
  std::string version;  // "1.0.0"
  const char* source;   // "ELF note" or "version resource"
};

// None when the file cannot be read, is neither ELF nor PE, or carries no version record of
// ours. A damaged or hostile file gives none as well: every offset is checked against its size.
std::optional<FileVersion> ReadFileVersion(const std::string& path);

}  // namespace kwzhost
