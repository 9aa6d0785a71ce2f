// GZipFileKWZ through the reference host: every outcome in Lasterror, the open-file table behind
// Handle, files damaged in every way the gzip layer tells apart, and files made by other tools.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/plugin/plugin_test.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kwztest {
namespace {

namespace fs = std::filesystem;
using refhost::FolderItemRef;
using refhost::ObjectRef;
using refhost::StringRef;

constexpr const char* kClass = kGzipFile;

// Every test works in a folder of its own.
class GZipFileTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::make_unique<TempFolder>(std::string("gzip-") + test->test_suite_name() + "-" +
                                           test->name());
  }
  void TearDown() override {
    PluginTest::TearDown();
    folder_.reset();
  }

  fs::path PathOf(const std::string& name) const { return *folder_ / name; }
  FolderItemRef Item(const fs::path& path) { return host().FolderItem(path.string()); }
  ObjectRef NewFile() { return host().NewObject(kClass); }
  bool Open(ObjectRef& object, const fs::path& path, std::string_view mode) {
    return object.Call<bool>("Open", Item(path), Str(mode));
  }
  // Reads to the end in pieces of `piece` bytes; stops at the first nil.
  std::string ReadAll(ObjectRef& object, std::int32_t piece = 4096) {
    std::string out;
    for (;;) {
      const StringRef got = object.Call<StringRef>("Read", piece);
      if (got.IsNil()) return out;
      EXPECT_EQ(got.Encoding(), kwz::kEncodingBinary);
      out += got.Bytes();
    }
  }
  // A gzip file holding `data`, written by the test's own zlib.
  fs::path GzipFile(const std::string& name, const std::string& data) {
    const fs::path path = PathOf(name);
    WriteGzipFile(path, data);
    return path;
  }

 private:
  std::unique_ptr<TempFolder> folder_;
};

std::int32_t LastError(ObjectRef& object) { return object.Get<std::int32_t>("Lasterror"); }
std::int32_t Handle(ObjectRef& object) { return object.Get<std::int32_t>("Handle"); }

// ---- the class as the host sees it ----

TEST_F(GZipFileTest, DeclarationsAndDirectFieldsAreTheHostContract) {
  const refhost::ClassInfo* info = host().FindClass(kClass);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dataSize, 8u) << "an id, not a pointer, on every target";
  ExpectContractRows(*info, *FindClass(kClass));
  EXPECT_EQ(info->destructor, info->methods[1].function) << "the destructor is Close";
}

// The zlib the plug-in was built against must use the file-offset width its header declares, or
// every seek and tell would pass a misread offset. On Windows the gzip layer counts positions in
// z_off_t itself, so there it must be 64 bits wide.
TEST(GZipFileBuild, ZlibLibraryAgreesWithItsHeaderOnOffsetWidth) {
  const uLong flags = zlibCompileFlags();
  const unsigned reported = static_cast<unsigned>((flags >> 6) & 3);
  const unsigned header = sizeof(z_off_t) == 2   ? 0
                          : sizeof(z_off_t) == 4 ? 1
                          : sizeof(z_off_t) == 8 ? 2
                                                 : 3;
  EXPECT_EQ(reported, header);
#if defined(_WIN32)
  EXPECT_EQ(sizeof(z_off_t), 8u) << "positions would wrap at 4 GiB";
#endif
}

// ---- no file ----

// What a member answers on an object that has no file: a new one, one whose Open was refused, one
// whose Handle names nothing. Lasterror after it; none where it is left as it was.
struct NoFileCase {
  const char* what;
  std::function<void(ObjectRef&)> check;
  std::optional<std::int32_t> lastErrorAfter;
};

const NoFileCase kNoFileCases[] = {
    {"EOF", [](ObjectRef& f) { EXPECT_TRUE(f.Get<bool>("EOF")); }, kRefused},
    {"ErrorCode", [](ObjectRef& f) { EXPECT_EQ(f.Get<std::int32_t>("ErrorCode"), -1); }, kRefused},
    {"ErrorMessage", [](ObjectRef& f) { EXPECT_TRUE(f.Get<StringRef>("ErrorMessage").IsNil()); },
     kRefused},
    {"Position", [](ObjectRef& f) { EXPECT_EQ(f.Get<std::int32_t>("Position"), -1); },
     std::nullopt},
    {"set Position", [](ObjectRef& f) { f.Set("Position", 5); }, std::nullopt},
    {"ReadByte", [](ObjectRef& f) { EXPECT_EQ(f.Call<std::int32_t>("ReadByte"), -1); }, kRefused},
    {"Read", [](ObjectRef& f) { EXPECT_TRUE(f.Call<StringRef>("Read", std::int32_t{10}).IsNil()); },
     kRefused},
    {"Write of nil", [](ObjectRef& f) { f.Call("Write", StringRef()); }, kRefused},
    {"Write", [](ObjectRef& f) { f.Call("Write", f.host().String("abc")); }, kRefused},
    {"WriteByte 1", [](ObjectRef& f) { f.Call("WriteByte", std::int32_t{1}); }, kRefused},
    {"WriteByte 65", [](ObjectRef& f) { f.Call("WriteByte", std::int32_t{65}); }, kRefused},
    {"SetParameter 9, 0",
     [](ObjectRef& f) { f.Call("SetParameter", std::int32_t{9}, std::int32_t{0}); }, kRefused},
    {"SetParameter 1, 0",
     [](ObjectRef& f) { f.Call("SetParameter", std::int32_t{1}, std::int32_t{0}); }, kRefused},
    {"Flush Z_SYNC_FLUSH", [](ObjectRef& f) { f.Call("Flush", std::int32_t{Z_SYNC_FLUSH}); },
     kRefused},
    {"Flush Z_FINISH", [](ObjectRef& f) { f.Call("Flush", std::int32_t{Z_FINISH}); }, kRefused},
    {"Rewind", [](ObjectRef& f) { f.Call("Rewind"); }, kRefused},
};

// Every no-file answer in turn on one object, from a Lasterror of 7 each time, so that a member
// that leaves it alone shows.
void ExpectNoFileAnswers(ObjectRef& file) {
  for (const NoFileCase& c : kNoFileCases) {
    SCOPED_TRACE(c.what);
    file.Set("Lasterror", 7);
    c.check(file);
    EXPECT_EQ(LastError(file), c.lastErrorAfter.value_or(7));
  }
}

TEST_F(GZipFileTest, NewObjectAnswersAsHavingNoFile) {
  for (const NoFileCase& c : kNoFileCases) {
    SCOPED_TRACE(c.what);
    ObjectRef file = NewFile();
    EXPECT_EQ(Handle(file), 0);
    EXPECT_EQ(LastError(file), 0);
    c.check(file);
    EXPECT_EQ(LastError(file), c.lastErrorAfter.value_or(0));
    EXPECT_EQ(Handle(file), 0);
  }
  ObjectRef file = NewFile();
  file.Call("Close");
  EXPECT_EQ(LastError(file), 0) << "closing nothing succeeds";
  EXPECT_EQ(Handle(file), 0);
}

// ---- Open ----

