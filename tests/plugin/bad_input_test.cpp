// Hostile arguments for every member: nil for every string, memory block and folder item; the
// integer edges for every integer; garbage handles; odd modes and paths; ranges outside a block.
// Every member must give its documented answer, and the process must survive to check it. Where
// an answer is the gzip layer's own, the test asks the same of zlib directly and compares.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/plugin/plugin_test.h"

namespace kwztest {
namespace {

namespace fs = std::filesystem;
using refhost::FolderItemRef;
using refhost::MemoryBlockRef;
using refhost::ObjectRef;
using refhost::StringRef;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kEdges[] = {kMin, -1025, -2, -1, 0, 1, 10, kMax};

const char* const kClasses[] = {"ZLibCompressKWZ", "GZipFileKWZ", "ZLibDecompressKWZ"};

std::uint32_t Crc(std::uint32_t start, const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(start, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}
std::uint32_t Adler(std::uint32_t start, const std::string& bytes) {
  return static_cast<std::uint32_t>(adler32(start, reinterpret_cast<const Bytef*>(bytes.data()),
                                            static_cast<uInt>(bytes.size())));
}

class BadInputTest : public PluginTest {};

// ---- global methods ----

TEST_F(BadInputTest, OneShotFunctionsGiveNilForNilAndForEveryBadNumber) {
  const std::string text = SampleText(3000);
  for (const std::int32_t n : kEdges) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(host().CallGlobal<StringRef>("CompressZLibKWZ", StringRef(), n).IsNil());
    EXPECT_TRUE(host().CallGlobal<StringRef>("DecompressZLibKWZ", StringRef(), n).IsNil());
    const StringRef packed = host().CallGlobal<StringRef>("CompressZLibKWZ", Str(text), n);
    EXPECT_EQ(packed.IsNil(), n < -1 || n > 9);
  }
  const std::string stream =
      host().CallGlobal<StringRef>("CompressZLibKWZ", Str(text), std::int32_t{6}).Bytes();
  struct SizeCase {
    std::int32_t size;
    bool content;  // whether the content comes back; else nil
  };
  // The content is 3000 bytes: `size` + 1024 bytes of room must hold it.
  const SizeCase kSizes[] = {{kMin, false}, {-1025, false}, {-1024, false}, {-1, false},
                             {0, false},    {1975, false},  {1976, true},   {kMax, true}};
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE(c.size);
    const StringRef got = host().CallGlobal<StringRef>("DecompressZLibKWZ", Str(stream), c.size);
    if (c.size == kMax && got.IsNil()) continue;  // a buffer of 2 GiB may not be had: nil too
    EXPECT_EQ(got.IsNil(), !c.content);
    if (c.content) {
      EXPECT_EQ(got.Bytes(), text);
    }
  }
  // Not zlib streams at all.
  for (const std::string& junk : {std::string(), std::string(1, '\0'), std::string("\x78\x9c"),
                                  std::string(100000, '\xff')}) {
    EXPECT_TRUE(host().CallGlobal<StringRef>("DecompressZLibKWZ", Str(junk), kMax).IsNil());
  }
}

TEST_F(BadInputTest, ChecksumsOfNilAreNewChecksumsWhateverTheStart) {
  for (const std::int32_t start : kEdges) {
    SCOPED_TRACE(start);
    EXPECT_EQ(host().CallGlobal<std::int32_t>("CRC32StringKWZ", start, StringRef()), 0);
    EXPECT_EQ(host().CallGlobal<std::int32_t>("Adler32StringKWZ", start, StringRef()), 1);
    for (const std::int32_t offset : kEdges) {
      EXPECT_EQ(host().CallGlobal<std::int32_t>("CRC32MemoryKWZ", start, MemoryBlockRef(), offset,
                                                offset),
                0);
      EXPECT_EQ(host().CallGlobal<std::int32_t>("Adler32MemoryKWZ", start, MemoryBlockRef(), offset,
                                                offset),
                1);
    }
    const MemoryBlockRef noPointer = host().MemoryBlockWithoutPointer();
    EXPECT_EQ(host().CallGlobal<std::int32_t>("CRC32MemoryKWZ", start, noPointer, 0, 4), 0);
    EXPECT_EQ(host().CallGlobal<std::int32_t>("Adler32MemoryKWZ", start, noPointer, 0, 4), 1);
  }
}

// A range that is plainly outside the block (a negative offset or length) reads no bytes at all:
// the start value comes back, as zlib gives it for zero bytes.
TEST_F(BadInputTest, NegativeBlockRangesReadNothing) {
  const MemoryBlockRef block = host().MemoryBlock("0123456789");
  struct Range {
    std::int32_t offset, length;
  };
  const Range kRanges[] = {{-1, 4}, {kMin, 4}, {2, -1}, {0, kMin}, {-5, -5}, {kMin, kMin}};
  for (const std::int32_t start : {0, 1, -1, kMin, kMax}) {
    for (const Range& r : kRanges) {
      SCOPED_TRACE(::testing::Message() << start << " " << r.offset << " " << r.length);
      const auto s = static_cast<std::uint32_t>(start);
      EXPECT_EQ(
          host().CallGlobal<std::uint32_t>("CRC32MemoryKWZ", start, block, r.offset, r.length),
          Crc(s, ""));
      EXPECT_EQ(
          host().CallGlobal<std::uint32_t>("Adler32MemoryKWZ", start, block, r.offset, r.length),
          Adler(s, ""));
    }
    // The edges that are inside: no bytes, and all of them.
    EXPECT_EQ(host().CallGlobal<std::uint32_t>("CRC32MemoryKWZ", start, block, 10, 0),
              static_cast<std::uint32_t>(start));
    EXPECT_EQ(host().CallGlobal<std::uint32_t>("CRC32MemoryKWZ", start, block, 0, 10),
              Crc(static_cast<std::uint32_t>(start), "0123456789"));
  }
}

// ---- members every class shares ----

TEST_F(BadInputTest, SharedMembersTakeNilAsNoBytesOnEveryClass) {
  for (const char* name : kClasses) {
    SCOPED_TRACE(name);
    ObjectRef object = host().NewObject(name);
    for (const std::int32_t start : kEdges) {
      const auto s = static_cast<std::uint32_t>(start);
      EXPECT_EQ(object.Call<std::uint32_t>("CRC32", start, StringRef()), s);
      EXPECT_EQ(object.Call<std::uint32_t>("Adler32", start, StringRef()), Adler(s, ""));
      EXPECT_EQ(object.Call<std::uint32_t>("CRC32", start, Str("abc")), Crc(s, "abc"));
    }
  }
}

// ---- the streaming classes ----

class StreamBadInputTest : public PluginTest, public ::testing::WithParamInterface<const char*> {
 protected:
  bool compressor() const { return std::string(GetParam()) == "ZLibCompressKWZ"; }
  void InitZip(ObjectRef& object, std::int32_t level = 6) {
    if (compressor()) {
      object.Call("InitZip", level);
    } else {
      object.Call("InitZip");
    }
  }
};

TEST_P(StreamBadInputTest, NilAndOversizedPiecesAreRefusedOnEveryState) {
  ObjectRef object = host().NewObject(GetParam());
  const auto refusesAll = [&] {
    EXPECT_FALSE(object.Call<bool>("SetInput", StringRef()));
    EXPECT_FALSE(object.Call<bool>("SetInput", Str("")));
    EXPECT_FALSE(object.Call<bool>("SetInput", Str(std::string(65537, 'x'))));
    EXPECT_FALSE(object.Call<bool>("SetInput", Str(std::string(1 << 20, 'x'))));
  };
  refusesAll();
  InitZip(object);
  refusesAll();
  object.Call("EndZip");
  refusesAll();
  object.Call("Close");
  refusesAll();
  EXPECT_FALSE(object.Call<bool>("SetInput", Str("abc")));
  EXPECT_EQ(object.Call<std::int32_t>("InputAvail"), 0);
}

// The host writes these fields itself; whatever a program puts there, the data stays right and
// only the counts shift.
TEST_P(StreamBadInputTest, AnyValueInTheDirectFieldsLeavesTheDataIntact) {
  const std::string text = SampleText(100000);
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string packed(size, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                     reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size())),
            Z_OK);
  packed.resize(size);
  const std::string& input = compressor() ? text : packed;
  for (const std::int32_t value : kEdges) {
    SCOPED_TRACE(value);
    ObjectRef object = host().NewObject(GetParam());
    for (const char* field : {"TotalInput", "TotalOutput", "Error"}) object.Set(field, value);
    EXPECT_EQ(object.Get<std::int32_t>("Error"), value) << "stands until the next zlib call";
    InitZip(object);
    std::string out;
    for (std::size_t at = 0; at < input.size(); at += 30000) {
      ASSERT_TRUE(object.Call<bool>("SetInput", Str(input.substr(at, 30000))));
      for (const char* field : {"TotalInput", "TotalOutput", "Error"}) object.Set(field, value);
      while (object.Call<std::int32_t>("InputAvail") > 0) {
        object.Call("ProcessZip");
        ASSERT_GE(object.Get<std::int32_t>("Error"), 0);
        out += object.Call<StringRef>("GetOutput").Bytes();
      }
    }
    if (compressor()) {
      object.Call("EndZip");
      EXPECT_EQ(object.Get<std::int32_t>("Error"), Z_OK);
      out += object.Call<StringRef>("GetOutput").Bytes();
      uLongf back = static_cast<uLongf>(text.size());
      std::string unpacked(text.size(), '\0');
      EXPECT_EQ(
          uncompress(reinterpret_cast<Bytef*>(unpacked.data()), &back,
                     reinterpret_cast<const Bytef*>(out.data()), static_cast<uLong>(out.size())),
          Z_OK);
      EXPECT_EQ(unpacked, text);
    } else {
      while (object.Get<std::int32_t>("Error") == Z_OK) {
        object.Call("ProcessZip");
        out += object.Call<StringRef>("GetOutput").Bytes();
      }
      EXPECT_EQ(object.Get<std::int32_t>("Error"), Z_STREAM_END);
      EXPECT_EQ(out, text);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothStreams, StreamBadInputTest,
                         ::testing::Values("ZLibCompressKWZ", "ZLibDecompressKWZ"));

TEST_F(BadInputTest, CompressorLevelsThatZlibRefusesOpenNoStream) {
  for (const std::int32_t level : {kMin, -2, 10, kMax}) {
    SCOPED_TRACE(level);
    ObjectRef object = host().NewObject("ZLibCompressKWZ");
    object.Call("InitZip", level);
    EXPECT_EQ(object.Get<std::int32_t>("Error"), Z_STREAM_ERROR);
    ASSERT_TRUE(object.Call<bool>("SetInput", Str("abc")));
    object.Call("ProcessZip");
    EXPECT_EQ(object.Get<std::int32_t>("Error"), Z_STREAM_ERROR);
    object.Call("EndZip");
    EXPECT_EQ(object.Get<std::int32_t>("Error"), Z_STREAM_ERROR);
    EXPECT_TRUE(object.Call<StringRef>("GetOutput").IsNil());
  }
}

// ---- the gzip class ----

class GzipBadInputTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    folder_ = fs::temp_directory_path() /
              ("kwz-bad-input-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    gzFile file = gzopen(GzipPath().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(gzputs(file, "0123456789"), 10);
    ASSERT_EQ(gzclose(file), Z_OK);
  }
  void TearDown() override {
    PluginTest::TearDown();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::string GzipPath() const { return (folder_ / "ten.gz").string(); }
  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }
  bool Open(ObjectRef& object, const std::string& path, std::optional<std::string> mode) {
    return object.Call<bool>("Open", host().FolderItem(path), mode ? Str(*mode) : StringRef());
  }
  static std::int32_t LastError(ObjectRef& o) { return o.Get<std::int32_t>("Lasterror"); }
  static std::int32_t Handle(ObjectRef& o) { return o.Get<std::int32_t>("Handle"); }

  // Every member of an object with no file open gives its no-file answer.
  void ExpectNoFileAnswers(ObjectRef& object) {
    object.Call("Write", Str("abc"));
    EXPECT_EQ(LastError(object), -1);
    EXPECT_TRUE(object.Call<StringRef>("Read", std::int32_t{10}).IsNil());
    EXPECT_EQ(LastError(object), -1);
    object.Call("WriteByte", std::int32_t{65});
    EXPECT_EQ(LastError(object), -1);
    EXPECT_EQ(object.Call<std::int32_t>("ReadByte"), -1);
    object.Call("SetParameter", std::int32_t{9}, std::int32_t{0});
    EXPECT_EQ(LastError(object), -1);
    object.Call("Flush", std::int32_t{Z_SYNC_FLUSH});
    EXPECT_EQ(LastError(object), -1);
    object.Call("Rewind");
    EXPECT_EQ(LastError(object), -1);
    EXPECT_TRUE(object.Get<bool>("EOF"));
    EXPECT_EQ(object.Get<std::int32_t>("ErrorCode"), -1);
    EXPECT_TRUE(object.Get<StringRef>("ErrorMessage").IsNil());
    EXPECT_EQ(object.Get<std::int32_t>("Position"), -1);
    object.Set("Position", 5);
    EXPECT_EQ(LastError(object), -1) << "the setter leaves Lasterror alone";
  }

 private:
  fs::path folder_;
};

