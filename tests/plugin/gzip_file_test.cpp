// GZipFileKWZ through the reference host: every outcome in Lasterror, the open-file table behind
// Handle, files damaged in every way the gzip layer tells apart, and files made by other tools.
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/plugin/plugin_test.h"

#if defined(_WIN32)
#include <process.h>
#else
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

constexpr const char* kClass = "GZipFileKWZ";
// The open-file table's capacity, a documented limit of the class.
constexpr std::size_t kOpenFileCapacity = 256;

int ProcessId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// Writes a gzip file with the test's own zlib, independent of the plug-in.
void WriteGzip(const fs::path& path, const std::string& data) {
  gzFile file = gzopen(path.string().c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  if (!data.empty()) {
    ASSERT_EQ(gzwrite(file, data.data(), static_cast<unsigned>(data.size())),
              static_cast<int>(data.size()));
  }
  ASSERT_EQ(gzclose(file), Z_OK);
}

// The uncompressed content as the test's own zlib reads it; nullopt when it reports an error.
std::optional<std::string> Gunzip(const fs::path& path) {
  gzFile file = gzopen(path.string().c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string out;
  char piece[8192];
  int got = 0;
  while ((got = gzread(file, piece, sizeof piece)) > 0)
    out.append(piece, static_cast<std::size_t>(got));
  int status = Z_OK;
  gzerror(file, &status);
  gzclose(file);
  if (got < 0 || status != Z_OK) return std::nullopt;
  return out;
}

std::string GzipBytes(const std::string& data) {
  std::string out;
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  out.resize(deflateBound(&s, static_cast<uLong>(data.size())) + 32);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Every test works in a folder of its own under the system's temporary folder, which is also a
// folder the Windows build can name under wine.
class GZipFileTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name();
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    folder_ = fs::temp_directory_path() / ("kwz-gzip-" + std::to_string(ProcessId()) + "-" + name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    PluginTest::TearDown();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path PathOf(const std::string& name) const { return folder_ / name; }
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
    WriteGzip(path, data);
    return path;
  }

 private:
  fs::path folder_;
};

std::int32_t LastError(ObjectRef& object) { return object.Get<std::int32_t>("Lasterror"); }
std::int32_t Handle(ObjectRef& object) { return object.Get<std::int32_t>("Handle"); }

// ---- the class as the host sees it ----

TEST_F(GZipFileTest, DeclarationsAndDirectFieldsAreTheHostContract) {
  const refhost::ClassInfo* info = host().FindClass(kClass);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dataSize, 8u) << "an id, not a pointer, on every target";
  const char* const kMethods[] = {
      "Open(file as folderitem, mode as string) as boolean",
      "Close",
      "Write(data as string)",
      "Read(data as integer) as string",
      "WriteByte(data as integer)",
      "ReadByte as integer",
      "SetParameter(level as integer, strategy as integer)",
      "Flush(flush as integer)",
      "Rewind",
      "Adler32(start as integer, data as string) as integer",
      "CRC32(start as integer, data as string) as integer",
  };
  ASSERT_EQ(info->methods.size(), std::size(kMethods));
  for (std::size_t i = 0; i < std::size(kMethods); ++i) {
    EXPECT_EQ(info->methods[i].declarationText, kMethods[i]);
  }
  EXPECT_EQ(info->destructor, info->methods[1].function) << "the destructor is Close";
  struct PropertyRow {
    const char* name;
    refhost::ValueType type;
    bool direct;
    bool writable;
    kwz::HostWord parameter;
  };
  using refhost::ValueType;
  const PropertyRow kProperties[] = {
      {"Handle", ValueType::kInteger, true, true, 0},
      {"Lasterror", ValueType::kInteger, true, true, 4},
      {"Version", ValueType::kString, false, false, 0},
      {"EOF", ValueType::kBoolean, false, false, 0},
      {"ErrorMessage", ValueType::kString, false, false, 0},
      {"ErrorCode", ValueType::kInteger, false, false, 0},
      {"Position", ValueType::kInteger, false, true, 0},
  };
  ASSERT_EQ(info->properties.size(), std::size(kProperties));
  for (std::size_t i = 0; i < std::size(kProperties); ++i) {
    const refhost::PropertyInfo& p = info->properties[i];
    const PropertyRow& expected = kProperties[i];
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(p.name, expected.name);
    EXPECT_EQ(p.type, expected.type);
    EXPECT_EQ(p.direct(), expected.direct);
    EXPECT_EQ(p.setter != kwz::kReadOnly, expected.writable);
    EXPECT_EQ(p.parameter, expected.parameter);
  }
}

TEST_F(GZipFileTest, SharedMembersIgnoreTheObject) {
  ObjectRef file = NewFile();
  const StringRef version = file.Get<StringRef>("Version");
  EXPECT_EQ(version.Bytes(), "1.3.1");
  EXPECT_EQ(version.Encoding(), kwz::kEncodingASCII);
  // Nil data is no bytes: the start value comes back, for every valid checksum value.
  for (std::uint32_t start : {0u, 1u, 0x12345678u, 0xCBF43926u, 0xFFF0FFF0u}) {
    SCOPED_TRACE(start);
    EXPECT_EQ(file.Call<std::uint32_t>("CRC32", start, StringRef()), start);
    EXPECT_EQ(file.Call<std::uint32_t>("Adler32", start, StringRef()), start);
  }
  EXPECT_EQ(file.Call<std::uint32_t>("CRC32", std::uint32_t{0}, Str("123456789")), 0xCBF43926u);
  EXPECT_EQ(LastError(file), 0);
}

// Position is a host integer: the zlib the plug-in was built against must use the file-offset
// width its header declares, or every seek and tell would pass a misread offset.
TEST(GZipFileBuild, ZlibLibraryAgreesWithItsHeaderOnOffsetWidth) {
  const uLong flags = zlibCompileFlags();
  const unsigned reported = static_cast<unsigned>((flags >> 6) & 3);
  const unsigned header = sizeof(z_off_t) == 2   ? 0
                          : sizeof(z_off_t) == 4 ? 1
                          : sizeof(z_off_t) == 8 ? 2
                                                 : 3;
  EXPECT_EQ(reported, header);
  if (sizeof(void*) == 4) {
    EXPECT_EQ(sizeof(z_off_t), 4u) << "the 2 GiB limit of the 32-bit builds";
  }
}

// ---- a new object ----

struct NoFileCase {
  const char* what;
  std::function<void(ObjectRef&)> check;
  std::int32_t lastErrorAfter;
};

TEST_F(GZipFileTest, NewObjectAnswersAsHavingNoFile) {
  const NoFileCase kCases[] = {
      {"EOF", [](ObjectRef& f) { EXPECT_TRUE(f.Get<bool>("EOF")); }, -1},
      {"ErrorCode", [](ObjectRef& f) { EXPECT_EQ(f.Get<std::int32_t>("ErrorCode"), -1); }, -1},
      {"ErrorMessage", [](ObjectRef& f) { EXPECT_TRUE(f.Get<StringRef>("ErrorMessage").IsNil()); },
       -1},
      {"Position", [](ObjectRef& f) { EXPECT_EQ(f.Get<std::int32_t>("Position"), -1); }, 0},
      {"set Position", [](ObjectRef& f) { f.Set("Position", 5); }, 0},
      {"ReadByte", [](ObjectRef& f) { EXPECT_EQ(f.Call<std::int32_t>("ReadByte"), -1); }, -1},
      {"Read",
       [](ObjectRef& f) { EXPECT_TRUE(f.Call<StringRef>("Read", std::int32_t{10}).IsNil()); }, -1},
      {"Write", [](ObjectRef& f) { f.Call("Write", StringRef()); }, -1},
      {"WriteByte", [](ObjectRef& f) { f.Call("WriteByte", std::int32_t{1}); }, -1},
      {"SetParameter",
       [](ObjectRef& f) { f.Call("SetParameter", std::int32_t{9}, std::int32_t{0}); }, -1},
      {"Flush", [](ObjectRef& f) { f.Call("Flush", std::int32_t{Z_SYNC_FLUSH}); }, -1},
      {"Rewind", [](ObjectRef& f) { f.Call("Rewind"); }, -1},
      {"Close", [](ObjectRef& f) { f.Call("Close"); }, 0},
  };
  for (const NoFileCase& c : kCases) {
    SCOPED_TRACE(c.what);
    ObjectRef file = NewFile();
    EXPECT_EQ(Handle(file), 0);
    EXPECT_EQ(LastError(file), 0);
    c.check(file);
    EXPECT_EQ(LastError(file), c.lastErrorAfter);
    EXPECT_EQ(Handle(file), 0);
  }
}

// ---- Open ----

TEST_F(GZipFileTest, OpenRefusesAfterAFailedOutcomeUntilCloseOrAssigningZero) {
  const std::function<void(ObjectRef&)> kClearers[] = {
      [](ObjectRef& f) { f.Call("Close"); },
      [](ObjectRef& f) { f.Set("Lasterror", 0); },
  };
  for (std::size_t i = 0; i < std::size(kClearers); ++i) {
    SCOPED_TRACE(i == 0 ? "Close" : "Lasterror = 0");
    const fs::path path = PathOf("new" + std::to_string(i) + ".gz");
    ObjectRef file = NewFile();
    EXPECT_TRUE(file.Get<bool>("EOF"));
    EXPECT_FALSE(Open(file, path, "wb"));
    EXPECT_EQ(Handle(file), 0);
    EXPECT_EQ(LastError(file), -1);
    EXPECT_FALSE(fs::exists(path)) << "a refused Open must not create the file";
    kClearers[i](file);
    EXPECT_EQ(LastError(file), 0);
    ASSERT_TRUE(Open(file, path, "wb"));
    EXPECT_NE(Handle(file), 0);
    EXPECT_EQ(LastError(file), 0);
  }
}

TEST_F(GZipFileTest, NilModeOpensForReading) {
  const fs::path path = GzipFile("data.gz", "read with a nil mode");
  ObjectRef file = NewFile();
  ASSERT_TRUE(file.Call<bool>("Open", Item(path), StringRef()));
  EXPECT_EQ(ReadAll(file), "read with a nil mode");
  file.Call("Write", Str("x"));
  EXPECT_EQ(LastError(file), -1) << "opened for reading";
}

struct RefusedOpen {
  const char* what;
  std::string name;  // within the test folder; may hold a zero byte
  std::string mode;
  bool existing;  // the name is an existing gzip file, whose bytes must stay as they are
};

TEST_F(GZipFileTest, RefusedOpenGivesFalseAndCreatesOrTruncatesNothing) {
  const std::string kept = "kept as it is";
  const RefusedOpen kCases[] = {
      {"missing file", "missing.gz", "rb", false},
      {"missing folder", "no-folder/new.gz", "wb", false},
      {"directory, read", "dir", "rb", false},
      {"directory, write", "dir", "wb", false},
      {"directory, append", "dir", "ab", false},
      {"empty mode", "new.gz", "", false},
      {"mode without r, w or a", "new.gz", "x9", false},
      {"read and write", "old.gz", "r+", true},
      {"write and read", "old.gz", "w+", true},
      {"zero byte in the mode", "old.gz", std::string("w\0b", 3), true},
      {"zero byte ending the mode", "old.gz", std::string("r\0", 2), true},
      {"zero byte in the path", std::string("old.gz\0.other", 13), "wb", true},
      {"zero byte ending the path", std::string("old.gz\0", 7), "wb", true},
      {"empty path", "", "wb", false},
  };
  fs::create_directories(PathOf("dir"));
  for (const RefusedOpen& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path old = GzipFile("old.gz", kept);
    const std::size_t entries = static_cast<std::size_t>(
        std::distance(fs::directory_iterator(PathOf("")), fs::directory_iterator()));
    ObjectRef file = NewFile();
    const std::string path = c.name.empty() ? std::string() : PathOf("").string() + c.name;
    EXPECT_FALSE(file.Call<bool>("Open", host().FolderItem(path), Str(c.mode)));
    EXPECT_EQ(Handle(file), 0);
    EXPECT_EQ(LastError(file), -1);
    EXPECT_EQ(host().UnreleasedPluginStrings(), 0u);
    EXPECT_EQ(Gunzip(old), kept);
    EXPECT_EQ(std::distance(fs::directory_iterator(PathOf("")), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(entries))
        << "nothing created";
    EXPECT_TRUE(fs::is_directory(PathOf("dir")));
  }
}

TEST_F(GZipFileTest, NilFolderItemIsRefused) {
  ObjectRef file = NewFile();
  EXPECT_FALSE(file.Call<bool>("Open", FolderItemRef(), Str("rb")));
  EXPECT_EQ(LastError(file), -1);
  EXPECT_EQ(host().Calls("REALpathFromFolderItem"), 0);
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
  EXPECT_EQ(Gunzip(path), "locked");
#endif
}

class GZipFileWithoutPathsTest : public GZipFileTest {
 protected:
  refhost::Options HostOptions() const override {
    refhost::Options options;
    options.withheld = {"REALpathFromFolderItem"};
    return options;
  }
};

TEST_F(GZipFileWithoutPathsTest, HostWithoutFolderItemPathsIsRefused) {
  ObjectRef file = NewFile();
  EXPECT_FALSE(Open(file, PathOf("new.gz"), "wb"));
  EXPECT_EQ(LastError(file), -1);
  EXPECT_FALSE(fs::exists(PathOf("new.gz")));
}

class GZipFileWithoutStringsTest : public GZipFileTest {
 protected:
  refhost::Options HostOptions() const override {
    refhost::Options options;
    options.withheld = {"REALBuildString"};
    return options;
  }
};

// The bytes are gone from the file: nil with -1 says so, where nil with 0 would pass for the end.
TEST_F(GZipFileWithoutStringsTest, ReadWhoseStringTheHostCannotBuildFails) {
  const std::string content = SampleText(3000, 9);
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, GzipFile("data.gz", content), "rb"));
  EXPECT_TRUE(file.Call<StringRef>("Read", std::int32_t{1000}).IsNil());
  EXPECT_EQ(LastError(file), -1);
  host().Supply("REALBuildString");
  EXPECT_EQ(file.Call<StringRef>("Read", std::int32_t{5000}).Bytes(), content.substr(1000));
  EXPECT_EQ(LastError(file), 0);
  EXPECT_TRUE(file.Call<StringRef>("Read", std::int32_t{10}).IsNil());
  EXPECT_EQ(LastError(file), 0) << "the end of a complete file";
}