TEST_F(GZipFileTest, OpenRefusesAfterAFailedOutcomeUntilCloseOrAssigningZero) {
  struct Outcome {
    const char* what;
    std::function<void(ObjectRef&)> leave;
    std::int32_t lastError;
  };
  const Outcome kOutcomes[] = {
      {"a no-file answer", [](ObjectRef& f) { EXPECT_TRUE(f.Get<bool>("EOF")); }, kRefused},
      {"-1 written", [](ObjectRef& f) { f.Set("Lasterror", -1); }, -1},
      {"1 written", [](ObjectRef& f) { f.Set("Lasterror", 1); }, 1},
      {"the least integer written", [](ObjectRef& f) { f.Set("Lasterror", kIntMin); }, kIntMin},
      {"the greatest integer written", [](ObjectRef& f) { f.Set("Lasterror", kIntMax); }, kIntMax},
  };
  const std::function<void(ObjectRef&)> kClearers[] = {
      [](ObjectRef& f) { f.Call("Close"); },
      [](ObjectRef& f) { f.Set("Lasterror", 0); },
  };
  int n = 0;
  for (const Outcome& outcome : kOutcomes) {
    for (std::size_t i = 0; i < std::size(kClearers); ++i) {
      SCOPED_TRACE(testing::Message()
                   << outcome.what << ", cleared by " << (i == 0 ? "Close" : "Lasterror = 0"));
      const fs::path path = PathOf("new" + std::to_string(n++) + ".gz");
      ObjectRef file = NewFile();
      outcome.leave(file);
      EXPECT_FALSE(Open(file, path, "wb"));
      EXPECT_EQ(Handle(file), 0);
      EXPECT_EQ(LastError(file), outcome.lastError) << "refused without a change";
      EXPECT_FALSE(fs::exists(path)) << "a refused Open must not create the file";
      kClearers[i](file);
      EXPECT_EQ(LastError(file), 0);
      ASSERT_TRUE(Open(file, path, "wb"));
      EXPECT_NE(Handle(file), 0);
      EXPECT_EQ(LastError(file), 0);
    }
  }
}

// Modes the gzip layer takes: a nil one reads, and it reads past letters it does not know.
TEST_F(GZipFileTest, OpenTakesNilModesLevelsAndLongModes) {
  struct AcceptedOpen {
    const char* what;
    std::optional<std::string> mode;  // none: nil
    bool writes;
  };
  const AcceptedOpen kCases[] = {
      {"nil mode reads", std::nullopt, false},
      {"1 KiB mode", "rb" + std::string(1022, 'b'), false},
      {"level and strategy", std::string("w9h"), true},
  };
  const std::string content = "read or written with an unusual mode";
  for (const AcceptedOpen& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path path = c.writes ? PathOf("written.gz") : GzipFile("data.gz", content);
    ObjectRef file = NewFile();
    ASSERT_TRUE(file.Call<bool>("Open", Item(path), c.mode ? Str(*c.mode) : StringRef()));
    EXPECT_NE(Handle(file), 0);
    EXPECT_EQ(LastError(file), 0);
    EXPECT_EQ(host().UnreleasedPluginStrings(), 0u);
    if (c.writes) {
      file.Call("Write", Str(content));
      file.Call("Close");
      EXPECT_EQ(LastError(file), 0);
      EXPECT_EQ(GunzipFile(path), content);
    } else {
      EXPECT_EQ(ReadAll(file), content);
      file.Call("Write", Str("x"));
      EXPECT_EQ(LastError(file), -1) << "opened for reading";
    }
  }
}

struct RefusedOpen {
  const char* what;
  std::optional<std::string> name;  // within the test folder, may hold a zero byte; none: nil
  std::optional<std::string> mode;  // none: nil
  bool existing;  // the name is an existing gzip file, whose bytes must stay as they are
};

TEST_F(GZipFileTest, RefusedOpenGivesFalseAndCreatesOrTruncatesNothing) {
  const std::string kept = "kept as it is";
  const RefusedOpen kCases[] = {
      {"nil file", std::nullopt, std::string("rb"), false},
      {"nil file and mode", std::nullopt, std::nullopt, false},
      {"missing file", std::string("missing.gz"), std::string("rb"), false},
      {"missing folder", std::string("no-folder/new.gz"), std::string("wb"), false},
      {"directory, read", std::string("dir"), std::string("rb"), false},
      {"directory, write", std::string("dir"), std::string("wb"), false},
      {"directory, append", std::string("dir"), std::string("ab"), false},
      {"empty mode", std::string("new.gz"), std::string(""), false},
      {"mode without r, w or a", std::string("new.gz"), std::string("x9"), false},
      {"exclusive alone", std::string("old.gz"), std::string("x"), true},
      {"exclusive on an existing file", std::string("old.gz"), std::string("wx"), true},
      {"1 KiB mode without a direction", std::string("old.gz"), std::string(1024, 'z'), true},
      {"read and write", std::string("old.gz"), std::string("r+"), true},
      {"write and read", std::string("old.gz"), std::string("w+"), true},
      {"zero byte in the mode", std::string("old.gz"), std::string("w\0b", 3), true},
      {"zero byte ending the mode", std::string("old.gz"), std::string("r\0", 2), true},
      {"zero byte inside a reading mode", std::string("old.gz"), std::string("r\0w", 3), true},
      {"zero byte in the path", std::string("old.gz\0.other", 13), std::string("wb"), true},
      {"zero byte ending the path", std::string("old.gz\0", 7), std::string("wb"), true},
      {"zero byte in a path read", std::string("old.gz\0x", 8), std::string("rb"), true},
      {"zero byte before a new name", std::string("new\0.gz", 7), std::string("wb"), false},
      {"4 KiB path read", std::string(4096, 'p'), std::string("rb"), false},
      {"4 KiB path written", std::string(4096, 'p'), std::string("wb"), false},
      {"empty path, written", std::string(), std::string("wb"), false},
      {"empty path, read", std::string(), std::string("rb"), false},
  };
  fs::create_directories(PathOf("dir"));
  for (const RefusedOpen& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path old = GzipFile("old.gz", kept);
    const std::size_t entries = static_cast<std::size_t>(
        std::distance(fs::directory_iterator(PathOf("")), fs::directory_iterator()));
    const int pathLookups = host().Calls("REALpathFromFolderItem");
    ObjectRef file = NewFile();
    FolderItemRef item;
    if (c.name)
      item = host().FolderItem(c.name->empty() ? std::string() : PathOf("").string() + *c.name);
    EXPECT_FALSE(file.Call<bool>("Open", item, c.mode ? Str(*c.mode) : StringRef()));
    EXPECT_EQ(Handle(file), 0);
    EXPECT_EQ(LastError(file), -1);
    EXPECT_EQ(host().UnreleasedPluginStrings(), 0u);
    if (!c.name) {
      EXPECT_EQ(host().Calls("REALpathFromFolderItem"), pathLookups) << "no item, no path asked";
    }
    EXPECT_EQ(GunzipFile(old), kept);
    EXPECT_EQ(std::distance(fs::directory_iterator(PathOf("")), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(entries))
        << "nothing created";
    EXPECT_TRUE(fs::is_directory(PathOf("dir")));
    ExpectNoFileAnswers(file);
  }
}

TEST_F(GZipFileTest, UnreadableAndUnwritableFilesAreRefused) {
#if defined(_WIN32)
  GTEST_SKIP() << "no POSIX permissions on this target";
#else
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const fs::path path = GzipFile("locked.gz", "locked");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  for (const char* mode : {"rb", "wb", "ab"}) {
    SCOPED_TRACE(mode);
    ObjectRef file = NewFile();
    EXPECT_FALSE(Open(file, path, mode));
    EXPECT_EQ(LastError(file), -1);
  }
  chmod(path.c_str(), 0600);
  EXPECT_EQ(GunzipFile(path), "locked");
#endif
}

class GZipFileWithoutPathsTest : public GZipFileTest {
 protected:
  refhost::Options HostOptions() const override { return Withholding("REALpathFromFolderItem"); }
};

TEST_F(GZipFileWithoutPathsTest, HostWithoutFolderItemPathsIsRefused) {
  ObjectRef file = NewFile();
  EXPECT_FALSE(Open(file, PathOf("new.gz"), "wb"));
  EXPECT_EQ(LastError(file), -1);
  EXPECT_FALSE(fs::exists(PathOf("new.gz")));
}

// The bytes are gone from the file: nil with -1 says so, where nil with 0 would pass for the end.
TEST_F(GZipFileTest, ReadWhoseStringTheHostCannotBuildFails) {
  const std::string content = SampleText(3000, 9);
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, GzipFile("data.gz", content), "rb"));
  host().Withhold("REALBuildString");
  EXPECT_TRUE(file.Call<StringRef>("Read", std::int32_t{1000}).IsNil());
  EXPECT_EQ(LastError(file), -1);
  host().Supply("REALBuildString");
  EXPECT_EQ(file.Call<StringRef>("Read", std::int32_t{5000}).Bytes(), content.substr(1000));
  EXPECT_EQ(LastError(file), 0);
  EXPECT_TRUE(file.Call<StringRef>("Read", std::int32_t{10}).IsNil());
  EXPECT_EQ(LastError(file), 0) << "the end of a complete file";
}

