// kwzhost's command line in gzip(1)'s manner, and the exit status over many operands.
#include "tools/commands/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using kwzhost::OptionDefinition;
using kwzhost::ParseArguments;

// The cases below also read --plugin and -h, which ParseArguments accepts without their being
// listed here.
const std::vector<OptionDefinition> kKnown = {
    {'k', "keep", false}, {'f', "force", false}, {'9', "best", false}, {'l', "level", true}};

// The options as "k", "l=9", ... in order, then "|" and the operands.
std::string Summary(const kwzhost::ParsedArguments& parsed) {
  std::string out;
  for (const kwzhost::ParsedOption& o : parsed.options) {
    // A short name of 0 marks an option that has only a long one, such as plugin, which is then
    // written in full.
    out += o.definition.shortName != 0 ? std::string(1, o.definition.shortName)
                                       : std::string(o.definition.longName);
    // Written even when the value is empty, so "--level=" shows as "l=" and differs from an option
    // that takes none.
    if (o.definition.takesValue) out += "=" + o.value;
    out += " ";
  }
  out += "|";
  for (const std::string& operand : parsed.operands) out += " " + operand;
  return out;
}

TEST(CommandLine, OptionsAndOperandsAreReadAsGzipReadsThem) {
  struct Case {
    std::vector<std::string> args;
    const char* summary;
  };
  // In a cluster, an option that takes a value claims the rest: "-kl9" is k, then l with 9. A lone
  // "-" is an operand, options are still found after operands, and "--" turns everything behind it
  // into operands. A long name may be shortened while it fits just one option, as "--be" fits
  // best.
  const Case cases[] = {
      {{"-kf9", "x"}, "k f 9 | x"},
      {{"-l", "9", "a"}, "l=9 | a"},
      {{"-l9"}, "l=9 |"},
      {{"-kl9"}, "k l=9 |"},
      {{"--level=9"}, "l=9 |"},
      {{"--level", "9"}, "l=9 |"},
      {{"--level="}, "l= |"},
      {{"--keep", "--best", "b"}, "k 9 | b"},
      {{"-", "-k"}, "k | -"},
      {{"--", "-k", "--keep"}, "| -k --keep"},
      {{"a", "-f", "b"}, "f | a b"},
      {{"--plugin", "p.so", "-h"}, "plugin=p.so h |"},
      {{"--kee", "--lev", "3"}, "k l=3 |"},
      {{"--be"}, "9 |"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Summary(ParseArguments("test", c.args, kKnown)), c.summary);
  }
}

TEST(CommandLine, TheLastValueCounts) {
  // The short and long spellings count as one option, so "--level=2" replaces the 1 given by "-l".
  // Has is asked by letter and by long name.
  const kwzhost::ParsedArguments parsed =
      ParseArguments("test", {"-l", "1", "--level=2", "--plugin=a", "--plugin", "b"}, kKnown);
  EXPECT_EQ(parsed.Value("level").value_or("none"), "2");
  EXPECT_EQ(parsed.Value("plugin").value_or("none"), "b");
  EXPECT_TRUE(parsed.Has('l'));
  EXPECT_FALSE(parsed.Has('k'));
  EXPECT_FALSE(parsed.Has("keep"));
}

