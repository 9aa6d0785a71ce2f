/*
 * Turns the words of the GZIP environment variable and then of the command line into one
 * GzipOptions. Both go through the same table and the same Apply, environment first, so a later
 * setting replaces an earlier one: GZIP=-9 followed by -1 on the command line gives level 1. The
 * choice of mode is held apart in three flags until everything is read, because it follows a fixed
 * precedence and not the order of the options. Bad usage is thrown, while notices are only
 * collected for the caller to print.
 */
#include "tools/commands/gzip_options.h"

#include <cstring>

#include "tools/commands/command_line.h"
#include "tools/system/files.h"

namespace kwzhost {

namespace {

// gzip 1.12's table, its long names in its order, then the letters it takes without a long name.
// kwzhost's --plugin comes after them all.
const std::vector<OptionDefinition> kGzipOptions = {
    {'a', "ascii", false},
    {'c', "to-stdout", false},
    {'c', "stdout", false},
    {'d', "decompress", false},
    {'d', "uncompress", false},
    {'f', "force", false},
    {'h', "help", false},
    {'k', "keep", false},
    {'l', "list", false},
    {'L', "license", false},
    {'n', "no-name", false},
    {'N', "name", false},
    {0, "-presume-input-tty", false},
    {'q', "quiet", false},
    {'q', "silent", false},
    {0, "synchronous", false},
    {'r', "recursive", false},
    {'S', "suffix", true},
    {'t', "test", false},
    {'v', "verbose", false},
    {'V', "version", false},
    {'1', "fast", false},
    {'9', "best", false},
    {'Z', "lzw", false},
    {'b', "bits", true},
    {0, "rsyncable", false},
    {0, "plugin", true},
    {'2', nullptr, false},
    {'3', nullptr, false},
    {'4', nullptr, false},
    {'5', nullptr, false},
    {'6', nullptr, false},
    {'7', nullptr, false},
    {'8', nullptr, false},
    {'H', nullptr, false},
    {'m', nullptr, false},
    {'M', nullptr, false},
};

// gzip(1) keeps a suffix to this many bytes.
constexpr std::size_t kLongestSuffix = 30;

// The null test has to come first: -2 to -8, -H, -m and -M have no long name in the table, and
// strcmp must not be given a null pointer.
bool IsLong(const ParsedOption& o, const char* name) {
  return o.definition.longName != nullptr && std::strcmp(o.definition.longName, name) == 0;
}

// The options that gzip 1.12 still takes from GZIP: those that change how well or how
// talkatively it works, never what it does to which files.
bool AllowedInEnvironment(const ParsedOption& o) {
  // The letter covers the long spellings too, since --fast, --best and --silent share their table
  // letters with -1, -9 and -q. --rsyncable has letter 0 and can be told only by its name.
  const char c = o.definition.shortName;
  return (c >= '1' && c <= '9') || c == 'n' || c == 'N' || c == 'q' || c == 'v' ||
         IsLong(o, "rsyncable");
}

// Applies one option; false when it ends the reading (help, version, license).
bool Apply(const ParsedOption& o, const std::string& command, GzipOptions& out, bool& decompress,
           bool& test, bool& list) {
  // The options tested by name here all have letter 0 in the table, so the switch below lets them
  // fall through its default without effect.
  if (IsLong(o, "-presume-input-tty")) {
    out.presumeInputTerminal = true;
  } else if (IsLong(o, "synchronous")) {
    out.synchronous = true;
  } else if (IsLong(o, "rsyncable")) {
    out.notices.emplace_back("--rsyncable ignored: the plug-in's zlib has no rsyncable mode");
  } else if (IsLong(o, "plugin")) {
    // Rebuilt as a single word, because the caller parses pluginOptions again to open its session.
    out.pluginOptions.push_back("--plugin=" + o.value);
  }
  switch (o.definition.shortName) {
    case 'a':
      out.notices.emplace_back("option --ascii ignored on this system");
      break;
    case 'b':
      // The bits of LZW, which gzip no longer writes: checked as gzip checks it, then unused.
      if (!WholeInt(o.value)) throw UsageError("-b operand is not an integer", command);
      break;
    case 'c':
      out.toStdout = true;
      break;
    case 'd':
      decompress = true;
      break;
    case 'f':
      out.force = true;
      break;
    case 'h':
    case 'H':
      out.action = GzipAction::kHelp;
      return false;
    case 'k':
      out.keep = true;
      break;
    case 'l':
      list = true;
      break;
    case 'L':
      out.action = GzipAction::kLicense;
      return false;
    case 'V':
      out.action = GzipAction::kVersion;
      return false;
    case 'n':
      out.storedName = false;
      out.storedTime = false;
      break;
    case 'N':
      out.storedName = true;
      out.storedTime = true;
      break;
    case 'm':
      out.storedTime = false;
      break;
    case 'M':
      out.storedTime = true;
      break;
    case 'q':
      out.quiet = true;
      // -q and -v undo each other, so the last one wins: -v -v -q leaves verbose at 0, while -q -v
      // leaves it at 1 and quiet off.
      out.verbose = 0;
      break;
    case 'v':
      ++out.verbose;
      out.quiet = false;
      break;
    case 'r':
      out.recursive = true;
      break;
    case 'S':
      out.suffix = o.value;
      break;
    case 't':
      test = true;
      break;
    case 'Z':
      throw UsageError("-Z not supported in this version", command);
    default:
      if (o.definition.shortName >= '1' && o.definition.shortName <= '9') {
        out.level = o.definition.shortName - '0';
      }
      break;
  }
  return true;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  // For " -9  -v" the words start at 1 and 5. The last has no blank after it, so `at` becomes
  // npos, and a search from npos finds nothing, which ends the loop. Quotes have no special
  // meaning here.
  while ((at = text.find_first_not_of(" \t\n\r", at)) != std::string::npos) {
    const std::size_t end = text.find_first_of(" \t\n\r", at);
    words.push_back(text.substr(at, end == std::string::npos ? end : end - at));
    at = end;
  }
  return words;
}

}  // namespace

GzipOptions ReadGzipOptions(const std::string& command, const std::vector<std::string>& args,
                            const std::optional<std::string>& environment) {
  GzipOptions out;
  bool decompress = command == "gunzip";
  bool test = false;
  bool list = false;
  const std::vector<std::string> words =
      environment ? Words(*environment) : std::vector<std::string>{};
  // A GZIP that is unset, empty or all blanks gives no words, and so no warning either.
  if (!words.empty()) {
    const ParsedArguments fromEnvironment = ParseArguments(command, words, kGzipOptions);
    for (const ParsedOption& o : fromEnvironment.options) {
      if (!AllowedInEnvironment(o)) {
        throw UsageError(o.spelling + ": option not valid in GZIP environment variable", command);
      }
      // The result can be ignored: the options that make Apply return false were refused just
      // above.
      Apply(o, command, out, decompress, test, list);
    }
    if (fromEnvironment.endedByDashes) {
      throw UsageError("--: option not valid in GZIP environment variable", command);
    }
    if (!fromEnvironment.operands.empty()) {
      throw UsageError(
          fromEnvironment.operands.front() + ": non-option in GZIP environment variable", command);
    }
    // The command line is not read yet, so only a -q inside GZIP silences this warning.
    if (!out.quiet) {
      PrintMessage("warning: GZIP environment variable is deprecated; use an alias or script");
    }
  }
  const ParsedArguments parsed = ParseArguments(command, args, kGzipOptions);
  for (const ParsedOption& o : parsed.options) {
    // Help, version and license return before the suffix check, with mode and operands not filled
    // in; the caller must look at action first.
    if (!Apply(o, command, out, decompress, test, list)) return out;
  }
  // Checked only when -S was given, since an empty suffix otherwise means the default. Only the
  // last -S counts; 30 bytes pass, 31 do not.
  if (parsed.Has('S') && (out.suffix.empty() || out.suffix.size() > kLongestSuffix)) {
    throw Failure("invalid suffix '" + out.suffix + "'");
  }
  // List beats test, and test beats decompress, in whatever order they came: -t -l lists. No
  // option clears decompress, so gunzip never ends up compressing.
  out.mode = list         ? GzipMode::kList
             : test       ? GzipMode::kTest
             : decompress ? GzipMode::kDecompress
                          : GzipMode::kCompress;
  out.operands = parsed.operands;
  return out;
}

}  // namespace kwzhost