class GZipFileWithoutStringsTest : public GZipFileTest {
 protected:
  refhost::Options HostOptions() const override { return Withholding("REALBuildString"); }
};

// The reference's read loops against a host that builds no string: each ends, and neither shows
// the failure as a file read to its end. The ReadByte loop needs no string, and tells a truncated
// end through ErrorCode alone. Once the host builds strings again, the same loops read it all.
TEST_F(GZipFileWithoutStringsTest, ReferenceReadLoopsEndAndReportTheFailure) {
  const std::string content = SampleText(3000, 4);
  const fs::path whole = GzipFile("whole.gz", content);
  const std::string bytes = GzipBytes(content, 9);
  const fs::path cut = PathOf("cut.gz");
  WriteFile(cut, bytes.substr(0, bytes.size() - 12));

  ObjectRef file = NewFile();
  GzipRead read = ReadGzipFile(host(), file, whole.string());
  ASSERT_TRUE(read.opened);
  EXPECT_FALSE(read.complete);
  EXPECT_EQ(read.ended, -1) << "the bytes read could not be delivered";
  EXPECT_EQ(read.content, "");

  read = ReadGzipFileByBytes(host(), file, whole.string());
  EXPECT_TRUE(read.complete);
  EXPECT_EQ(read.content, content);
  read = ReadGzipFileByBytes(host(), file, cut.string());
  EXPECT_FALSE(read.complete);
  EXPECT_EQ(read.ended, Z_BUF_ERROR);
  EXPECT_EQ(read.message, "") << "the host built no text";
  EXPECT_EQ(content.compare(0, read.content.size(), read.content), 0);

  // The text exists, but nil would pass for "no error": Lasterror says that the host had no room.
  ASSERT_TRUE(Open(file, cut, "rb"));
  while (file.Call<std::int32_t>("ReadByte") >= 0) {
  }
  EXPECT_TRUE(file.Get<StringRef>("ErrorMessage").IsNil());
  EXPECT_EQ(LastError(file), Z_MEM_ERROR);
  host().Supply("REALBuildString");
  const StringRef message = file.Get<StringRef>("ErrorMessage");
  EXPECT_NE(message.Bytes().find("unexpected end of file"), std::string::npos) << message.Bytes();
  EXPECT_EQ(LastError(file), -1);
  file.Call("Close");
  file.Set("Lasterror", 0);

  read = ReadGzipFile(host(), file, whole.string());
  EXPECT_TRUE(read.complete);
  EXPECT_EQ(read.content, content);
  read = ReadGzipFile(host(), file, cut.string());
  EXPECT_FALSE(read.complete);
  EXPECT_EQ(read.ended, Z_BUF_ERROR);
  EXPECT_NE(read.message.find("unexpected end of file"), std::string::npos) << read.message;
}

TEST_F(GZipFileTest, OpenOverAnOpenFileCompletesItFirst) {
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, PathOf("first.gz"), "wb"));
  const std::int32_t first = Handle(file);
  file.Call("Write", Str("first file"));
  ASSERT_TRUE(Open(file, PathOf("second.gz"), "wb"));
  EXPECT_NE(Handle(file), first);
  EXPECT_EQ(LastError(file), 0);
  EXPECT_EQ(GunzipFile(PathOf("first.gz")), "first file") << "closed and complete";
  file.Call("Write", Str("second file"));
  file.Call("Close");
  EXPECT_EQ(LastError(file), 0);
  file.Call("Close");
  EXPECT_EQ(LastError(file), 0) << "a second Close";
  EXPECT_EQ(GunzipFile(PathOf("second.gz")), "second file");
}

// The gzip layer reports a truncated file when it is closed after reading up to the cut.
TEST_F(GZipFileTest, OpenOverAFileWhoseCloseFailsEndsWithNoFile) {
  const std::string content = SampleText(5000);
  const std::string whole = GzipBytes(content);
  WriteFile(PathOf("cut.gz"), whole.substr(0, whole.size() - 5));
  const fs::path other = GzipFile("other.gz", "other");
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, PathOf("cut.gz"), "rb"));
  EXPECT_EQ(ReadAll(file), content);
  EXPECT_EQ(LastError(file), Z_BUF_ERROR) << "the end of a truncated file";

  EXPECT_FALSE(Open(file, other, "rb"));
  EXPECT_EQ(Handle(file), 0);
  EXPECT_EQ(LastError(file), Z_BUF_ERROR) << "the failed close's code";
  EXPECT_FALSE(Open(file, other, "rb")) << "refused until the outcome is cleared";
  file.Call("Close");
  ASSERT_TRUE(Open(file, other, "rb"));
  EXPECT_EQ(ReadAll(file), "other");
}

TEST_F(GZipFileTest, CloseOfAFileThatCannotBeWrittenReportsTheGzipLayersError) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a device that refuses writes";
#else
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, "/dev/full", "wb"));
  file.Call("Write", Str("held in the gzip layer's buffer until the close"));
  EXPECT_EQ(LastError(file), 0);
  EXPECT_FALSE(Open(file, GzipFile("other.gz", "x"), "rb"));
  EXPECT_EQ(Handle(file), 0);
  EXPECT_EQ(LastError(file), Z_ERRNO);

  // The flush that meets the failed write answers it; every flush after it is refused.
  file.Call("Close");
  ASSERT_TRUE(Open(file, "/dev/full", "wb"));
  file.Call("Write", Str("flushed at once"));
  file.Call("Flush", std::int32_t{Z_SYNC_FLUSH});
  EXPECT_EQ(LastError(file), Z_ERRNO);
  file.Call("Flush", std::int32_t{Z_SYNC_FLUSH});
  EXPECT_EQ(LastError(file), Z_STREAM_ERROR);
  file.Call("Write", Str("more"));
  EXPECT_EQ(LastError(file), -1);
  file.Call("Close");
  EXPECT_EQ(LastError(file), Z_ERRNO);
#endif
}

// ---- Handle and the open-file table ----

// More files than the table once held in all, so that no fixed limit passes unseen.
constexpr std::size_t kManyFiles = 300;

// Ids written by a program, kept after their file closed, or shown by another object, name no file
// of this object: with no file open at all, and with many files open that they must not reach.
TEST_F(GZipFileTest, HandleThatNamesNoFileOfItsObjectNeverReachesTheGzipLayer) {
  const fs::path path = GzipFile("data.gz", "data");
  const auto expectNoFile = [&](std::int32_t value) {
    SCOPED_TRACE(value);
    ObjectRef file = NewFile();
    file.Set("Handle", value);
    ExpectNoFileAnswers(file);
    EXPECT_EQ(Handle(file), value) << "only closing clears it; a program reads what it wrote";
    // Closing names nothing the gzip layer knows, which it answers with its stream error.
    file.Call("Close");
    EXPECT_EQ(Handle(file), 0);
    EXPECT_EQ(LastError(file), Z_STREAM_ERROR);

    // Open closes the file the object had first, and that close fails the same way.
    for (const auto& [target, mode] :
         {std::pair{PathOf("never.gz"), "wb"}, std::pair{path, "rb"}}) {
      SCOPED_TRACE(mode);
      ObjectRef opener = NewFile();
      opener.Set("Handle", value);
      EXPECT_FALSE(Open(opener, target, mode));
      EXPECT_EQ(Handle(opener), 0);
      EXPECT_EQ(LastError(opener), Z_STREAM_ERROR);
    }
    EXPECT_FALSE(fs::exists(PathOf("never.gz")));

    ObjectRef dropped = NewFile();
    dropped.Set("Handle", value);
    dropped.Destroy();
  };
  for (const std::int32_t value : {kIntMin, -1, 1, 2, 255, 256, 12345, kIntMax}) {
    expectNoFile(value);
  }

  ObjectRef first = NewFile();
  ASSERT_TRUE(Open(first, path, "rb"));
  const std::int32_t stale = Handle(first);
  first.Call("Close");
  std::vector<ObjectRef> live;
  live.reserve(kManyFiles);
  for (std::size_t i = 0; i < kManyFiles; ++i) {
    live.push_back(NewFile());
    ASSERT_TRUE(Open(live.back(), path, "rb")) << i;
  }
  for (const std::int32_t value : {stale, Handle(live[0]), Handle(live[kManyFiles / 2]),
                                   Handle(live.back()), 12345, -1, kIntMin, kIntMax}) {
    expectNoFile(value);
  }
  for (ObjectRef& file : live) {
    EXPECT_EQ(ReadAll(file), "data") << "another object's file was touched";
    file.Call("Close");
    EXPECT_EQ(LastError(file), Z_OK) << "and it is still its owner's to close";
  }
}