// In glibc's words on every target, whichever getopt_long the C library has: MinGW-w64's words
// its own messages otherwise.
TEST(CommandLine, MistakesAreUsageErrorsWordedAsGlibcWordsThem) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // A cluster fails at its first unknown letter, so "-xk" complains of x. An unknown long option
  // is quoted with its value, while a shortened known one is reported by its full name: "--ke=yes"
  // names '--keep'.
  const Case cases[] = {
      {{"-x"}, "invalid option -- 'x'"},
      {{"-kx"}, "invalid option -- 'x'"},
      {{"--keep", "-xk"}, "invalid option -- 'x'"},
      {{"--nothing"}, "unrecognized option '--nothing'"},
      {{"--nothing=1"}, "unrecognized option '--nothing=1'"},
      {{"-l"}, "option requires an argument -- 'l'"},
      {{"a", "-kl"}, "option requires an argument -- 'l'"},
      {{"--level"}, "option '--level' requires an argument"},
      {{"--lev"}, "option '--level' requires an argument"},
      {{"--keep=yes"}, "option '--keep' doesn't allow an argument"},
      {{"--ke=yes"}, "option '--keep' doesn't allow an argument"},
      {{"--plugin"}, "option '--plugin' requires an argument"},
      {{"--b"}, "option '--b' is ambiguous; possibilities: '--best' '--bits'"},
  };
  // Unlike kKnown, this list has both best and bits, which makes "--b" ambiguous.
  const std::vector<OptionDefinition> known = {
      {'k', "keep", false}, {'9', "best", false}, {'l', "level", true}, {'b', "bits", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    try {
      ParseArguments("test", c.args, known);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test by itself.
      ADD_FAILURE() << "accepted";
    } catch (const kwzhost::UsageError& e) {
      EXPECT_STREQ(e.what(), c.message);
      // The command is the name given as ParseArguments' first argument.
      EXPECT_EQ(e.command(), "test");
    }
  }
}

// Each read starts afresh, as the GZIP variable and then the command line are read in one run.
TEST(CommandLine, ReadingTwiceStartsAfresh) {
  const std::vector<OptionDefinition> known = {{'k', "keep", false}};
  EXPECT_EQ(Summary(ParseArguments("test", {"-k", "a"}, known)), "k | a");
  // A repeated option is recorded twice, not merged. The operand comes first this time, so a
  // reading position left over from the call before would change the result.
  EXPECT_EQ(Summary(ParseArguments("test", {"b", "-kk"}, known)), "k k | b");
  EXPECT_TRUE(ParseArguments("test", {"--", "c"}, known).endedByDashes);
}

// A value is a number only when all of it is: "9x", " 9 " and an empty value are not, and a number
// too large for its type is none rather than an exception.
TEST(CommandLine, NumbersAreWholeValues) {
  // "6.5" is no int because ".5" would be left over. Twenty nines are too large for an int but not
  // for a double, where they round to 1e20; "1e999" is beyond a double as well.
  const struct {
    const char* text;
    std::optional<int> asInt;
    std::optional<double> asDouble;
  } cases[] = {
      {"9", 9, 9.0},
      {"-1", -1, -1.0},
      {"6.5", std::nullopt, 6.5},
      {"9x", std::nullopt, std::nullopt},
      {"9 ", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"level", std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, 1e20},
      {"1e999", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Optionals are compared, so a missing number must be missing and cannot pass as 0.
    EXPECT_EQ(kwzhost::WholeInt(c.text), c.asInt) << '"' << c.text << '"';
    EXPECT_EQ(kwzhost::WholeDouble(c.text), c.asDouble) << '"' << c.text << '"';
  }
}

TEST(CommandLine, AnErrorOutranksEveryWarning) {
  struct Case {
    const char* events;  // w: warning, e: error, n: note
    int code;
  };
  // The code is neither the highest nor the latest: an error's 1 replaces a warning's 2, and a
  // warning after an error leaves the 1. Notes change nothing.
  const Case cases[] = {{"", 0},  {"n", 0},  {"w", 2},  {"wn", 2},
                        {"e", 1}, {"we", 1}, {"ew", 1}, {"ewn", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events);
    // A new status for each case, since the code builds up over the events.
    kwzhost::ExitStatus status;
    for (const char* e = c.events; *e != '\0'; ++e) {
      if (*e == 'w') status.Warning("a warning");
      if (*e == 'e') status.Error("an error");
      if (*e == 'n') status.Note("a note");
    }
    EXPECT_EQ(status.code(), c.code);
  }
}

}  // namespace
