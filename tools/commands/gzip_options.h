// gzip(1)'s options as kwzhost gzip and gunzip take them: gzip 1.12's table, long names in its
// order (an ambiguous start lists them so), its meanings, and the GZIP environment variable, of
// which only the options gzip 1.12 still takes there count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kwzhost {

enum class GzipMode : std::uint8_t { kCompress, kDecompress, kTest, kList };

// What to do instead of the work: the help, the version or the license, printed and done.
enum class GzipAction : std::uint8_t { kRun, kHelp, kVersion, kLicense };

struct GzipOptions {
  GzipAction action = GzipAction::kRun;
  GzipMode mode = GzipMode::kCompress;
  int level = 6;  // gzip(1)'s default
  bool keep = false;
  bool force = false;
  bool toStdout = false;
  bool quiet = false;
  int verbose = 0;
  bool recursive = false;
  // -N: the name and time stored in the header name the output (decompression) and the listing;
  // -m keeps the time out of it.
  bool storedName = false;
  bool storedTime = false;
  std::string suffix;  // -S; empty when not given
  bool synchronous = false;
  bool presumeInputTerminal = false;  // gzip(1)'s own test hook, ---presume-input-tty
  std::vector<std::string> operands;
  std::vector<std::string> pluginOptions;  // --plugin, handed on as "--plugin=PATH"
  // Said once the options are read, unless quiet: options kwzhost takes but cannot honour.
  std::vector<std::string> notices;
};

// Reads the command line `args` of `command` ("gzip" or "gunzip", which decompresses), after
// `environment`, the value of GZIP when it is set. Throws UsageError, or Failure for a suffix gzip
// refuses. Prints gzip(1)'s warning that GZIP is obsolescent once it has been read, unless its
// own options made the run quiet.
GzipOptions ReadGzipOptions(const std::string& command, const std::vector<std::string>& args,
                            const std::optional<std::string>& environment);

}  // namespace kwzhost