// Ids are easy to guess (the first file has 1): written into a second object, one reaches nothing,
// and its owner reads, writes and closes the file as though nobody had tried.
TEST_F(GZipFileTest, AnotherObjectsIdReachesNothingAndItsOwnerGoesOn) {
  ObjectRef owner = NewFile();
  ObjectRef intruder = NewFile();
  ASSERT_TRUE(Open(owner, GzipFile("ten.gz", "0123456789"), "rb"));
  intruder.Set("Handle", Handle(owner));
  EXPECT_TRUE(intruder.Call<StringRef>("Read", std::int32_t{4}).IsNil());
  EXPECT_EQ(LastError(intruder), -1);
  intruder.Set("Position", 8);
  EXPECT_EQ(owner.Call<StringRef>("Read", std::int32_t{4}).Bytes(), "0123");
  intruder.Call("Close");
  EXPECT_EQ(LastError(intruder), Z_STREAM_ERROR);
  EXPECT_EQ(owner.Call<StringRef>("Read", std::int32_t{10}).Bytes(), "456789");
  owner.Call("Close");
  EXPECT_EQ(LastError(owner), Z_OK);

  ASSERT_TRUE(Open(owner, PathOf("own.gz"), "wb"));
  intruder.Set("Handle", Handle(owner));
  intruder.Call("Write", Str("intruder"));
  EXPECT_EQ(LastError(intruder), -1);
  intruder.Call("WriteByte", std::int32_t{'!'});
  EXPECT_EQ(LastError(intruder), -1);
  intruder.Call("Flush", std::int32_t{Z_FINISH});
  EXPECT_EQ(LastError(intruder), -1);
  intruder.Destroy();
  owner.Call("Write", Str("own"));
  EXPECT_EQ(LastError(owner), Z_OK);

  // The owner's own id, written over and back, names its file again.
  const std::int32_t id = Handle(owner);
  owner.Set("Handle", kIntMax);
  owner.Call("Write", Str(" lost"));
  EXPECT_EQ(LastError(owner), -1);
  owner.Set("Handle", id);
  owner.Call("Write", Str(" data"));
  EXPECT_EQ(LastError(owner), Z_OK);
  owner.Call("Close");
  EXPECT_EQ(LastError(owner), Z_OK);
  EXPECT_EQ(GunzipFile(PathOf("own.gz")), "own data");
}

// A file whose Handle was written over is not lost: Close, the destructor and an Open of another
// file close it, so that what was written reaches the disk, with the close's own answer.
TEST_F(GZipFileTest, OverwrittenHandleStillClosesTheFileItsObjectHolds) {
  enum class LetGo { kClose, kDestructor, kOpenOfAnother };
  const std::pair<LetGo, const char*> kLetGo[] = {{LetGo::kClose, "Close"},
                                                  {LetGo::kDestructor, "destructor"},
                                                  {LetGo::kOpenOfAnother, "Open of another file"}};
  const std::string content = SampleText(50000, 5);
  ObjectRef bystander = NewFile();
  ASSERT_TRUE(Open(bystander, GzipFile("bystander.gz", "bystander"), "rb"));
  for (const auto& [letGo, what] : kLetGo) {
    for (const std::int32_t overwrite : {0, 12345, kIntMin, Handle(bystander)}) {
      SCOPED_TRACE(std::string(what) + ", Handle " + std::to_string(overwrite));
      std::optional<ObjectRef> writer(NewFile());
      ASSERT_TRUE(Open(*writer, PathOf("written.gz"), "wb"));
      writer->Call("Write", Str(content));
      writer->Set("Handle", overwrite);
      writer->Call("Write", Str("reaches nothing"));
      EXPECT_EQ(LastError(*writer), -1);
      writer->Set("Lasterror", 0);
      switch (letGo) {
        case LetGo::kClose:
          writer->Call("Close");
          EXPECT_EQ(LastError(*writer), Z_OK);
          EXPECT_EQ(Handle(*writer), 0);
          break;
        case LetGo::kDestructor:
          writer.reset();
          break;
        case LetGo::kOpenOfAnother:
          EXPECT_TRUE(Open(*writer, PathOf("next.gz"), "wb"));
          EXPECT_EQ(LastError(*writer), Z_OK);
          writer->Call("Write", Str("next"));
          writer->Call("Close");
          EXPECT_EQ(GunzipFile(PathOf("next.gz")), "next");
          break;
      }
      EXPECT_EQ(GunzipFile(PathOf("written.gz")), content) << "complete on disk";
      fs::remove(PathOf("written.gz"));
    }
  }
  EXPECT_EQ(ReadAll(bystander), "bystander");
}

// Each object lets go of its file by writing 0 over Handle and then goes: the destructor closes
// the file and frees its entry, so that no object is ever refused for want of room.
TEST_F(GZipFileTest, ObjectsThatDropTheirHandlesLeaveNoEntryBehind) {
  for (std::size_t i = 0; i < kManyFiles; ++i) {
    ObjectRef file = NewFile();
    ASSERT_TRUE(Open(file, PathOf("f" + std::to_string(i) + ".gz"), "wb")) << i;
    file.Call("Write", Str("file " + std::to_string(i)));
    file.Set("Handle", 0);
  }
  ObjectRef last = NewFile();
  ASSERT_TRUE(Open(last, PathOf("last.gz"), "wb"));
  last.Call("Write", Str("last"));
  last.Call("Close");
  EXPECT_EQ(LastError(last), Z_OK);
  EXPECT_EQ(GunzipFile(PathOf("last.gz")), "last");
  for (std::size_t i = 0; i < kManyFiles; ++i) {
    EXPECT_EQ(GunzipFile(PathOf("f" + std::to_string(i) + ".gz")), "file " + std::to_string(i));
  }
}

// A refused open keeps nothing: after many of them the object holds no file, and opens as new.
TEST_F(GZipFileTest, RefusedOpensKeepNoPlaceInTheTable) {
  ObjectRef file = NewFile();
  for (std::size_t i = 0; i < kManyFiles; ++i) {
    file.Set("Lasterror", 0);
    ASSERT_FALSE(Open(file, PathOf("missing") / "file.gz", "rb")) << i;
    ASSERT_EQ(LastError(file), -1);
    ASSERT_EQ(Handle(file), 0);
  }
  file.Call("Close");
  EXPECT_EQ(LastError(file), Z_OK) << "nothing held, nothing closed";
  ASSERT_TRUE(Open(file, GzipFile("data.gz", "data"), "rb"));
  EXPECT_EQ(ReadAll(file), "data");
  file.Call("Close");
  EXPECT_EQ(LastError(file), Z_OK);
}

