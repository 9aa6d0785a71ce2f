/*
 * Loads the plug-in into a test host and checks what it hands over when its entry point runs: its
 * version, its class records and its global methods, held against kClasses and
 * kGlobalDeclarations. Registration has already run when the Host constructor returns, so a host's
 * answers must be set in Options beforehand; a later change shows only in calls made after it. The
 * tests then read the host's event list, its lookup counts and the tables it built. The last two
 * tests leave registration and follow one host entry through ordinary calls.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/plugin/plugin_test.h"

namespace kwztest {
namespace {

using refhost::Host;
using refhost::Options;
using refhost::RegistrationEvent;
using Kind = RegistrationEvent::Kind;

// The pointers lead into the host's own event list and keep its order. Call this after the last
// entry call of a test, since a further registration adds events and may move the earlier ones.
std::vector<const RegistrationEvent*> EventsOf(const Host& host, Kind kind) {
  std::vector<const RegistrationEvent*> out;
  for (const RegistrationEvent& e : host.Events()) {
    if (e.kind == kind) out.push_back(&e);
  }
  return out;
}

// ADD_FAILURE doesn't stop the test, so each host error is reported and the checks that follow
// still run.
void ExpectNoHostErrors(const Host& host) {
  for (const std::string& error : host.Errors()) ADD_FAILURE() << "host: " << error;
}

struct VersionCase {
  const char* label;
  // No value stands for a host that gives no version at all, which is a different case from NaN:
  // the first gets compact rows, the second full ones.
  std::optional<double> version;
  // True when method rows have three words, false when they have four.
  bool compact;
};
// The cases sit on both sides of the limit: 5.8 is compact, while 5.9 itself already gets full
// rows.
const VersionCase kVersionCases[] = {
    {"5.8", 5.8, true},
    {"none", std::nullopt, true},
    {"5.9", 5.9, false},
    {"6.0", 6.0, false},
    // A version that compares with nothing gets what the test "below 5.9" decides: the full rows.
    {"nan", std::numeric_limits<double>::quiet_NaN(), false},
    {"inf", std::numeric_limits<double>::infinity(), false},
    {"minus_inf", -std::numeric_limits<double>::infinity(), true},
};

class RegistrationTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(RegistrationTest, SequenceIsVersionThenClassesThenGlobalMethods) {
  Options options;
  options.version = GetParam().version;
  Host host(PluginPath(), options);
  ExpectNoHostErrors(host);

  const auto& events = host.Events();
  // Fatal, because the code below indexes the list. The total also proves the order: the first
  // slots are checked for the version and the classes, and the methods counted below fill exactly
  // what is left, so they come last.
  ASSERT_EQ(events.size(), 1 + std::size(kClasses) + std::size(kGlobalDeclarations));
  EXPECT_EQ(events[0].kind, Kind::kPluginVersion);
  EXPECT_EQ(events[0].pluginVersion, static_cast<std::int32_t>(kInterfaceVersion));
  for (std::size_t i = 0; i < std::size(kClasses); ++i) {
    const RegistrationEvent& e = events[1 + i];
    ASSERT_EQ(e.kind, Kind::kClass);
    EXPECT_STREQ(e.classRecord.name, kClasses[i].name);
  }
  const auto methods = EventsOf(host, Kind::kMethod);
  ASSERT_EQ(methods.size(), std::size(kGlobalDeclarations));
  for (std::size_t i = 0; i < methods.size(); ++i) {
    SCOPED_TRACE(kGlobalDeclarations[i]);
    // Global methods keep the 16-byte record on every host version.
    EXPECT_STREQ(methods[i]->method.declaration, kGlobalDeclarations[i]);
    EXPECT_NE(methods[i]->method.function, 0u);
    EXPECT_EQ(methods[i]->method.reserved, 0u);
    EXPECT_EQ(methods[i]->method.flags, 4u);
  }
  EXPECT_EQ(host.GlobalMethods().size(), std::size(kGlobalDeclarations));
}

// The registering entry is bound before the version is first asked, whatever the version; a host
// that gives no version is asked again for every class, since a null answer is not remembered.
TEST_P(RegistrationTest, EntriesAreLookedUpInOneFixedOrder) {
  Options options;
  options.version = GetParam().version;
  Host host(PluginPath(), options);
  std::vector<std::string> expected = {"RegisterPluginVersion", "PluginRegisterClass"};
  // An answered version is kept for the rest of the entry call, so one lookup serves all classes.
  const std::size_t versionLookups = GetParam().version ? 1 : std::size(kClasses);
  expected.insert(expected.end(), versionLookups, "REALGetRBVersion");
  // Expected once although several methods are registered through it: an entry that was found is
  // kept.
  expected.push_back("PluginRegisterMethod");
  EXPECT_EQ(host.LookupOrder(), expected);
}

TEST_P(RegistrationTest, ClassRecordsCarryTheirTablesInTheRecordSizeTheHostReads) {
  Options options;
  options.version = GetParam().version;
  Host host(PluginPath(), options);
  ExpectNoHostErrors(host);
  const auto classes = EventsOf(host, Kind::kClass);
  ASSERT_EQ(classes.size(), std::size(kClasses));
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const RegistrationEvent& e = *classes[i];
    // Pairing by index relies on classes being registered in the order of kClasses.
    const ClassContract& expected = kClasses[i];
    SCOPED_TRACE(expected.name);
    const kwz::ClassDefinition& record = e.classRecord;
    EXPECT_EQ(record.version, kInterfaceVersion);
    EXPECT_EQ(record.reserved2, 0u);
    EXPECT_EQ(record.dataOffset, 0u) << "the plug-in never writes the offset";
    EXPECT_EQ(record.flags, 4u);
    EXPECT_EQ(record.propertyCount, expected.propertyCount);
    EXPECT_EQ(record.methodCount, expected.methodCount);
    EXPECT_EQ(record.dataSize, DataSize(expected));
    for (kwz::HostWord word : record.reserved11) EXPECT_EQ(word, 0u);
    for (kwz::HostWord word : record.reserved21) EXPECT_EQ(word, 0u);
    EXPECT_EQ(e.methodRecordWords, GetParam().compact ? 3u : 4u);
    // Fatal, because the row pointer below would otherwise run past the words.
    ASSERT_EQ(e.methodWords.size(), expected.methodCount * e.methodRecordWords);
    for (std::size_t m = 0; m < expected.methodCount; ++m) {
      // Rows lie end to end in one flat array: method 2 starts at word 6 in compact rows and at
      // word 8 in full ones.
      const kwz::HostWord* row = &e.methodWords[m * e.methodRecordWords];
      EXPECT_NE(row[0], 0u);
      EXPECT_EQ(row[1], 0u);
      EXPECT_NE(row[2], 0u);
      // A compact row has no fourth word; row[3] would be the next method's first word, or lie
      // past the end for the last method.
      if (!GetParam().compact) {
        EXPECT_EQ(row[3], 4u);
      }
    }
    // The host wrote an offset of its own into the record it keeps.
    const refhost::ClassInfo* info = host.FindClass(expected.name);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->record->dataOffset, info->dataOffset);
    // With the zero checked above, this shows that the event holds the record as it was before the
    // host filled in the offset.
    EXPECT_NE(info->dataOffset, 0u);
    EXPECT_EQ(info->methods.size(), expected.methodCount);
    EXPECT_EQ(info->properties.size(), expected.propertyCount);
  }
}

INSTANTIATE_TEST_SUITE_P(HostVersions, RegistrationTest, ::testing::ValuesIn(kVersionCases),
                         [](const auto& param) {
                           std::string label = param.param.label;
                           // GoogleTest takes only letters, digits and underscores here, so "5.8"
                           // becomes Version_5_8. Labels must stay distinct after this change.
                           for (char& c : label) c = c == '.' ? '_' : c;
                           return "Version_" + label;
                         });

TEST(RegistrationWithoutEntries, HostWithoutPluginRegisterMethodGetsClassesOnly) {
  Options options;
  options.withheld = {"PluginRegisterMethod"};
  Host host(PluginPath(), options);
  ExpectNoHostErrors(host);
  EXPECT_EQ(EventsOf(host, Kind::kClass).size(), std::size(kClasses));
  EXPECT_TRUE(EventsOf(host, Kind::kMethod).empty());
  // Every global method asked for the entry again: a null answer is not remembered.
  EXPECT_EQ(host.Lookups("PluginRegisterMethod"), static_cast<int>(std::size(kGlobalDeclarations)));
}

TEST(RegistrationWithoutEntries, HostWithoutRegisterPluginVersionStillGetsEverything) {
  Options options;
  options.withheld = {"RegisterPluginVersion"};
  Host host(PluginPath(), options);
  ExpectNoHostErrors(host);
  // The missing entry costs only its own event; classes and methods don't depend on it.
  EXPECT_TRUE(EventsOf(host, Kind::kPluginVersion).empty());
  EXPECT_EQ(EventsOf(host, Kind::kClass).size(), std::size(kClasses));
  EXPECT_EQ(EventsOf(host, Kind::kMethod).size(), std::size(kGlobalDeclarations));
}

TEST(RegistrationWithoutEntries, EntriesAreLookedUpOnFirstUseOnly) {
  Host host(PluginPath());
  for (const char* entry : {"REALBuildString", "REALSetStringEncoding", "REALUnlockString",
                            "REALpathFromFolderItem", "memoryBlockGetPtr"}) {
    EXPECT_EQ(host.Lookups(entry), 0) << entry;
  }
  EXPECT_EQ(host.Lookups("PluginRegisterMethod"), 1);
  EXPECT_EQ(host.Lookups("RegisterPluginVersion"), 1);
}

TEST(RegistrationWithoutEntries, SecondEntryCallRegistersAgainFromTheSameTables) {
  Options options;
  // A version below 5.9 is needed here, since only then is a compact copy made that a second call
  // could spoil.
  options.version = 5.8;
  Host host(PluginPath(), options);
  host.CallEntryPointAgain();
  ExpectNoHostErrors(host);
  const auto classes = EventsOf(host, Kind::kClass);
  // Events pile up over entry calls, so the second call's classes start at index
  // std::size(kClasses).
  ASSERT_EQ(classes.size(), 2 * std::size(kClasses));
  for (std::size_t i = 0; i < std::size(kClasses); ++i) {
    const RegistrationEvent& first = *classes[i];
    const RegistrationEvent& second = *classes[std::size(kClasses) + i];
    // The compact copy of the first registration is handed over again, not compacted twice.
    EXPECT_EQ(first.classRecord.methods, second.classRecord.methods);
    // Equal pointers alone would not show that the rows behind them were left unchanged between
    // the calls.
    EXPECT_EQ(first.methodWords, second.methodWords);
  }
  EXPECT_EQ(EventsOf(host, Kind::kMethod).size(), 2 * std::size(kGlobalDeclarations));
  // Unlike the events, the host's method table doesn't double: registering a declaration again
  // adds no second entry.
  EXPECT_EQ(host.GlobalMethods().size(), std::size(kGlobalDeclarations));
}

// Each entry call reads the version anew and hands every class over in the rows that version
// reads: the compact copy kept from the first call is not what a full-row host gets, and the full
// table is not lost once the compact one was handed over.
TEST(RegistrationWithoutEntries, EachEntryCallRegistersInTheRowsOfTheVersionAnsweredThen) {
  Options options;
  options.version = 5.8;
  Host host(PluginPath(), options);
  host.AnswerVersion(6.0);
  host.CallEntryPointAgain();
  host.AnswerVersion(5.8);
  host.CallEntryPointAgain();
  ExpectNoHostErrors(host);
  const auto classes = EventsOf(host, Kind::kClass);
  const std::size_t count = std::size(kClasses);
  ASSERT_EQ(classes.size(), 3 * count);
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(kClasses[i].name);
    // The three calls lie one after another in blocks of `count`: first 5.8, then 6.0, then 5.8
    // again.
    const RegistrationEvent& compact = *classes[i];
    const RegistrationEvent& full = *classes[count + i];
    const RegistrationEvent& again = *classes[2 * count + i];
    EXPECT_EQ(compact.methodRecordWords, 3u);
    EXPECT_EQ(full.methodRecordWords, 4u);
    EXPECT_EQ(again.methodRecordWords, 3u);
    EXPECT_EQ(again.methodWords, compact.methodWords);
    ASSERT_EQ(full.methodWords.size(), kClasses[i].methodCount * 4);
    ASSERT_EQ(compact.methodWords.size(), kClasses[i].methodCount * 3);
    for (std::size_t m = 0; m < kClasses[i].methodCount; ++m) {
      for (std::size_t w = 0; w < 3; ++w) {
        // A compact row is the full row without its last word: for method 1, full words 4 to 6
        // must equal compact words 3 to 5.
        EXPECT_EQ(full.methodWords[m * 4 + w], compact.methodWords[m * 3 + w]) << m;
      }
      EXPECT_EQ(full.methodWords[m * 4 + 3], 4u) << m;
    }
  }
}

class BindingTest : public PluginTest {
 protected:
  Options HostOptions() const override {
    Options options;
    // Withheld from the start, so that no earlier call can have found and kept the entry.
    options.withheld = {"REALBuildString"};
    return options;
  }
};

TEST_F(BindingTest, MissingEntryIsAskedForAgainAndCachedOnceSupplied) {
  const auto input = Str("some text to compress");
  // Without the entry the plug-in can't build its result string, and the caller gets nil.
  EXPECT_TRUE(host().CallGlobal<refhost::StringRef>("CompressZLibKWZ", input, 6).IsNil());
  EXPECT_EQ(host().Lookups("REALBuildString"), 1);
  EXPECT_TRUE(host().CallGlobal<refhost::StringRef>("CompressZLibKWZ", input, 6).IsNil());
  EXPECT_EQ(host().Lookups("REALBuildString"), 2);

  host().Supply("REALBuildString");
  EXPECT_FALSE(host().CallGlobal<refhost::StringRef>("CompressZLibKWZ", input, 6).IsNil());
  EXPECT_FALSE(host().CallGlobal<refhost::StringRef>("CompressZLibKWZ", input, 6).IsNil());
  // Two failed lookups and one that succeeded; the fourth call used the kept entry. Only the last
  // two calls could reach it, hence two calls below.
  EXPECT_EQ(host().Lookups("REALBuildString"), 3);
  EXPECT_EQ(host().Calls("REALBuildString"), 2);
}

TEST_F(BindingTest, StringWithoutSetStringEncodingStaysUntagged) {
  host().Supply("REALBuildString");
  // Done before the first compression, because an entry that was already found would be used
  // without asking the host again.
  host().Withhold("REALSetStringEncoding");
  const auto result = host().CallGlobal<refhost::StringRef>("CompressZLibKWZ", Str("abc"), 6);
  ASSERT_FALSE(result.IsNil());
  EXPECT_FALSE(result.Encoding().has_value());
}

}  // namespace
}  // namespace kwztest