TEST_F(GzipBadInputTest, OpenRefusesNilFilesOddModesAndBadPaths) {
  struct OpenCase {
    const char* what;
    std::optional<std::string> path;  // none: a nil folder item
    std::optional<std::string> mode;  // none: a nil mode, which reads
    bool opens;
  };
  const std::string ten = GzipPath();
  const OpenCase kCases[] = {
      {"nil file", std::nullopt, std::string("rb"), false},
      {"nil file and mode", std::nullopt, std::nullopt, false},
      {"nil mode reads", ten, std::nullopt, true},
      {"empty mode", ten, std::string(""), false},
      {"read and write", ten, std::string("r+"), false},
      {"exclusive alone", ten, std::string("x"), false},
      {"exclusive on an existing file", ten, std::string("wx"), false},
      {"level and strategy", PathOf("w9h.gz"), std::string("w9h"), true},
      {"1 KiB mode", ten, "rb" + std::string(1022, 'b'), true},
      {"1 KiB mode without a direction", ten, std::string(1024, 'z'), false},
      {"zero byte in the mode", ten, std::string("r\0w", 3), false},
      {"missing file", PathOf("missing.gz"), std::string("rb"), false},
      {"missing folder", PathOf("missing/new.gz"), std::string("wb"), false},
      {"folder read", PathOf(""), std::string("rb"), false},
      {"folder written", PathOf(""), std::string("wb"), false},
      {"folder appended", PathOf(""), std::string("ab"), false},
      {"zero byte in the path", ten + std::string(1, '\0') + "x", std::string("rb"), false},
      {"zero byte before a new name", PathOf("new") + std::string(1, '\0') + ".gz",
       std::string("wb"), false},
      {"4 KiB path read", PathOf(std::string(4096, 'p')), std::string("rb"), false},
      {"4 KiB path written", PathOf(std::string(4096, 'p')), std::string("wb"), false},
      {"empty path", std::string(), std::string("rb"), false},
  };
  for (const OpenCase& c : kCases) {
    SCOPED_TRACE(c.what);
    ObjectRef file = host().NewObject("GZipFileKWZ");
    const bool opened =
        c.path ? Open(file, *c.path, c.mode)
               : file.Call<bool>("Open", FolderItemRef(), c.mode ? Str(*c.mode) : StringRef());
    EXPECT_EQ(opened, c.opens);
    EXPECT_EQ(Handle(file) != 0, c.opens);
    EXPECT_EQ(LastError(file), c.opens ? 0 : -1);
    EXPECT_EQ(host().UnreleasedPluginStrings(), 0u);
    if (!c.opens) {
      ExpectNoFileAnswers(file);
    }
  }
  EXPECT_FALSE(fs::exists(PathOf("new"))) << "nothing is created under a cut-off name";
}

