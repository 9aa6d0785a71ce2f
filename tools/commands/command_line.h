// The command line in gzip(1)'s manner, read by getopt_long: bundled short flags ("-kf9"), long
// flags and any unambiguous start of them ("--keep", "--kee"), values ("-S x", "-Sx",
// "--suffix=x", "--suffix x"), options after operands, "--" ending the options, and "-" standing
// for standard input as an ordinary operand. Mistakes are worded as glibc words them, the same on
// every target.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "refhost/reference_host.h"

namespace kwzhost {

// A command line the tool cannot run. Printed with a hint to the --help of `command` (the
// tool's own without one); exit status 1.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& what, std::string command = {})
      : std::runtime_error(what), command_(std::move(command)) {}
  const std::string& command() const { return command_; }

 private:
  std::string command_;
};

struct OptionDefinition {
  char shortName;        // 0 when the option has only a long name
  const char* longName;  // nullptr when it has only a short one
  bool takesValue;
};

struct ParsedOption {
  OptionDefinition definition;  // a copy: the caller's table may be a temporary
  std::string value;
  std::string spelling;  // "-k", or the long name in full ("--keep") when that was given
};

struct ParsedArguments {
  std::vector<ParsedOption> options;  // in command-line order
  std::vector<std::string> operands;
  bool endedByDashes = false;  // a "--" ended the options

  bool Has(char shortName) const;
  bool Has(const char* longName) const;
  // The value of the last occurrence, as later options override earlier ones.
  std::optional<std::string> Value(const char* longName) const;
};

// Reads `args` as the options `known` (in that order, which is the order an ambiguous start lists
// them in) and operands. Every command also takes -h/--help and --plugin PATH, after the caller's
// options unless `known` has them. A mistake throws UsageError for `command`. With
// `stopAtOperand` the options end at the first operand, which with all that follows it is left
// to the command it names.
ParsedArguments ParseArguments(const std::string& command, const std::vector<std::string>& args,
                               const std::vector<OptionDefinition>& known,
                               bool stopAtOperand = false);

// An option's value read as a number, all of it; none when any of it is not part of the number.
std::optional<int> WholeInt(const std::string& text);
std::optional<double> WholeDouble(const std::string& text);

// How kwzhost was started (argv[0]): where the plug-in is looked for when the system cannot tell
// where the running program is.
void SetProgramName(const char* argv0);
// The plug-in a command uses unless --plugin names one: $KWZ_PLUGIN, else the one beside kwzhost.
std::string DefaultPluginPath();

// What every command shares: where the plug-in is, and the one host that loads it.
class Session {
 public:
  explicit Session(const ParsedArguments& args, refhost::Options options = {});
  // Loads the plug-in on first use. Throws Failure when it cannot be loaded.
  refhost::Host& host();
  const std::string& pluginPath() const { return pluginPath_; }
  // Contract violations the host saw, printed one per line; true when there were any.
  bool ReportHostErrors() const;

 private:
  std::string pluginPath_;
  refhost::Options options_;
  std::unique_ptr<refhost::Host> host_;
};

// The zlib version that the loaded plug-in answers with, through the shared `Version` property of
// the first class that has it; none when no class has it.
std::optional<std::string> ZlibVersion(refhost::Host& host);

// The exit status of a command over many files: 0, 2 after a warning, 1 after an error, which
// no later warning lowers. Quiet, as gzip(1)'s -q, warnings and notes are not printed; a warning
// still sets the status.
class ExitStatus {
 public:
  void Error(const std::string& message);
  // `evenQuiet`: printed all the same, as gzip(1) tells of an output it did not overwrite.
  void Warning(const std::string& message, bool evenQuiet = false);
  void Note(const std::string& message);  // printed, status unchanged
  // A warning that is not printed: the status as Warning leaves it.
  void Warn() {
    if (code_ == 0) code_ = 2;
  }
  int code() const { return code_; }
  void SetQuiet(bool quiet) { quiet_ = quiet; }

 private:
  int code_ = 0;
  bool quiet_ = false;
};

// Runs `each(session, operand, status)` for every operand ("-" when there is none), where a
// Failure ends the work on that operand alone, then `finish(status)` when given. Returns the
// exit status: 1 when the host saw a contract violation.
int ForEachOperand(const ParsedArguments& parsed,
                   const std::function<void(Session&, const std::string&, ExitStatus&)>& each,
                   const std::function<void(ExitStatus&)>& finish = nullptr);

// Prints "kwzhost: <message>" on standard error, on a line of its own: a line that StartLine
// began is ended first.
void PrintMessage(const std::string& message);
// Begins a line on standard error that FinishLine ends, as gzip(1)'s -v prints a file's name before
// its work and the outcome after it; a message between the two ends it early.
void StartLine(const std::string& text);
// Ends the line with `text`; prints `text` alone on a new line when a message ended it.
void FinishLine(const std::string& text);

}  // namespace kwzhost
