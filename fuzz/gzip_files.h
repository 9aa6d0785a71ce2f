// A private folder for the gzip targets' files, made once per process and removed at its exit.
#pragma once

#include <string>

#include "tests/support/zlib_reference.h"

namespace kwzfuzz {

// The folder; every file a gzip target names lies inside it.
const std::string& ScratchFolder();
// Writes `bytes` to the file `name` in the scratch folder and returns its full path.
std::string WriteScratchFile(const std::string& name, const std::string& bytes);
// `data` as one gzip member, made by zlib's deflate at `level`.
using kwzsupport::GzipBytes;

}  // namespace kwzfuzz
