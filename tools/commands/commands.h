// The tool's commands. Each takes its own arguments (after the command word) and returns the
// process's exit status: 0 done, 1 error, 2 warning.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "contract/contract.h"

namespace kwzhost {

using Arguments = std::vector<std::string>;

int RunInfo(const Arguments& args);
int RunGzip(const Arguments& args);
int RunGunzip(const Arguments& args);
int RunZlib(const Arguments& args);
int RunCrc32(const Arguments& args);
int RunAdler32(const Arguments& args);

// zlib's codes as the streaming classes leave them in `Error`, and their input capacity, as the
// contract states them.
using kwzcontract::kZBufError;
using kwzcontract::kZDataError;
using kwzcontract::kZMemError;
using kwzcontract::kZNeedDict;
using kwzcontract::kZOk;
using kwzcontract::kZStreamEnd;
using kwzcontract::kZStreamError;
using kwzcontract::kZVersionError;
constexpr std::size_t kStreamInputCapacity = kwzcontract::kInputCapacity;

}  // namespace kwzhost
