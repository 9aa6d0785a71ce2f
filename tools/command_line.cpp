/*
 * Splits a command's words into options and operands, then runs the command's work over each
 * operand with one shared plug-in host. ParseArguments looks an option up in the common table,
 * then in the caller's, and throws UsageError for one it cannot place. ForEachOperand builds one
 * Session and one ExitStatus from the parsed result, hands both to the callback for each operand,
 * and returns the resulting exit status. The host is built at the first host() call, so work that
 * never asks for it never loads the plug-in.
 */
#include "tools/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#include "tools/file_version.h"
#include "tools/files.h"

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
    // Reached for empty text, for text with no number at its start, and for a number the type
    // cannot hold, such as 99999999999 for a 32-bit int.
    return std::nullopt;
  }
  // Leading blanks count as used, so " 9" passes while "9 " is refused.
  if (used != text.size()) return std::nullopt;
  return value;
}

// Searched before the caller's table, so a caller's row with the same name or letter is never
// reached.
const OptionDefinition kCommonOptions[] = {
    {'h', "help", false},
    {0, "plugin", true},
};

// The result may point into `known`, so it must not outlive the caller's table; ParsedOption keeps
// a copy for that reason.
const OptionDefinition* FindLong(const std::vector<OptionDefinition>& known,
                                 const std::string& name) {
  for (const OptionDefinition& s : kCommonOptions) {
    if (s.longName != nullptr && name == s.longName) return &s;
  }
  for (const OptionDefinition& s : known) {
    if (s.longName != nullptr && name == s.longName) return &s;
  }
  return nullptr;
}

const OptionDefinition* FindShort(const std::vector<OptionDefinition>& known, char name) {
  for (const OptionDefinition& s : kCommonOptions) {
    if (s.shortName != 0 && name == s.shortName) return &s;
  }
  for (const OptionDefinition& s : known) {
    if (s.shortName != 0 && name == s.shortName) return &s;
  }
  return nullptr;
}

// The plug-in's file name on this target, from the build.
constexpr const char* kPluginFileName = KWZ_PLUGIN_FILE;

}  // namespace

// Compares the letter in the option's definition, not what was typed, so Has('h') is also true
// after --help.
bool ParsedArguments::Has(char shortName) const {
  for (const ParsedOption& o : options) {
    if (o.definition.shortName == shortName) return true;
  }
  return false;
}

bool ParsedArguments::Has(const char* longName) const { return Value(longName).has_value(); }

// An option given without a value yields an empty string, not nullopt; Has(longName) relies on
// this to see plain flags.
std::optional<std::string> ParsedArguments::Value(const char* longName) const {
  std::optional<std::string> value;
  for (const ParsedOption& o : options) {
    if (o.definition.longName != nullptr && std::string(o.definition.longName) == longName)
      value = o.value;
  }
  return value;
}

ParsedArguments ParseArguments(const std::vector<std::string>& args,
                               const std::vector<OptionDefinition>& known) {
  ParsedArguments out;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty word counts as an operand too. Operands do not end the options: in "a -k b", -k is
    // still read as a flag.
    if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
      out.operands.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg[1] == '-') {
      const std::size_t equals = arg.find('=');
      // In "--level=9" the '=' is at 7, so the name is the 5 characters from index 2. Without '=',
      // npos takes the rest of the word.
      const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
      const OptionDefinition* definition = FindLong(known, name);
      if (definition == nullptr) throw UsageError("unknown option --" + name);
      ParsedOption option{*definition, {}};
      if (definition->takesValue) {
        if (equals != std::string::npos) {
          // "--level=" gives an empty value here; the next word is not used in its place.
          option.value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
          // The next word is taken as it stands, even if it begins with '-' or is "--". Advancing
          // i keeps the loop from reading it again as an argument.
          option.value = args[++i];
        } else {
          throw UsageError("option --" + name + " needs a value");
        }
      } else if (equals != std::string::npos) {
        throw UsageError("option --" + name + " takes no value");
      }
      out.options.push_back(option);
    } else {
      for (std::size_t at = 1; at < arg.size(); ++at) {
        const OptionDefinition* definition = FindShort(known, arg[at]);
        if (definition == nullptr) throw UsageError(std::string("unknown option -") + arg[at]);
        ParsedOption option{*definition, {}};
        if (definition->takesValue) {
          if (at + 1 < arg.size()) {
            // The rest of the bundle is the value: if l takes one, "-kl9" gives k, then l with
            // "9".
            option.value = arg.substr(at + 1);
          } else if (i + 1 < args.size()) {
            option.value = args[++i];
          } else {
            throw UsageError(std::string("option -") + arg[at] + " needs a value");
          }
          out.options.push_back(option);
          // The remaining characters belong to the value; reading on would look them up as flags.
          break;
        }
        out.options.push_back(option);
      }
    }
  }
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

