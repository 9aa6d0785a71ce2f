#include "tools/commands/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "tools/commands/file_version.h"
#include "tools/system/files.h"

namespace kwzhost {

namespace {

// std::sto* stop at the first character that is not part of the number and throw where there is
// none; a value of "9x" is as wrong as "x".
template <typename Number, typename Parse>
std::optional<Number> Whole(const std::string& text, Parse parse) {
  std::size_t used = 0;
  Number value{};
  try {
    value = parse(text, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (used != text.size()) return std::nullopt;
  return value;
}

const OptionDefinition kCommonOptions[] = {
    {'h', "help", false},
    {0, "plugin", true},
};

// getopt_long's code for row `row`: the short letter, or past every letter for a long name alone.
int CodeOf(const OptionDefinition& definition, std::size_t row) {
  return definition.shortName != 0 ? static_cast<unsigned char>(definition.shortName)
                                   : 256 + static_cast<int>(row);
}

bool StartsWith(const std::string& text, const char* start) {
  return text.compare(0, std::strlen(start), start) == 0;
}

// The rows whose long name `typed` ("--name" or "--name=value") names: the one it spells out,
// or every one it starts.
std::vector<std::size_t> LongMatches(const std::vector<OptionDefinition>& table,
                                     const std::string& typed) {
  const std::string name = typed.substr(
      2, typed.find('=') == std::string::npos ? std::string::npos : typed.find('=') - 2);
  std::vector<std::size_t> matches;
  for (std::size_t row = 0; row < table.size(); ++row) {
    const char* longName = table[row].longName;
    if (longName == nullptr) continue;
    if (name == longName) return {row};
    if (StartsWith(longName, name.c_str())) matches.push_back(row);
  }
  return matches;
}

// The long name that `typed` stands for, for a message: the first it starts.
std::string LongNameOf(const std::vector<OptionDefinition>& table, const std::string& typed) {
  const std::vector<std::size_t> matches = LongMatches(table, typed);
  return matches.empty() ? typed : std::string("--") + table[matches.front()].longName;
}

const OptionDefinition* RowOfCode(const std::vector<OptionDefinition>& table, int code) {
  for (std::size_t row = 0; row < table.size(); ++row) {
    if (CodeOf(table[row], row) == code) return &table[row];
  }
  return nullptr;
}

// What was wrong, as glibc's getopt says it; the implementations differ in their own wording
// and in which of '?' and ':' they return, but agree on optopt and on the element they stop
// after. `element` is the last one getopt read, `last` the command line's last.
std::string DescribeMistake(const std::vector<OptionDefinition>& table, int optionCode,
                            const std::string& element, const std::string& last) {
  const OptionDefinition* row = optionCode != 0 ? RowOfCode(table, optionCode) : nullptr;
  if (optionCode == 0) {
    const std::vector<std::size_t> matches = LongMatches(table, element);
    if (matches.empty()) return "unrecognized option '" + element + "'";
    std::string text = "option '" + element + "' is ambiguous; possibilities:";
    for (const std::size_t match : matches)
      text += std::string(" '--") + table[match].longName + "'";
    return text;
  }
  if (row != nullptr && !row->takesValue) {
    return "option '" + LongNameOf(table, element) + "' doesn't allow an argument";
  }
  if (row != nullptr) {
    if (StartsWith(last, "--"))
      return "option '" + LongNameOf(table, last) + "' requires an argument";
    return std::string("option requires an argument -- '") + row->shortName + "'";
  }
  return std::string("invalid option -- '") + static_cast<char>(optionCode) + "'";
}

// The host's "cannot load PATH: why", where the system's `why` often names PATH again, as
// "PATH: cannot load: why" with the path said once.
std::string LoadFailure(const std::string& path, const std::string& text) {
  const std::string lead = "cannot load " + path;
  if (text.compare(0, lead.size(), lead) != 0) return text;
  std::string why = text.substr(lead.size());
  if (why.compare(0, 2, ": ") == 0) why.erase(0, 2);
  if (why.compare(0, path.size() + 2, path + ": ") == 0) why.erase(0, path.size() + 2);
  return why.empty() ? path + ": cannot load" : path + ": cannot load: " + why;
}

// The plug-in's file name on this target, from the build.
constexpr const char* kPluginFileName = KWZ_PLUGIN_FILE;

}  // namespace

bool ParsedArguments::Has(char shortName) const {
  for (const ParsedOption& o : options) {
    if (o.definition.shortName == shortName) return true;
  }
  return false;
}

bool ParsedArguments::Has(const char* longName) const { return Value(longName).has_value(); }

std::optional<std::string> ParsedArguments::Value(const char* longName) const {
  std::optional<std::string> value;
  for (const ParsedOption& o : options) {
    if (o.definition.longName != nullptr && std::string(o.definition.longName) == longName)
      value = o.value;
  }
  return value;
}

ParsedArguments ParseArguments(const std::string& command, const std::vector<std::string>& args,
                               const std::vector<OptionDefinition>& known, bool stopAtOperand) {
  std::vector<OptionDefinition> table = known;
  for (const OptionDefinition& common : kCommonOptions) {
    const bool listed = std::any_of(table.begin(), table.end(), [&](const OptionDefinition& d) {
      return d.longName != nullptr && std::strcmp(d.longName, common.longName) == 0;
    });
    if (!listed) table.push_back(common);
  }
  // A leading ':' keeps getopt quiet about mistakes, which are worded here alike everywhere.
  std::string letters = stopAtOperand ? "+:" : ":";
  std::vector<option> longOptions;
  std::vector<std::size_t> longRows;
  for (std::size_t row = 0; row < table.size(); ++row) {
    const OptionDefinition& d = table[row];
    if (d.shortName != 0 && letters.find(d.shortName) == std::string::npos) {
      letters += d.shortName;
      if (d.takesValue) letters += ':';
    }
    if (d.longName != nullptr) {
      longOptions.push_back(
          {d.longName, d.takesValue ? required_argument : no_argument, nullptr, CodeOf(d, row)});
      longRows.push_back(row);
    }
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});

  std::vector<std::string> words = args;
  words.insert(words.begin(), "kwzhost");
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  ParsedArguments out;
  opterr = 0;
  optind = 0;  // a fresh start, in glibc and in the BSD code that MinGW-w64 carries
  while (true) {
    int longIndex = -1;
    const int code =
        getopt_long(argc, argv.data(), letters.c_str(), longOptions.data(), &longIndex);
    if (code == -1) break;
    if (code == '?' || code == ':') {
      const std::string element =
          optind >= 1 && optind <= argc ? argv[static_cast<std::size_t>(optind - 1)] : "";
      throw UsageError(DescribeMistake(table, optopt, element, words.back()), command);
    }
    const OptionDefinition* row = longIndex >= 0
                                      ? &table[longRows[static_cast<std::size_t>(longIndex)]]
                                      : RowOfCode(table, code);
    if (row == nullptr) throw UsageError("invalid option", command);
    const std::string spelling = longIndex >= 0 ? std::string("--") + row->longName
                                                : std::string("-") + static_cast<char>(code);
    out.options.push_back({*row, row->takesValue && optarg != nullptr ? optarg : "", spelling});
  }
  out.endedByDashes =
      optind >= 2 && std::strcmp(argv[static_cast<std::size_t>(optind - 1)], "--") == 0;
  for (int at = optind; at < argc; ++at)
    out.operands.emplace_back(argv[static_cast<std::size_t>(at)]);
  return out;
}

std::optional<int> WholeInt(const std::string& text) {
  return Whole<int>(text,
                    [](const std::string& t, std::size_t* used) { return std::stoi(t, used); });
}

std::optional<double> WholeDouble(const std::string& text) {
  return Whole<double>(text,
                       [](const std::string& t, std::size_t* used) { return std::stod(t, used); });
}

namespace {
const char* gProgramName = nullptr;  // argv[0], where nothing better tells where kwzhost is
}  // namespace

void SetProgramName(const char* argv0) { gProgramName = argv0; }

std::string DefaultPluginPath() {
  if (const char* path = std::getenv("KWZ_PLUGIN"); path != nullptr && *path != '\0') return path;
  const std::string program = platform::ProgramPath(gProgramName);
  if (program.empty()) return kPluginFileName;
  return (std::filesystem::path(program).parent_path() / kPluginFileName).string();
}

Session::Session(const ParsedArguments& args, refhost::Options options)
    : options_(std::move(options)) {
  if (auto path = args.Value("plugin")) {
    pluginPath_ = *path;
  } else {
    pluginPath_ = DefaultPluginPath();
  }
}

refhost::Host& Session::host() {
  if (!host_) {
    // The system's reason first: a missing file and a folder are told apart, and a folder on
    // the way that may not be searched is said as the system says it.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(pluginPath_, error);
    if (!error && std::filesystem::is_directory(status)) {
      error = std::make_error_code(std::errc::is_a_directory);
    }
    if (error == std::errc::permission_denied) throw Failure(pluginPath_ + ": " + error.message());
    if (error || !std::filesystem::is_regular_file(status)) {
      const std::string reason = error ? error.message() : "not a regular file";
      throw Failure(pluginPath_ + ": no plug-in there: " + reason +
                    " (give --plugin PATH or set KWZ_PLUGIN)");
    }
    if (ElfCutShort(pluginPath_)) {
      throw Failure(pluginPath_ + ": not a whole plug-in: the file ends inside its own code");
    }
    try {
      host_ = std::make_unique<refhost::Host>(pluginPath_, options_);
    } catch (const refhost::HostError& e) {
      throw Failure(LoadFailure(pluginPath_, e.what()));
    } catch (const std::filesystem::filesystem_error& e) {
      throw Failure(pluginPath_ + ": cannot load: " + e.code().message());
    }
  }
  return *host_;
}

bool Session::ReportHostErrors() const {
  if (!host_) return false;
  for (const std::string& error : host_->Errors()) PrintMessage("host: " + error);
  return !host_->Errors().empty();
}

std::optional<std::string> ZlibVersion(refhost::Host& host) {
  for (const refhost::ClassInfo& c : host.Classes()) {
    const refhost::PropertyInfo* p = c.FindProperty("Version");
    if (p == nullptr || p->type != refhost::ValueType::kString) continue;
    refhost::ObjectRef object = host.NewObject(c.name);
    return object.Get<refhost::StringRef>("Version").Bytes();
  }
  return std::nullopt;
}

void ExitStatus::Error(const std::string& message) {
  PrintMessage(message);
  code_ = 1;
}

void ExitStatus::Warning(const std::string& message, bool evenQuiet) {
  if (!quiet_ || evenQuiet) PrintMessage(message);
  Warn();
}

void ExitStatus::Note(const std::string& message) {
  if (!quiet_) PrintMessage(message);
}

int ForEachOperand(const ParsedArguments& parsed,
                   const std::function<void(Session&, const std::string&, ExitStatus&)>& each,
                   const std::function<void(ExitStatus&)>& finish) {
  std::vector<std::string> operands = parsed.operands;
  if (operands.empty()) operands.push_back("-");
  Session session(parsed);
  ExitStatus status;
  for (const std::string& operand : operands) {
    try {
      each(session, operand, status);
    } catch (const Failure& failure) {
      status.Error(failure.what());
    }
  }
  if (finish) finish(status);
  return session.ReportHostErrors() ? 1 : status.code();
}

namespace {
bool gLineOpen = false;  // StartLine began a line that nothing has ended yet
}  // namespace

void PrintMessage(const std::string& message) {
  if (gLineOpen) std::fputc('\n', stderr);
  gLineOpen = false;
  std::fprintf(stderr, "kwzhost: %s\n", message.c_str());
}

void StartLine(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  gLineOpen = true;
}

void FinishLine(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  gLineOpen = false;
}

}  // namespace kwzhost
