/*
 * Loads the plug-in into a reference host and checks what it registers: which records arrive, in
 * what order and layout, and how it copes when the host withholds an entry. The registration tests
 * build their own Host, as its options (version, withheld entries) must be known when the plug-in
 * loads, and then read the host's log of events and its lookup counts. The binding tests at the
 * end go on to call a global method, to show when an entry is asked for again and when the one
 * found is reused.
 */
#include <gtest/gtest.h>

#include <iterator>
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

// Compared as exact text with what the plug-in hands over, so spacing counts: the first two have
// no space after the comma, the others do.
const char* const kGlobalDeclarations[] = {
    "CompressZLibKWZ(buf as string,level as integer) as string",
    "DecompressZLibKWZ(buf as string,size as integer) as string",
    "CRC32StringKWZ(crc as integer, buf as string) as integer",
    "Adler32StringKWZ(adler as integer, buf as string) as integer",
    "CRC32MemoryKWZ(crc as integer, buf as memoryblock, offset as integer, length as integer) as "
    "integer",
    "Adler32MemoryKWZ(adler as integer, buf as memoryblock, offset as integer, length as integer) "
    "as integer",
};
// Every global declaration in registration order: the six first, then the later ones.
std::vector<std::string> AllGlobalDeclarations() {
  std::vector<std::string> all(std::begin(kGlobalDeclarations), std::end(kGlobalDeclarations));
  all.insert(all.end(), std::begin(kFormatMethodDeclarations), std::end(kFormatMethodDeclarations));
  return all;
}

// What one class record must carry. The method count also fixes the length of the class's method
// table in words.
struct ExpectedClass {
  const char* name;
  std::size_t dataSize32;  // on the 32-bit targets
  std::size_t properties;
  std::size_t methods;
};
// The classes in the order the host must see them.
const std::vector<ExpectedClass> kExpectedClasses = {
    {"ZLibCompressKWZ", 68, 6, 10},
    {"GZipFileKWZ", 8, 7, 11},
    {"ZLibDecompressKWZ", 68, 5, 10},
};

// Keeps the order of the log. The pointers refer to the host's own events, so the host must
// outlive them, and they are best taken after the last call that registers anything.
std::vector<const RegistrationEvent*> EventsOf(const Host& host, Kind kind) {
  std::vector<const RegistrationEvent*> out;
  for (const RegistrationEvent& e : host.Events()) {
    if (e.kind == kind) out.push_back(&e);
  }
  return out;
}

// For tests that make their own Host and so do without the same check in PluginTest's TearDown.
void ExpectNoHostErrors(const Host& host) {
  for (const std::string& error : host.Errors()) ADD_FAILURE() << "host: " << error;
}

// `compact` tells whether class method records have three words instead of four; `version` without
// a value stands for a host that gives none.
struct VersionCase {
  const char* label;
  std::optional<double> version;
  bool compact;
};
// 5.8 and 5.9 sit on either side of the change in record size, and a host without a version is
// treated like the older one.
const VersionCase kVersionCases[] = {
    {"5.8", 5.8, true},
    {"none", std::nullopt, true},
    {"5.9", 5.9, false},
    {"6.0", 6.0, false},
};

class RegistrationTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(RegistrationTest, SequenceIsVersionThenClassesThenGlobalMethods) {
  Options options;
  options.version = GetParam().version;
  Host host(PluginPath(), options);
  ExpectNoHostErrors(host);

  const auto& events = host.Events();
  const std::vector<std::string> declarations = AllGlobalDeclarations();
  // One version event, then the classes, then the global methods. The exact total also rules out
  // stray events and keeps the indexing below in range.
  ASSERT_EQ(events.size(), 1 + kExpectedClasses.size() + declarations.size());
  EXPECT_EQ(events[0].kind, Kind::kPluginVersion);
  EXPECT_EQ(events[0].pluginVersion, 9);
  for (std::size_t i = 0; i < kExpectedClasses.size(); ++i) {
    const RegistrationEvent& e = events[1 + i];
    ASSERT_EQ(e.kind, Kind::kClass);
    EXPECT_STREQ(e.classRecord.name, kExpectedClasses[i].name);
  }
  const auto methods = EventsOf(host, Kind::kMethod);
  ASSERT_EQ(methods.size(), declarations.size());
  for (std::size_t i = 0; i < methods.size(); ++i) {
    SCOPED_TRACE(declarations[i]);
    // Global methods keep the 16-byte record on every host version.
    EXPECT_STREQ(methods[i]->method.declaration, declarations[i].c_str());
    EXPECT_NE(methods[i]->method.function, 0u);
    EXPECT_EQ(methods[i]->method.reserved, 0u);
    EXPECT_EQ(methods[i]->method.flags, 4u);
  }
  EXPECT_EQ(host.GlobalMethods().size(), declarations.size());
}