// Only settles the path; whether a plug-in is there is checked in host().
Session::Session(const ParsedArguments& args, refhost::Options options)
    : options_(std::move(options)) {
  if (auto path = args.Value("plugin")) {
    pluginPath_ = *path;
  } else {
    pluginPath_ = refhost::DefaultPluginPath(kPluginFileName);
  }
}

refhost::Host& Session::host() {
  if (!host_) {
    // The system's reason first: a missing file and a folder are told apart.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(pluginPath_, error);
    if (!error && std::filesystem::is_directory(status)) {
      // Turned into an error so that the message below carries the system's words for a folder
      // instead of "not a regular file".
      error = std::make_error_code(std::errc::is_a_directory);
    }
    if (error || !std::filesystem::is_regular_file(status)) {
      const std::string reason = error ? error.message() : "not a regular file";
      throw Failure(pluginPath_ + ": no plug-in there: " + reason +
                    " (give --plugin PATH or set KWZ_PLUGIN)");
    }
    // Checked before the load, so a file cut short gets this message and never reaches the Host
    // constructor.
    if (ElfCutShort(pluginPath_)) {
      throw Failure(pluginPath_ + ": not a whole plug-in: the file ends inside its own code");
    }
    try {
      // host_ is set only when construction succeeds, so after a Failure the next call runs the
      // checks and the load again.
      host_ = std::make_unique<refhost::Host>(pluginPath_, options_);
    } catch (const refhost::HostError& e) {
      throw Failure(e.what());
    } catch (const std::filesystem::filesystem_error& e) {
      throw Failure(pluginPath_ + ": cannot load: " + e.code().message());
    }
  }
  return *host_;
}

bool Session::ReportHostErrors() const {
  // Without a loaded host there is nothing to report, and asking must not load one.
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

void ExitStatus::Warning(const std::string& message) {
  PrintMessage(message);
  // Only 0 is raised to 2: a warning after an error leaves 1, while an error after a warning turns
  // 2 into 1.
  if (code_ == 0) code_ = 2;
}

void ExitStatus::Note(const std::string& message) { PrintMessage(message); }

int ForEachOperand(const ParsedArguments& parsed,
                   const std::function<void(Session&, const std::string&, ExitStatus&)>& each,
                   const std::function<void(ExitStatus&)>& finish) {
  std::vector<std::string> operands = parsed.operands;
  if (operands.empty()) operands.push_back("-");
  // One session for all operands, so a plug-in that loaded for the first serves the rest.
  Session session(parsed);
  ExitStatus status;
  for (const std::string& operand : operands) {
    try {
      each(session, operand, status);
    } catch (const Failure& failure) {
      status.Error(failure.what());
    }
  }
  // Runs before the status is read, so an Error it records still counts. It is outside the try: a
  // Failure thrown here leaves the function.
  if (finish) finish(status);
  return session.ReportHostErrors() ? 1 : status.code();
}

void PrintMessage(const std::string& message) {
  std::fprintf(stderr, "kwzhost: %s\n", message.c_str());
}

}  // namespace kwzhost