TEST_F(GZipFileTest, IdsAreNeverHandedOutTwice) {
  const fs::path path = GzipFile("data.gz", "data");
  std::set<std::int32_t> seen;
  ObjectRef held = NewFile();  // keeps one id taken, so that ids skip over it
  ASSERT_TRUE(Open(held, path, "rb"));
  seen.insert(Handle(held));
  for (std::size_t i = 0; i < 3 * kManyFiles; ++i) {
    ObjectRef file = NewFile();
    ASSERT_TRUE(Open(file, path, "rb"));
    const std::int32_t id = Handle(file);
    EXPECT_GT(id, 0);
    EXPECT_TRUE(seen.insert(id).second) << "id " << id << " handed out again";
  }
  EXPECT_EQ(ReadAll(held), "data");
}

// No fixed limit: the table grows with the files open, and every one is its own.
TEST_F(GZipFileTest, ManyFilesOpenAtOnceAreEachTheirOwn) {
  std::vector<ObjectRef> open;
  open.reserve(kManyFiles);
  for (std::size_t i = 0; i < kManyFiles; ++i) {
    open.push_back(NewFile());
    ASSERT_TRUE(Open(open.back(), PathOf("m" + std::to_string(i) + ".gz"), "wb")) << i;
  }
  for (std::size_t i = 0; i < kManyFiles; ++i) {
    open[i].Call("Write", Str("many " + std::to_string(i)));
    EXPECT_EQ(LastError(open[i]), Z_OK);
  }
  for (std::size_t i = kManyFiles; i-- > 0;) {
    open[i].Call("Close");
    EXPECT_EQ(LastError(open[i]), Z_OK);
    EXPECT_EQ(GunzipFile(PathOf("m" + std::to_string(i) + ".gz")), "many " + std::to_string(i));
  }
}

TEST_F(GZipFileTest, DroppingAnObjectCompletesTheFileItWasWriting) {
  const std::string first = SampleText(100000, 3);
  const std::string second = RandomBytes(3000, 3);
  for (const char* mode : {"wb", "ab"}) {
    SCOPED_TRACE(mode);
    ObjectRef file = NewFile();
    ASSERT_TRUE(Open(file, PathOf("dropped.gz"), mode));
    file.Call("Write", Str(mode[0] == 'w' ? first : second));
    EXPECT_EQ(LastError(file), 0);
  }
  EXPECT_EQ(GunzipFile(PathOf("dropped.gz")), first + second) << "two complete members";
}

// ---- Write and WriteByte ----

// The gzip layer counts 0 bytes written both for no bytes and for a file being read; every write
// to a file being read fails, the empty one too.
TEST_F(GZipFileTest, WriteOfNothingAnswersAsEveryWriteInItsDirection) {
  struct Case {
    const char* mode;
    std::int32_t expected;
  };
  const Case kCases[] = {{"rb", -1}, {"r", -1}, {"wb", 0}, {"ab", 0}, {"wb9", 0}, {"wT", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    const fs::path path = GzipFile("data.gz", "data");
    ObjectRef file = NewFile();
    ASSERT_TRUE(Open(file, path, c.mode));
    for (const char* data : {"", "abc", ""}) {
      SCOPED_TRACE(data);
      file.Call("Write", Str(data));
      EXPECT_EQ(LastError(file), c.expected);
    }
    if (c.mode[0] == 'r') {
      EXPECT_EQ(ReadAll(file), "data");
    }
    file.Call("Close");
    EXPECT_EQ(LastError(file), Z_OK);
  }
}

TEST_F(GZipFileTest, WriteOfNilFailsAndOfNothingSucceeds) {
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, PathOf("empty.gz"), "wb"));
  file.Call("Write", StringRef());
  EXPECT_EQ(LastError(file), -1);
  file.Call("Write", Str(""));
  EXPECT_EQ(LastError(file), 0);
  file.Call("Close");
  EXPECT_EQ(LastError(file), 0);
  EXPECT_EQ(GunzipFile(PathOf("empty.gz")), "");
}

TEST_F(GZipFileTest, WriteByteWritesTheLowEightBits) {
  struct Case {
    std::int32_t value;
    char byte;
  };
  const Case kCases[] = {{321, 'A'},  {0, '\0'},        {-1, '\xFF'},    {255, '\xFF'},
                         {256, '\0'}, {256 + 'z', 'z'}, {kIntMin, '\0'}, {kIntMax, '\xFF'}};
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, PathOf("bytes.gz"), "wb"));
  std::string expected;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    file.Set("Lasterror", 7);
    file.Call("WriteByte", c.value);
    EXPECT_EQ(LastError(file), 0);
    expected += c.byte;
  }
  file.Call("Close");
  EXPECT_EQ(LastError(file), 0);
  EXPECT_EQ(GunzipFile(PathOf("bytes.gz")), expected);
}

TEST_F(GZipFileTest, LargeWritesArriveWhole) {
  const std::string data = RandomBytes(300000, 5) + SampleText(300000, 5);
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, PathOf("large.gz"), "wb9"));
  file.Call("Write", Str(data));
  EXPECT_EQ(LastError(file), 0);
  file.Call("Close");
  EXPECT_EQ(GunzipFile(PathOf("large.gz")), data);
}

// ---- Read and ReadByte ----

TEST_F(GZipFileTest, ReadPastTheEndGivesWhatIsLeftThenNil) {
  const std::string content = SampleText(50);
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, GzipFile("fifty.gz", content), "rb"));
  EXPECT_EQ(file.Call<StringRef>("Read", std::int32_t{20}).Bytes(), content.substr(0, 20));
  EXPECT_FALSE(file.Get<bool>("EOF"));
  file.Set("Lasterror", 7);
  const StringRef rest = file.Call<StringRef>("Read", std::int32_t{100});
  EXPECT_EQ(rest.Bytes(), content.substr(20));
  EXPECT_EQ(rest.Encoding(), kwz::kEncodingBinary);
  EXPECT_EQ(LastError(file), 0);
  file.Set("Lasterror", 7);
  EXPECT_TRUE(file.Call<StringRef>("Read", std::int32_t{100}).IsNil());
  EXPECT_EQ(LastError(file), 0) << "the end of the data is no error";
  EXPECT_TRUE(file.Get<bool>("EOF"));
  EXPECT_EQ(LastError(file), -1);

  // EOF turns true only once a read tried to go past the end: reading exactly to it is not enough.
  file.Call("Rewind");
  EXPECT_EQ(file.Call<StringRef>("Read", std::int32_t{50}).Bytes(), content);
  EXPECT_FALSE(file.Get<bool>("EOF"));
  EXPECT_TRUE(file.Call<StringRef>("Read", std::int32_t{1}).IsNil());
  EXPECT_TRUE(file.Get<bool>("EOF"));
}

TEST_F(GZipFileTest, ReadOfNoBytesOrFewerIsRefusedAndConsumesNothing) {
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, GzipFile("data.gz", "abcdef"), "rb"));
  for (std::int32_t count : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(count);
    file.Set("Lasterror", 7);
    EXPECT_TRUE(file.Call<StringRef>("Read", count).IsNil());
    EXPECT_EQ(LastError(file), -1);
  }
  EXPECT_EQ(ReadAll(file), "abcdef");
}

// 2 GiB cannot be had in a 32-bit Windows process, where this must give nil and consume nothing;
// where it can be had (64-bit targets, a 32-bit Linux process on a 64-bit kernel) the read simply
// succeeds.
TEST_F(GZipFileTest, ReadOfMoreThanCanBeAllocatedGivesNil) {
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, GzipFile("data.gz", "abcdef"), "rb"));
  const StringRef huge = file.Call<StringRef>("Read", std::numeric_limits<std::int32_t>::max());
  if (huge.IsNil()) {
    EXPECT_EQ(LastError(file), -1);
    EXPECT_EQ(ReadAll(file), "abcdef");
  } else {
    EXPECT_EQ(huge.Bytes(), "abcdef");
    EXPECT_EQ(LastError(file), 0);
  }
}

TEST_F(GZipFileTest, ReadByteLeavesLasterrorAtMinusOne) {
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, GzipFile("two.gz", "A\xFF"), "rb"));
  for (std::int32_t expected : {65, 255, -1, -1}) {
    file.Set("Lasterror", 7);
    EXPECT_EQ(file.Call<std::int32_t>("ReadByte"), expected);
    EXPECT_EQ(LastError(file), -1);
  }
  EXPECT_TRUE(file.Get<bool>("EOF"));
}