TEST_P(RegistrationTest, ClassRecordsCarryTheirTablesInTheRecordSizeTheHostReads) {
  Options options;
  options.version = GetParam().version;
  Host host(PluginPath(), options);
  ExpectNoHostErrors(host);
  const auto classes = EventsOf(host, Kind::kClass);
  ASSERT_EQ(classes.size(), kExpectedClasses.size());
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const RegistrationEvent& e = *classes[i];
    const ExpectedClass& expected = kExpectedClasses[i];
    SCOPED_TRACE(expected.name);
    const kwz::ClassDefinition& record = e.classRecord;
    EXPECT_EQ(record.version, 9u);
    EXPECT_EQ(record.reserved2, 0u);
    EXPECT_EQ(record.dataOffset, 0u) << "the plug-in never writes the offset";
    EXPECT_EQ(record.flags, 4u);
    EXPECT_EQ(record.propertyCount, expected.properties);
    EXPECT_EQ(record.methodCount, expected.methods);
    // The expected sizes hold for 4-byte pointers only, so a 64-bit build skips this check.
    if (sizeof(void*) == 4) {
      EXPECT_EQ(record.dataSize, expected.dataSize32);
    }
    for (kwz::HostWord word : record.reserved11) EXPECT_EQ(word, 0u);
    for (kwz::HostWord word : record.reserved21) EXPECT_EQ(word, 0u);
    EXPECT_EQ(e.methodRecordWords, GetParam().compact ? 3u : 4u);
    // The table is one flat run of words: ten methods make 30 words in compact form and 40 in full
    // form. A wrong length must stop the test before rows are read from it.
    ASSERT_EQ(e.methodWords.size(), expected.methods * e.methodRecordWords);
    for (std::size_t m = 0; m < expected.methods; ++m) {
      // With three words to a record, the row of method 2 starts at word 6; with four, at word 8.
      const kwz::HostWord* row = &e.methodWords[m * e.methodRecordWords];
      EXPECT_NE(row[0], 0u);
      EXPECT_EQ(row[1], 0u);
      EXPECT_NE(row[2], 0u);
      // A compact row has no fourth word: row[3] would be the next row's first word, or lie past
      // the end for the last row.
      if (!GetParam().compact) {
        EXPECT_EQ(row[3], 4u);
      }
    }
    // The host wrote an offset of its own into the record it keeps.
    const refhost::ClassInfo* info = host.FindClass(expected.name);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->record->dataOffset, info->dataOffset);
    EXPECT_NE(info->dataOffset, 0u);
    EXPECT_EQ(info->methods.size(), expected.methods);
    EXPECT_EQ(info->properties.size(), expected.properties);
  }
}

INSTANTIATE_TEST_SUITE_P(HostVersions, RegistrationTest, ::testing::ValuesIn(kVersionCases),
                         [](const auto& param) {
                           std::string label = param.param.label;
                           // GoogleTest allows no dots in test names, so "5.8" becomes
                           // "Version_5_8".
                           for (char& c : label) c = c == '.' ? '_' : c;
                           return "Version_" + label;
                         });

TEST(RegistrationWithoutEntries, HostWithoutPluginRegisterMethodGetsClassesOnly) {
  Options options;
  options.withheld = {"PluginRegisterMethod"};
  Host host(PluginPath(), options);
  ExpectNoHostErrors(host);
  EXPECT_EQ(EventsOf(host, Kind::kClass).size(), kExpectedClasses.size());
  EXPECT_TRUE(EventsOf(host, Kind::kMethod).empty());
  // Every global method asked for the entry again: a null answer is not remembered.
  EXPECT_EQ(host.Lookups("PluginRegisterMethod"), static_cast<int>(kGlobalMethodTotal));
}