TEST_F(GzipBadInputTest, GarbageHandlesNameNoFile) {
  for (const std::int32_t garbage : {kMin, -1, 1, 2, 255, 256, 12345, kMax}) {
    SCOPED_TRACE(garbage);
    ObjectRef file = host().NewObject("GZipFileKWZ");
    file.Set("Handle", garbage);
    ExpectNoFileAnswers(file);
    EXPECT_EQ(Handle(file), garbage) << "a program can still read what it wrote";
    // Closing names nothing the gzip layer knows, which it answers with its stream error.
    file.Call("Close");
    EXPECT_EQ(Handle(file), 0);
    EXPECT_EQ(LastError(file), Z_STREAM_ERROR);
    file.Set("Handle", garbage);
    file.Set("Lasterror", 0);
    EXPECT_FALSE(Open(file, GzipPath(), std::string("rb")));
    EXPECT_EQ(Handle(file), 0);
    EXPECT_EQ(LastError(file), Z_STREAM_ERROR);
  }
}

// An open file's id written over with garbage is not lost: written back, it names the file again,
// and a copy of it in another object cannot close it twice.
TEST_F(GzipBadInputTest, HandlesWrittenOverOrCopiedNeverCloseAFileTwice) {
  ObjectRef file = host().NewObject("GZipFileKWZ");
  ASSERT_TRUE(Open(file, GzipPath(), std::string("rb")));
  const std::int32_t id = Handle(file);
  file.Set("Handle", kMax);
  EXPECT_TRUE(file.Call<StringRef>("Read", std::int32_t{4}).IsNil());
  file.Set("Handle", id);
  EXPECT_EQ(file.Call<StringRef>("Read", std::int32_t{4}).Bytes(), "0123");
  ObjectRef copy = host().NewObject("GZipFileKWZ");
  copy.Set("Handle", id);
  EXPECT_EQ(copy.Call<StringRef>("Read", std::int32_t{2}).Bytes(), "45");
  copy.Call("Close");
  EXPECT_EQ(LastError(copy), Z_OK);
  file.Call("Close");
  EXPECT_EQ(LastError(file), Z_STREAM_ERROR) << "already closed through the copy";
}