TEST_F(GZipFileTest, OpenOverAnOpenFileCompletesItFirst) {
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, PathOf("first.gz"), "wb"));
  const std::int32_t first = Handle(file);
  file.Call("Write", Str("first file"));
  ASSERT_TRUE(Open(file, PathOf("second.gz"), "wb"));
  EXPECT_NE(Handle(file), first);
  EXPECT_EQ(LastError(file), 0);
  EXPECT_EQ(Gunzip(PathOf("first.gz")), "first file") << "closed and complete";
  file.Call("Write", Str("second file"));
  file.Call("Close");
  EXPECT_EQ(LastError(file), 0);
  file.Call("Close");
  EXPECT_EQ(LastError(file), 0) << "a second Close";
  EXPECT_EQ(Gunzip(PathOf("second.gz")), "second file");
}

// The gzip layer reports a truncated file when it is closed after reading up to the cut.
TEST_F(GZipFileTest, OpenOverAFileWhoseCloseFailsEndsWithNoFile) {
  const std::string content = SampleText(5000);
  const std::string whole = GzipBytes(content);
  WriteBytes(PathOf("cut.gz"), whole.substr(0, whole.size() - 5));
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
#endif
}

// ---- Handle and the open-file table ----

TEST_F(GZipFileTest, HandleThatNamesNoOpenFileNeverReachesTheGzipLayer) {
  const fs::path path = GzipFile("data.gz", "data");
  ObjectRef first = NewFile();
  ASSERT_TRUE(Open(first, path, "rb"));
  const std::int32_t stale = Handle(first);
  first.Call("Close");
  // A full table: whatever slot a stale or made-up id would lead to now holds another file.
  std::vector<ObjectRef> live;
  live.reserve(kOpenFileCapacity);
  for (std::size_t i = 0; i < kOpenFileCapacity; ++i) {
    live.push_back(NewFile());
    ASSERT_TRUE(Open(live.back(), path, "rb")) << i;
  }

  for (const std::int32_t value : {stale, 12345, -1, std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(value);
    ObjectRef file = NewFile();
    file.Set("Handle", value);
    EXPECT_TRUE(file.Call<StringRef>("Read", std::int32_t{10}).IsNil());
    EXPECT_EQ(LastError(file), -1);
    EXPECT_EQ(file.Call<std::int32_t>("ReadByte"), -1);
    EXPECT_TRUE(file.Get<bool>("EOF"));
    EXPECT_EQ(file.Get<std::int32_t>("ErrorCode"), -1);
    EXPECT_TRUE(file.Get<StringRef>("ErrorMessage").IsNil());
    file.Set("Lasterror", 7);
    EXPECT_EQ(file.Get<std::int32_t>("Position"), -1);
    file.Set("Position", 0);
    EXPECT_EQ(LastError(file), 7);
    for (const auto& member : std::vector<std::function<void()>>{
             [&] { file.Call("Write", Str("x")); },
             [&] { file.Call("WriteByte", std::int32_t{1}); },
             [&] { file.Call("SetParameter", std::int32_t{1}, std::int32_t{0}); },
             [&] { file.Call("Flush", std::int32_t{Z_FINISH}); }, [&] { file.Call("Rewind"); }}) {
      file.Set("Lasterror", 7);
      member();
      EXPECT_EQ(LastError(file), -1);
    }
    EXPECT_EQ(Handle(file), value) << "only closing clears it";
    file.Call("Close");
    EXPECT_EQ(Handle(file), 0);
    EXPECT_EQ(LastError(file), Z_STREAM_ERROR);

    ObjectRef opener = NewFile();
    opener.Set("Handle", value);
    EXPECT_FALSE(Open(opener, PathOf("never.gz"), "wb"));
    EXPECT_EQ(Handle(opener), 0);
    EXPECT_EQ(LastError(opener), Z_STREAM_ERROR);
    EXPECT_FALSE(fs::exists(PathOf("never.gz")));

    ObjectRef dropped = NewFile();
    dropped.Set("Handle", value);
    dropped.Destroy();
  }
  for (ObjectRef& file : live)
    EXPECT_EQ(ReadAll(file), "data") << "another object's file was touched";
}

TEST_F(GZipFileTest, IdsAreNeverHandedOutTwice) {
  const fs::path path = GzipFile("data.gz", "data");
  std::set<std::int32_t> seen;
  ObjectRef held = NewFile();  // keeps one slot taken, so that ids skip over it
  ASSERT_TRUE(Open(held, path, "rb"));
  seen.insert(Handle(held));
  for (std::size_t i = 0; i < 3 * kOpenFileCapacity; ++i) {
    ObjectRef file = NewFile();
    ASSERT_TRUE(Open(file, path, "rb"));
    const std::int32_t id = Handle(file);
    EXPECT_GT(id, 0);
    EXPECT_TRUE(seen.insert(id).second) << "id " << id << " handed out again";
  }
  EXPECT_EQ(ReadAll(held), "data");
}

TEST_F(GZipFileTest, FullTableRefusesBeforeTheGzipLayerIsAsked) {
  const fs::path path = GzipFile("data.gz", "data");
  const fs::path kept = GzipFile("kept.gz", "kept");
  std::vector<ObjectRef> open;
  open.reserve(kOpenFileCapacity);
  for (std::size_t i = 0; i < kOpenFileCapacity; ++i) {
    open.push_back(NewFile());
    ASSERT_TRUE(Open(open.back(), path, "rb")) << i;
  }
  ObjectRef refused = NewFile();
  EXPECT_FALSE(Open(refused, kept, "wb"));
  EXPECT_EQ(LastError(refused), -1);
  EXPECT_EQ(Handle(refused), 0);
  EXPECT_EQ(Gunzip(kept), "kept") << "not truncated";
  refused.Call("Close");
  EXPECT_FALSE(Open(refused, PathOf("new.gz"), "wb"));
  EXPECT_FALSE(fs::exists(PathOf("new.gz")));

  open[100].Call("Close");
  refused.Call("Close");
  ASSERT_TRUE(Open(refused, PathOf("new.gz"), "wb"));
  refused.Call("Write", Str("room again"));
  refused.Call("Close");
  EXPECT_EQ(Gunzip(PathOf("new.gz")), "room again");
  EXPECT_EQ(ReadAll(open[0]), "data");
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
  EXPECT_EQ(Gunzip(PathOf("dropped.gz")), first + second) << "two complete members";
}

// ---- Write and WriteByte ----

TEST_F(GZipFileTest, WriteOfNilFailsAndOfNothingSucceeds) {
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, PathOf("empty.gz"), "wb"));
  file.Call("Write", StringRef());
  EXPECT_EQ(LastError(file), -1);
  file.Call("Write", Str(""));
  EXPECT_EQ(LastError(file), 0);
  file.Call("Close");
  EXPECT_EQ(LastError(file), 0);
  EXPECT_EQ(Gunzip(PathOf("empty.gz")), "");
}

