// The tool's commands. Each takes its own arguments (after the command word) and returns the
// process's exit status: 0 done, 1 error, 2 warning.
#pragma once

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
constexpr int kZBufError = -5;

}  // namespace kwzhost