TEST_F(GzipBadInputTest, NonZeroLasterrorRefusesOpenUntilCleared) {
  for (const std::int32_t value : {kMin, -1, 1, kMax}) {
    ObjectRef file = host().NewObject("GZipFileKWZ");
    file.Set("Lasterror", value);
    EXPECT_FALSE(Open(file, GzipPath(), std::string("rb")));
    EXPECT_EQ(LastError(file), value) << "refused without a change";
    file.Set("Lasterror", 0);
    EXPECT_TRUE(Open(file, GzipPath(), std::string("rb")));
  }
}

TEST_F(GzipBadInputTest, ReadCountsAndWrittenBytesAtTheEdges) {
  ObjectRef reader = host().NewObject("GZipFileKWZ");
  ASSERT_TRUE(Open(reader, GzipPath(), std::string("rb")));
  for (const std::int32_t count : {kMin, -1, 0}) {
    EXPECT_TRUE(reader.Call<StringRef>("Read", count).IsNil());
    EXPECT_EQ(LastError(reader), -1);
  }
  // A buffer of the whole count is asked for; either it is had and the ten bytes come back, or it
  // is not and the answer is nil with -1, leaving the data unread.
  const StringRef all = reader.Call<StringRef>("Read", kMax);
  if (all.IsNil()) {
    EXPECT_EQ(LastError(reader), -1);
    EXPECT_EQ(reader.Call<StringRef>("Read", std::int32_t{100}).Bytes(), "0123456789");
  } else {
    EXPECT_EQ(all.Bytes(), "0123456789");
    EXPECT_EQ(LastError(reader), 0);
  }
  reader.Call("Write", StringRef());
  EXPECT_EQ(LastError(reader), -1);

  const std::string path = PathOf("bytes.gz");
  ObjectRef writer = host().NewObject("GZipFileKWZ");
  ASSERT_TRUE(Open(writer, path, std::string("wb")));
  writer.Call("Write", StringRef());
  EXPECT_EQ(LastError(writer), -1) << "nil data writes nothing";
  for (const std::int32_t value : {kMin, -1, 0, 255, 256, 321, kMax}) {
    writer.Call("WriteByte", value);
    EXPECT_EQ(LastError(writer), 0) << value;
  }
  writer.Call("Close");
  EXPECT_EQ(LastError(writer), 0);
  gzFile check = gzopen(path.c_str(), "rb");
  ASSERT_NE(check, nullptr);
  char bytes[16] = {};
  ASSERT_EQ(gzread(check, bytes, sizeof bytes), 7);
  gzclose(check);
  EXPECT_EQ(std::string(bytes, 7), std::string("\x00\xff\x00\xff\x00\x41\xff", 7))
      << "the low 8 bits of each value";
}