TEST_F(GZipFileTest, WriteByteWritesTheLowEightBits) {
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, PathOf("bytes.gz"), "wb"));
  for (std::int32_t value : {321, 0, -1, 255, 256 + 'z'}) {
    SCOPED_TRACE(value);
    file.Set("Lasterror", 7);
    file.Call("WriteByte", value);
    EXPECT_EQ(LastError(file), 0);
  }
  file.Call("Close");
  EXPECT_EQ(Gunzip(PathOf("bytes.gz")), std::string("A\0\xFF\xFFz", 5));
}

TEST_F(GZipFileTest, LargeWritesArriveWhole) {
  const std::string data = RandomBytes(300000, 5) + SampleText(300000, 5);
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, PathOf("large.gz"), "wb9"));
  file.Call("Write", Str(data));
  EXPECT_EQ(LastError(file), 0);
  file.Call("Close");
  EXPECT_EQ(Gunzip(PathOf("large.gz")), data);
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
  EXPECT_EQ(Gunzip(PathOf("written.gz")), "written");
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
      EXPECT_EQ(Gunzip(PathOf("set.gz")), written ? text + text : text);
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
  file.Call("Close");
  EXPECT_EQ(LastError(file), Z_OK);
  EXPECT_EQ(Gunzip(PathOf("mixed.gz")), a + b + c);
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
  EXPECT_EQ(Gunzip(PathOf("holes.gz")), std::string("head\0\0\0\0\0\0tail", 14));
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
    WriteBytes(path, c.damage(gzip));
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