TEST_F(GZipFileTest, ReadByteAndReadShareOnePosition) {
  const std::string content = SampleText(20000, 9);
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, GzipFile("data.gz", content), "rb"));
  std::string got;
  while (got.size() < content.size()) {
    const std::int32_t byte = file.Call<std::int32_t>("ReadByte");
    ASSERT_NE(byte, -1);
    got += static_cast<char>(byte);
    got += file.Call<StringRef>("Read", std::int32_t{777}).Bytes();
    EXPECT_EQ(file.Get<std::int32_t>("Position"), static_cast<std::int32_t>(got.size()));
  }
  EXPECT_EQ(got, content);
}

// ---- members that need the other kind of file ----

TEST_F(GZipFileTest, MembersOfTheOtherDirectionReportTheGzipLayersRefusal) {
  ObjectRef reader = NewFile();
  ASSERT_TRUE(Open(reader, GzipFile("data.gz", "data"), "rb"));
  reader.Call("SetParameter", std::int32_t{9}, std::int32_t{Z_DEFAULT_STRATEGY});
  EXPECT_EQ(LastError(reader), Z_STREAM_ERROR);
  reader.Call("Flush", std::int32_t{Z_SYNC_FLUSH});
  EXPECT_EQ(LastError(reader), Z_STREAM_ERROR);
  reader.Call("Write", Str("abc"));
  EXPECT_EQ(LastError(reader), -1);
  reader.Call("Write", StringRef());
  EXPECT_EQ(LastError(reader), -1);
  reader.Call("WriteByte", std::int32_t{'a'});
  EXPECT_EQ(LastError(reader), -1);
  EXPECT_EQ(ReadAll(reader), "data");

  ObjectRef writer = NewFile();
  ASSERT_TRUE(Open(writer, PathOf("written.gz"), "wb"));
  writer.Call("Write", Str("written"));
  writer.Call("Rewind");
  EXPECT_EQ(LastError(writer), -1);
  EXPECT_TRUE(writer.Call<StringRef>("Read", std::int32_t{10}).IsNil());
  EXPECT_EQ(LastError(writer), -1);
  EXPECT_EQ(writer.Call<std::int32_t>("ReadByte"), -1);
  EXPECT_FALSE(writer.Get<bool>("EOF"));
  EXPECT_EQ(writer.Get<std::int32_t>("ErrorCode"), Z_OK);
  EXPECT_TRUE(writer.Get<StringRef>("ErrorMessage").IsNil());
  EXPECT_EQ(LastError(writer), -1);
  writer.Call("Close");
  EXPECT_EQ(LastError(writer), 0);
  EXPECT_EQ(GunzipFile(PathOf("written.gz")), "written");
}

// Found by fuzzing: the gzip layer read a plain-bytes file's unset deflate state when it was
// given new parameters, and crashed on whatever that memory held.
TEST_F(GZipFileTest, ParametersOnAFileWrittenAsPlainBytesAreRefused) {
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, PathOf("plain.bin"), "wT"));
  file.Call("Write", Str("first "));
  for (const std::int32_t level : {std::int32_t{0}, std::int32_t{9}, INT32_MIN}) {
    file.Call("SetParameter", level, std::int32_t{Z_DEFAULT_STRATEGY});
    EXPECT_EQ(LastError(file), Z_STREAM_ERROR) << level;
  }
  file.Call("Write", Str("second"));
  EXPECT_EQ(LastError(file), 0);
  file.Call("Close");
  EXPECT_EQ(LastError(file), Z_OK);
  EXPECT_EQ(ReadFile(PathOf("plain.bin").string()), "first second");
}

// The gzip layer would keep such values and fail the next write's start of its stream.
TEST_F(GZipFileTest, ParametersOutsideDeflatesRangesAreRefusedAndTheFileStaysSound) {
  struct Parameters {
    std::int32_t level, strategy, lastError;
  };
  const Parameters kCases[] = {
      {10, Z_DEFAULT_STRATEGY, Z_STREAM_ERROR},
      {-2, Z_DEFAULT_STRATEGY, Z_STREAM_ERROR},
      {INT32_MIN, Z_FILTERED, Z_STREAM_ERROR},
      {INT32_MAX, Z_FILTERED, Z_STREAM_ERROR},
      {6, 5, Z_STREAM_ERROR},
      {6, -1, Z_STREAM_ERROR},
      {1, INT32_MIN, Z_STREAM_ERROR},
      {-1, Z_DEFAULT_STRATEGY, Z_OK},
      {9, Z_FIXED, Z_OK},
      {0, Z_HUFFMAN_ONLY, Z_OK},
  };
  const std::string text = SampleText(20000, 8);
  for (const Parameters& c : kCases) {
    SCOPED_TRACE(std::to_string(c.level) + ", " + std::to_string(c.strategy));
    for (const bool written : {false, true}) {  // before any data, and in the middle of it
      ObjectRef file = NewFile();
      ASSERT_TRUE(Open(file, PathOf("set.gz"), "wb"));
      if (written) file.Call("Write", Str(text));
      file.Call("SetParameter", c.level, c.strategy);
      EXPECT_EQ(LastError(file), c.lastError);
      file.Call("Write", Str(text));
      EXPECT_EQ(LastError(file), 0) << "still writable";
      file.Call("Close");
      EXPECT_EQ(LastError(file), 0);
      EXPECT_EQ(GunzipFile(PathOf("set.gz")), written ? text + text : text);
    }
  }
}

