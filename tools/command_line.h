// The command line in gzip(1)'s manner: bundled short flags ("-kf9"), long flags ("--keep"),
// values ("-l 9", "-l9", "--level=9", "--level 9"), "--" ending the options, and "-" standing for
// standard input as an ordinary operand.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/reference_host.h"

namespace kwzhost {

// A command line the tool cannot run. Printed with a hint to --help; exit status 1.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionDefinition {
  char shortName;        // 0 when the option has only a long name
  const char* longName;  // nullptr when it has only a short one
  bool takesValue;
};

struct ParsedOption {
  OptionDefinition definition;  // a copy: the caller's table may be a temporary
  std::string value;
};

struct ParsedArguments {
  std::vector<ParsedOption> options;  // in command-line order
  std::vector<std::string> operands;

  bool Has(char shortName) const;
  bool Has(const char* longName) const;
  // The value of the last occurrence, as later options override earlier ones.
  std::optional<std::string> Value(const char* longName) const;
};

// Every command also takes --help and --plugin PATH; the caller's options come on top.
ParsedArguments ParseArguments(const std::vector<std::string>& args,
                               const std::vector<OptionDefinition>& known);

// An option's value read as a number, all of it; none when any of it is not part of the number.
std::optional<int> WholeInt(const std::string& text);
std::optional<double> WholeDouble(const std::string& text);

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
// no later warning lowers.
class ExitStatus {
 public:
  void Error(const std::string& message);
  void Warning(const std::string& message);
  void Note(const std::string& message);  // printed, status unchanged
  int code() const { return code_; }

 private:
  int code_ = 0;
};

// Runs `each(session, operand, status)` for every operand ("-" when there is none), where a
// Failure ends the work on that operand alone, then `finish(status)` when given. Returns the
// exit status: 1 when the host saw a contract violation.
int ForEachOperand(const ParsedArguments& parsed,
                   const std::function<void(Session&, const std::string&, ExitStatus&)>& each,
                   const std::function<void(ExitStatus&)>& finish = nullptr);

// Prints "kwzhost: <message>" on standard error.
void PrintMessage(const std::string& message);

}  // namespace kwzhost