// SetParameter, Flush, Rewind and Position pass zlib's answers through unchanged: the same calls
// on a file opened with zlib directly must give the same results. The exception: a level or
// strategy that deflate does not know, which the gzip layer would keep and fail on later, is
// refused with Z_STREAM_ERROR before the gzip layer sees it.
TEST_F(GzipBadInputTest, ParameterFlushAndSeekEdgesGiveZlibsOwnAnswers) {
  for (const char* mode : {"rb", "wb"}) {
    SCOPED_TRACE(mode);
    const std::string path = std::string(mode) == "rb" ? GzipPath() : PathOf("plugin.gz");
    const std::string direct = std::string(mode) == "rb" ? GzipPath() : PathOf("direct.gz");
    ObjectRef file = host().NewObject("GZipFileKWZ");
    ASSERT_TRUE(Open(file, path, std::string(mode)));
    gzFile expected = gzopen(direct.c_str(), mode);
    ASSERT_NE(expected, nullptr);
    for (const std::int32_t a : kEdges) {
      for (const std::int32_t b : {kMin, -1, 0, 4, kMax}) {
        SCOPED_TRACE(::testing::Message() << a << " " << b);
        file.Call("SetParameter", a, b);
        const bool known = a >= -1 && a <= 9 && b >= 0 && b <= 4;
        EXPECT_EQ(LastError(file), known ? gzsetparams(expected, a, b) : Z_STREAM_ERROR);
      }
      file.Call("Flush", a);
      EXPECT_EQ(LastError(file), gzflush(expected, a)) << a;
    }
    file.Call("Rewind");
    EXPECT_EQ(LastError(file), gzrewind(expected));
    if (std::string(mode) == "rb") {
      // Far seeks on a file being written would have the gzip layer write that many zeros.
      for (const std::int32_t to : {kMin, -1, 3, kMax, 0}) {
        file.Set("Position", to);
        gzseek(expected, to, SEEK_SET);
        const z_off_t at = gztell(expected);
        EXPECT_EQ(file.Get<std::int32_t>("Position"),
                  at >= 0 && at <= kMax ? static_cast<std::int32_t>(at) : -1)
            << to;
      }
    }
    file.Call("Close");
    EXPECT_EQ(LastError(file), gzclose(expected));
  }
}

}  // namespace
}  // namespace kwztest