TEST_F(GZipFileTest, ParametersAndFlushesWhileWritingPassThroughTheirResults) {
  const std::string a = SampleText(40000, 1), b = RandomBytes(20000, 2), c = SampleText(30000, 3);
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, PathOf("mixed.gz"), "wb1"));
  file.Call("Write", Str(a));
  file.Call("SetParameter", std::int32_t{0}, std::int32_t{Z_DEFAULT_STRATEGY});
  EXPECT_EQ(LastError(file), Z_OK);
  file.Call("Write", Str(b));
  file.Call("Flush", std::int32_t{Z_SYNC_FLUSH});
  EXPECT_EQ(LastError(file), Z_OK);
  file.Call("SetParameter", std::int32_t{9}, std::int32_t{Z_HUFFMAN_ONLY});
  EXPECT_EQ(LastError(file), Z_OK);
  file.Call("Write", Str(c));
  file.Call("Flush", std::int32_t{Z_FULL_FLUSH});
  EXPECT_EQ(LastError(file), Z_OK);
  file.Call("Flush", std::int32_t{99});
  EXPECT_EQ(LastError(file), Z_STREAM_ERROR) << "not a flush mode";
  // A finishing flush ends the member; the next write starts another, and readers join them.
  file.Call("Flush", std::int32_t{Z_FINISH});
  EXPECT_EQ(LastError(file), Z_OK);
  file.Call("Write", Str(a));
  EXPECT_EQ(LastError(file), Z_OK);
  file.Call("Close");
  EXPECT_EQ(LastError(file), Z_OK);
  EXPECT_EQ(GunzipFile(PathOf("mixed.gz")), a + b + c + a);
  const std::string bytes = ReadFile(PathOf("mixed.gz"));
  z_stream member = {};
  ASSERT_EQ(inflateInit2(&member, 16 + MAX_WBITS), Z_OK);
  std::string first(a.size() + b.size() + c.size() + 1, '\0');
  member.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  member.avail_in = static_cast<uInt>(bytes.size());
  member.next_out = reinterpret_cast<Bytef*>(first.data());
  member.avail_out = static_cast<uInt>(first.size());
  EXPECT_EQ(inflate(&member, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(first.substr(0, member.total_out), a + b + c) << "the first member";
  EXPECT_GT(member.avail_in, 0u) << "a second member follows";
  inflateEnd(&member);
}

// SetParameter, Flush, Rewind and Position pass zlib's answers through unchanged: the same calls
// on a file opened with zlib directly must give the same results. The exception: a level or
// strategy that deflate does not know, which the gzip layer would keep and fail on later, is
// refused with Z_STREAM_ERROR before the gzip layer sees it.
TEST_F(GZipFileTest, ParameterFlushAndSeekEdgesGiveZlibsOwnAnswers) {
  const fs::path ten = GzipFile("ten.gz", "0123456789");
  for (const char* mode : {"rb", "wb"}) {
    SCOPED_TRACE(mode);
    const bool reading = std::string(mode) == "rb";
    const fs::path path = reading ? ten : PathOf("plugin.gz");
    const fs::path direct = reading ? ten : PathOf("direct.gz");
    ObjectRef file = NewFile();
    ASSERT_TRUE(Open(file, path, mode));
    gzFile expected = gzopen(direct.string().c_str(), mode);
    ASSERT_NE(expected, nullptr);
    for (const std::int32_t a : kIntegerEdges) {
      for (const std::int32_t b : {kIntMin, -1, 0, 4, kIntMax}) {
        SCOPED_TRACE(testing::Message() << a << " " << b);
        file.Call("SetParameter", a, b);
        const bool known = a >= -1 && a <= 9 && b >= 0 && b <= 4;
        EXPECT_EQ(LastError(file), known ? gzsetparams(expected, a, b) : Z_STREAM_ERROR);
      }
      file.Call("Flush", a);
      EXPECT_EQ(LastError(file), gzflush(expected, a)) << a;
    }
    file.Call("Rewind");
    EXPECT_EQ(LastError(file), gzrewind(expected));
    if (reading) {
      // Far seeks on a file being written would have the gzip layer write that many zeros.
      for (const std::int32_t to : {kIntMin, -1, 3, kIntMax, 0}) {
        file.Set("Position", to);
        gzseek(expected, to, SEEK_SET);
        const z_off_t at = gztell(expected);
        EXPECT_EQ(file.Get<std::int32_t>("Position"),
                  at >= 0 && at <= kIntMax ? static_cast<std::int32_t>(at) : -1)
            << to;
      }
    }
    file.Call("Close");
    EXPECT_EQ(LastError(file), gzclose(expected));
  }
}

// ---- Position ----

TEST_F(GZipFileTest, PositionReadsAndSeeksInTheUncompressedData) {
  const std::string content = SampleText(100000, 4);
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, GzipFile("data.gz", content), "rb"));
  file.Set("Lasterror", 7);
  EXPECT_EQ(file.Get<std::int32_t>("Position"), 0);
  for (std::int32_t offset : {500, 99999, 10, 0, 65536, 65535, 3}) {
    SCOPED_TRACE(offset);
    file.Set("Position", offset);
    EXPECT_EQ(file.Get<std::int32_t>("Position"), offset);
    EXPECT_EQ(file.Call<std::int32_t>("ReadByte"),
              static_cast<unsigned char>(content[static_cast<std::size_t>(offset)]));
    EXPECT_EQ(file.Get<std::int32_t>("Position"), offset + 1);
    file.Set("Lasterror", 7);
    file.Set("Position", offset);
    EXPECT_EQ(LastError(file), 7) << "Position leaves Lasterror alone";
  }
  file.Set("Position", 40);
  EXPECT_EQ(file.Call<std::int32_t>("ReadByte"), static_cast<unsigned char>(content[40]));
  file.Set("Position", -5);
  EXPECT_EQ(file.Get<std::int32_t>("Position"), 41) << "a refused seek stays where it was";
  EXPECT_EQ(file.Call<std::int32_t>("ReadByte"), static_cast<unsigned char>(content[41]));
  file.Call("Rewind");
  EXPECT_EQ(LastError(file), Z_OK);
  EXPECT_EQ(file.Get<std::int32_t>("Position"), 0);
  EXPECT_EQ(ReadAll(file, 30000), content);
  EXPECT_EQ(file.Get<std::int32_t>("Position"), 100000);
}

TEST_F(GZipFileTest, PositionWhileWritingCountsBytesAndSeeksForwardWithZeros) {
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, PathOf("holes.gz"), "wb"));
  file.Call("Write", Str("head"));
  EXPECT_EQ(file.Get<std::int32_t>("Position"), 4);
  file.Set("Position", 10);
  file.Call("Write", Str("tail"));
  EXPECT_EQ(file.Get<std::int32_t>("Position"), 14);
  file.Set("Position", 2);
  EXPECT_EQ(file.Get<std::int32_t>("Position"), 14) << "a written file does not go back";
  file.Call("Close");
  EXPECT_EQ(GunzipFile(PathOf("holes.gz")), std::string("head\0\0\0\0\0\0tail", 14));
}

// ---- damaged and foreign files ----

struct DamagedCase {
  const char* what;
  std::function<std::string(const std::string& gzip)> damage;
  std::optional<std::string> data;  // what Read gives before its first nil; nullopt: anything
  std::int32_t lastError;           // after that nil
  std::int32_t errorCode;
  const char* message;  // nullptr: nil
};

TEST_F(GZipFileTest, DamagedTruncatedAndForeignFilesGiveTheGzipLayersAnswers) {
  const std::string content = SampleText(30000, 6);
  const std::string gzip = GzipBytes(content);
  const std::string plain = "plain text, no gzip header at all\n";
  const auto flip = [](const std::string& bytes, std::size_t at) {
    return bytes.substr(0, at) + static_cast<char>(bytes.at(at) ^ 0x55) + bytes.substr(at + 1);
  };
  const DamagedCase kCases[] = {
      // All the data there is, then the end with -5 where a complete file ends with 0.
      {"truncated trailer", [](const std::string& g) { return g.substr(0, g.size() - 5); }, content,
       Z_BUF_ERROR, Z_BUF_ERROR, "unexpected end of file"},
      {"truncated in the data", [](const std::string& g) { return g.substr(0, g.size() / 2); },
       std::nullopt, Z_BUF_ERROR, Z_BUF_ERROR, "unexpected end of file"},
      {"header only", [](const std::string& g) { return g.substr(0, 10); }, "", Z_BUF_ERROR,
       Z_BUF_ERROR, "unexpected end of file"},
      {"damaged CRC", [&](const std::string& g) { return flip(g, g.size() - 8); }, std::nullopt, -1,
       Z_DATA_ERROR, "incorrect data check"},
      {"damaged length", [&](const std::string& g) { return flip(g, g.size() - 2); }, std::nullopt,
       -1, Z_DATA_ERROR, "incorrect length check"},
      {"damaged method", [&](const std::string& g) { return flip(g, 2); }, "", -1, Z_DATA_ERROR,
       "unknown compression method"},
      {"damaged data", [&](const std::string& g) { return flip(flip(g, 200), 201); }, std::nullopt,
       -1, Z_DATA_ERROR, nullptr},
      // Read as the plain bytes they are.
      {"not gzip", [&](const std::string&) { return plain; }, plain, 0, Z_OK, nullptr},
      {"empty file", [](const std::string&) { return std::string(); }, "", 0, Z_OK, nullptr},
      // Dropped without a word.
      {"trailing bytes", [](const std::string& g) { return g + std::string("\0\0garbage", 9); },
       content, 0, Z_OK, nullptr},
      {"two members", [](const std::string& g) { return g + g; }, content + content, 0, Z_OK,
       nullptr},
  };
  for (const DamagedCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path path = PathOf("damaged.gz");
    WriteFile(path, c.damage(gzip));
    ObjectRef file = NewFile();
    ASSERT_TRUE(Open(file, path, "rb"));
    const std::string got = ReadAll(file, 1000);
    if (c.data) {
      EXPECT_EQ(got, *c.data);
    } else {
      EXPECT_LE(got.size(), content.size());
    }
    EXPECT_EQ(LastError(file), c.lastError);
    EXPECT_EQ(file.Get<std::int32_t>("ErrorCode"), c.errorCode);
    const StringRef message = file.Get<StringRef>("ErrorMessage");
    if (c.message != nullptr) {
      // The gzip layer names the file in its texts.
      EXPECT_EQ(message.Bytes(), path.string() + ": " + c.message);
      EXPECT_EQ(message.Encoding(), kwz::kEncodingASCII);
    } else if (c.errorCode == Z_OK) {
      EXPECT_TRUE(message.IsNil());
    } else {
      EXPECT_FALSE(message.IsNil());
    }
    EXPECT_EQ(LastError(file), -1);
    EXPECT_TRUE(file.Call<StringRef>("Read", std::int32_t{10}).IsNil());
    EXPECT_EQ(LastError(file), c.lastError) << "the end, again";
    EXPECT_EQ(file.Call<std::int32_t>("ReadByte"), -1);
    file.Call("Close");
    EXPECT_EQ(LastError(file), c.errorCode == Z_BUF_ERROR ? Z_BUF_ERROR : Z_OK);

    // Rewind starts over after every end but corrupt data, which the gzip layer will not read
    // again: its answer is -1 there.
    file.Set("Lasterror", 0);
    ASSERT_TRUE(Open(file, path, "rb"));
    EXPECT_EQ(ReadAll(file, 1000), got);
    file.Call("Rewind");
    EXPECT_EQ(LastError(file), c.errorCode == Z_DATA_ERROR ? -1 : Z_OK);
    if (c.errorCode != Z_DATA_ERROR) {
      EXPECT_EQ(ReadAll(file, 1000), got);
    }
    file.Call("Close");
  }
}