TEST(RegistrationWithoutEntries, HostWithoutRegisterPluginVersionStillGetsEverything) {
  Options options;
  options.withheld = {"RegisterPluginVersion"};
  Host host(PluginPath(), options);
  ExpectNoHostErrors(host);
  EXPECT_TRUE(EventsOf(host, Kind::kPluginVersion).empty());
  EXPECT_EQ(EventsOf(host, Kind::kClass).size(), kExpectedClasses.size());
  EXPECT_EQ(EventsOf(host, Kind::kMethod).size(), kGlobalMethodTotal);
}

TEST(RegistrationWithoutEntries, EntriesAreLookedUpOnFirstUseOnly) {
  Host host(PluginPath());
  // None of these is needed to register, so loading alone must not ask for them.
  for (const char* entry : {"REALBuildString", "REALSetStringEncoding", "REALUnlockString",
                            "REALpathFromFolderItem", "memoryBlockGetPtr"}) {
    EXPECT_EQ(host.Lookups(entry), 0) << entry;
  }
  // One lookup serves every global method, because an entry that was found is kept.
  EXPECT_EQ(host.Lookups("PluginRegisterMethod"), 1);
  EXPECT_EQ(host.Lookups("RegisterPluginVersion"), 1);
}

TEST(RegistrationWithoutEntries, SecondEntryCallRegistersAgainFromTheSameTables) {
  Options options;
  // A version below 5.9 makes the plug-in use the compact method records, the case in which a
  // second registration could go wrong.
  options.version = 5.8;
  Host host(PluginPath(), options);
  host.CallEntryPointAgain();
  ExpectNoHostErrors(host);
  const auto classes = EventsOf(host, Kind::kClass);
  // With three classes there are six events; the second round follows the first, so class i is
  // compared with event 3 + i.
  ASSERT_EQ(classes.size(), 2 * kExpectedClasses.size());
  for (std::size_t i = 0; i < kExpectedClasses.size(); ++i) {
    const RegistrationEvent& first = *classes[i];
    const RegistrationEvent& second = *classes[kExpectedClasses.size() + i];
    // The compact copy of the first registration is handed over again, not compacted twice.
    EXPECT_EQ(first.classRecord.methods, second.classRecord.methods);
    EXPECT_EQ(first.methodWords, second.methodWords);
  }
  EXPECT_EQ(EventsOf(host, Kind::kMethod).size(), 2 * kGlobalMethodTotal);
  // The log shows both rounds, but the host's list of global methods does not grow with the
  // second.
  EXPECT_EQ(host.GlobalMethods().size(), kGlobalMethodTotal);
}

class BindingTest : public PluginTest {
 protected:
  // Withheld from the load on, so the tests start with no REALBuildString cached in the plug-in.
  Options HostOptions() const override {
    Options options;
    options.withheld = {"REALBuildString"};
    return options;
  }
};

TEST_F(BindingTest, MissingEntryIsAskedForAgainAndCachedOnceSupplied) {
  const auto input = Str("some text to compress");
  // Without the entry the plug-in cannot build its result string, and the call answers nil instead
  // of failing.
  EXPECT_TRUE(host().CallGlobal<refhost::StringRef>("CompressZLibKWZ", input, 6).IsNil());
  EXPECT_EQ(host().Lookups("REALBuildString"), 1);
  EXPECT_TRUE(host().CallGlobal<refhost::StringRef>("CompressZLibKWZ", input, 6).IsNil());
  EXPECT_EQ(host().Lookups("REALBuildString"), 2);

  host().Supply("REALBuildString");
  EXPECT_FALSE(host().CallGlobal<refhost::StringRef>("CompressZLibKWZ", input, 6).IsNil());
  EXPECT_FALSE(host().CallGlobal<refhost::StringRef>("CompressZLibKWZ", input, 6).IsNil());
  // Two lookups were answered with null and the third found the entry; the fourth call used the
  // kept one. Only the last two calls could build a string, hence two calls of the entry.
  EXPECT_EQ(host().Lookups("REALBuildString"), 3);
  EXPECT_EQ(host().Calls("REALBuildString"), 2);
}

TEST_F(BindingTest, StringWithoutSetStringEncodingStaysUntagged) {
  host().Supply("REALBuildString");
  // Withholding it this late still works, because the plug-in first looks the entry up when it has
  // a string to tag, and it has built none yet.
  host().Withhold("REALSetStringEncoding");
  const auto result = host().CallGlobal<refhost::StringRef>("CompressZLibKWZ", Str("abc"), 6);
  ASSERT_FALSE(result.IsNil());
  EXPECT_FALSE(result.Encoding().has_value());
}

}  // namespace
}  // namespace kwztest
