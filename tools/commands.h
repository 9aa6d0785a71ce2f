// The tool's commands. Each takes its own arguments (after the command word) and returns the
// process's exit status: 0 done, 1 error, 2 warning.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kwzhost {

using Arguments = std::vector<std::string>;

int RunInfo(const Arguments& args);
int RunGzip(const Arguments& args);
int RunGunzip(const Arguments& args);
int RunZlib(const Arguments& args);
int RunCrc32(const Arguments& args);
int RunAdler32(const Arguments& args);

// The zlib result codes the streaming classes leave in `Error`.
constexpr int kZOk = 0;
constexpr int kZStreamEnd = 1;
constexpr int kZNeedDict = 2;
constexpr int kZStreamError = -2;
constexpr int kZDataError = -3;
constexpr int kZMemError = -4;
constexpr int kZBufError = -5;
constexpr int kZVersionError = -6;

// The most input ZLibCompressKWZ and ZLibDecompressKWZ take in one SetInput.
constexpr std::size_t kStreamInputCapacity = 65536;

}  // namespace kwzhost