// ---- files from other tools ----

struct Fixture {
  const char* file;
  const char* madeBy;
};
// Made by tests/data/gzip/make_fixtures.py; each holds the bytes of text.txt.
const Fixture kFixtures[] = {
    {"gzip9_named.gz", "gzip -9 -N, with a stored name"},
    {"pigz_blocks.gz", "pigz with small blocks"},
    {"python_mtime.gz", "Python's gzip, with a name and an mtime"},
    {"all_header_fields.gz", "by hand: FEXTRA, FNAME, FCOMMENT, FHCRC"},
    {"append_member.gz", "Python's gzip, a second member in append mode"},
    {"multi_member.gz", "gzip, Python (an empty member) and pigz, concatenated"},
    {"trailing_bytes.gz", "gzip, followed by zeros and text"},
};

class GZipFixtureTest : public GZipFileTest, public ::testing::WithParamInterface<Fixture> {
 protected:
  // A copy in the test's folder, so that every target opens it by a path of its own kind.
  fs::path Copy() {
    const fs::path path = PathOf(GetParam().file);
    fs::copy_file(TestData(std::string("gzip/") + GetParam().file), path);
    return path;
  }
};

TEST_P(GZipFixtureTest, ReadGivesTheRightBytes) {
  const std::string text = ReadFile(TestData("gzip/text.txt"));
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, Copy(), "rb"));
  // Pieces of uneven sizes, and single bytes between them, cross every member and block border.
  std::string got;
  for (std::int32_t piece = 1;; piece = (piece * 7 + 3) % 20000) {
    const StringRef part = file.Call<StringRef>("Read", piece + 1);
    if (part.IsNil()) break;
    got += part.Bytes();
    const std::int32_t byte = file.Call<std::int32_t>("ReadByte");
    if (byte == -1) break;
    got += static_cast<char>(byte);
  }
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text);
  EXPECT_TRUE(file.Get<bool>("EOF"));
  EXPECT_EQ(file.Get<std::int32_t>("ErrorCode"), Z_OK);
  file.Call("Close");
  EXPECT_EQ(LastError(file), Z_OK);
}

TEST_P(GZipFixtureTest, PositionLandsOnTheRightByte) {
  const std::string text = ReadFile(TestData("gzip/text.txt"));
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, Copy(), "rb"));
  // Member borders of the multi-member files lie at 20000 and 30000.
  for (std::int32_t offset : {0, 1, 19999, 20000, 29999, 30000, 69999, 35000, 5, 40000, 20001}) {
    SCOPED_TRACE(offset);
    file.Set("Position", offset);
    EXPECT_EQ(file.Call<std::int32_t>("ReadByte"),
              static_cast<unsigned char>(text[static_cast<std::size_t>(offset)]));
    EXPECT_EQ(file.Call<StringRef>("Read", std::int32_t{100}).Bytes(),
              text.substr(static_cast<std::size_t>(offset) + 1, 100));
  }
  file.Set("Position", 70000);
  EXPECT_EQ(file.Call<std::int32_t>("ReadByte"), -1);
  EXPECT_TRUE(file.Get<bool>("EOF"));
}

INSTANTIATE_TEST_SUITE_P(Peers, GZipFixtureTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& param) {
                           std::string name = param.param.file;
                           return name.substr(0, name.find('.'));
                         });

// ---- files we write, read by other tools ----

#if !defined(_WIN32)
bool HaveTool(const std::string& probe) {
  return std::system((probe + " >/dev/null 2>&1").c_str()) == 0;
}

// The standard output of a command, and whether it exited with 0.
std::optional<std::string> Capture(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char piece[8192];
  std::size_t got = 0;
  while ((got = std::fread(piece, 1, sizeof piece, pipe)) > 0) out.append(piece, got);
  const int status = pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }
#endif

TEST_F(GZipFileTest, FilesWeWritePassGzipAndPython) {
#if defined(_WIN32)
  GTEST_SKIP() << "peer tools run on Linux only";
#else
  const bool haveGzip = HaveTool("gzip --version");
  const bool havePython = HaveTool("python3 -c 'import gzip'");
  if (!haveGzip && !havePython) GTEST_SKIP() << "neither gzip nor python3";

  const std::string a = SampleText(70000, 11), b = RandomBytes(10000, 11);
  struct Written {
    fs::path path;
    std::string content;
  };
  std::vector<Written> files;
  {
    ObjectRef file = NewFile();
    ASSERT_TRUE(Open(file, PathOf("mixed.gz"), "wb9"));
    file.Call("Write", Str(a));
    file.Call("WriteByte", std::int32_t{'#'});
    file.Call("SetParameter", std::int32_t{1}, std::int32_t{Z_FILTERED});
    file.Call("Flush", std::int32_t{Z_SYNC_FLUSH});
    file.Call("Write", Str(b));
    file.Call("Close");
    ASSERT_EQ(LastError(file), 0);
    files.push_back({PathOf("mixed.gz"), a + "#" + b});

    ASSERT_TRUE(Open(file, PathOf("appended.gz"), "wb"));
    file.Call("Write", Str(b));
    file.Call("Close");
    ASSERT_TRUE(Open(file, PathOf("appended.gz"), "ab"));
    file.Call("Write", Str(a));
    file.Call("Close");
    files.push_back({PathOf("appended.gz"), b + a});

    ASSERT_TRUE(Open(file, PathOf("empty.gz"), "wb"));
    file.Call("Write", Str(""));
    file.Call("Close");
    files.push_back({PathOf("empty.gz"), ""});

    ASSERT_TRUE(Open(file, PathOf("dropped.gz"), "wb"));
    file.Call("Write", Str(a));
  }  // dropped while open
  files.push_back({PathOf("dropped.gz"), a});

  for (const Written& w : files) {
    SCOPED_TRACE(w.path.filename().string());
    if (haveGzip) {
      EXPECT_TRUE(Capture("gzip -t " + Quoted(w.path)).has_value()) << "gzip -t";
      const auto out = Capture("gzip -dc " + Quoted(w.path));
      ASSERT_TRUE(out.has_value()) << "gzip -dc";
      EXPECT_TRUE(*out == w.content) << "gzip -dc";
    }
    if (havePython) {
      const auto out = Capture(
          "python3 -c 'import gzip, sys; sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())' " +
          Quoted(w.path));
      ASSERT_TRUE(out.has_value()) << "python3";
      EXPECT_TRUE(*out == w.content) << "python3";
    }
  }
#endif
}

}  // namespace
}  // namespace kwztest
