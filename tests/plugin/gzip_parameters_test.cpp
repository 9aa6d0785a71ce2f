// GZipFileKWZ's SetParameter and Flush, and every member on a file of the other direction: each
// gives the gzip layer's own answer, or refuses what the gzip layer would take without a word.
#include "tests/plugin/gzip_file_test.h"

namespace kwztest {
namespace {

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
// on a file opened with zlib directly must give the same results. The exceptions: a level or
// strategy that deflate does not know, which the gzip layer would keep and fail on later, is
// refused with Z_STREAM_ERROR before the gzip layer sees it; and a seek that the gzip layer would
// refuse never reaches it, since it would drop a pending seek first (no row here has one).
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

}  // namespace
}  // namespace kwztest
