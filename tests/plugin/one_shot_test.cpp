/*
 * Calls the plug-in's global functions CompressZLibKWZ and DecompressZLibKWZ through the test host
 * and checks their results against the suite's own ZlibCompress, stored streams and Python's zlib
 * module. Both functions report failure by a nil string, and no error code is looked at here.
 * Decompressing needs a size from the caller, because the result must fit into that size plus 1024
 * bytes. The fixture adds no fields, only helpers that turn a std::string into a host string and
 * make the call.
 */
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "tests/plugin/plugin_test.h"

namespace kwztest {
namespace {

using refhost::StringRef;

class OneShotTest : public PluginTest {
 protected:
  StringRef Compress(const StringRef& input, std::int32_t level) {
    return host().CallGlobal<StringRef>("CompressZLibKWZ", input, level);
  }
  // A std::string cannot be nil, so tests of nil input use the overload above with StringRef().
  StringRef Compress(const std::string& input, std::int32_t level) {
    return Compress(Str(input), level);
  }
  StringRef Decompress(const std::string& input, std::int32_t size) {
    return host().CallGlobal<StringRef>("DecompressZLibKWZ", Str(input), size);
  }
};

TEST_F(OneShotTest, NilInputGivesNilAtEveryLevelAndSize) {
  // The range goes one step beyond the valid levels -1 to 9 on both sides, so nil input gives nil
  // whether the level is valid or not.
  for (std::int32_t level = -2; level <= 10; ++level) {
    EXPECT_TRUE(Compress(StringRef(), level).IsNil()) << level;
  }
  for (const std::int32_t n : kIntegerEdges) {
    EXPECT_TRUE(Compress(StringRef(), n).IsNil()) << n;
    // Called through the host directly, because the Decompress helper takes a std::string and so
    // cannot pass nil.
    EXPECT_TRUE(host().CallGlobal<StringRef>("DecompressZLibKWZ", StringRef(), n).IsNil()) << n;
  }
  EXPECT_TRUE(host().CallGlobal<StringRef>("DecompressZLibKWZ", StringRef(), 100).IsNil());
  // No string was built by any of these calls: the results are nil and not empty strings, and
  // nothing was built and dropped on the way.
  EXPECT_EQ(host().Calls("REALBuildString"), 0);
}

TEST_F(OneShotTest, EmptyStringCompressesToTheEmptyStream) {
  const StringRef result = Compress(std::string(), 6);
  ASSERT_FALSE(result.IsNil());
  // The length 8 is needed because the stream holds zero bytes, at which the literal would
  // otherwise end.
  EXPECT_EQ(result.Bytes(), std::string("\x78\x9C\x03\x00\x00\x00\x00\x01", 8));
  EXPECT_EQ(result.Encoding(), kwz::kEncodingBinary);
  // Its content is empty, and an empty result is nil.
  EXPECT_TRUE(Decompress(result.Bytes(), 0).IsNil());
}

TEST_F(OneShotTest, RoundTripsAtEveryLevelTaggedBinary) {
  const std::string text = SampleText(50000);
  const std::string random = RandomBytes(70000);
  // Text shrinks, but random bytes come out slightly longer than they went in, so an output buffer
  // of only the input's size would fail on the second input.
  for (const std::string* input : {&text, &random}) {
    for (std::int32_t level = -1; level <= 9; ++level) {
      SCOPED_TRACE(level);
      const StringRef packed = Compress(*input, level);
      ASSERT_FALSE(packed.IsNil());
      EXPECT_EQ(packed.Encoding(), kwz::kEncodingBinary);
      // The stream must match byte for byte, so a change of compression settings shows here even
      // if the data would still round-trip.
      EXPECT_EQ(packed.Bytes(), ZlibCompress(*input, level));
      const StringRef unpacked =
          Decompress(packed.Bytes(), static_cast<std::int32_t>(input->size()));
      ASSERT_FALSE(unpacked.IsNil());
      EXPECT_EQ(unpacked.Bytes(), *input);
      EXPECT_EQ(unpacked.Encoding(), kwz::kEncodingBinary);
    }
  }
}

TEST_F(OneShotTest, DefaultLevelIsSixAndOutOfRangeLevelsGiveNil) {
  const std::string input = SampleText(10000);
  EXPECT_EQ(Compress(input, -1).Bytes(), Compress(input, 6).Bytes());
  // 10 and -2 are the nearest values outside the valid range; the two extremes follow.
  for (std::int32_t level : {10, -2, std::numeric_limits<std::int32_t>::max(),
                             std::numeric_limits<std::int32_t>::min()}) {
    EXPECT_TRUE(Compress(input, level).IsNil()) << level;
  }
}

TEST_F(OneShotTest, SizeGetsExactly1024BytesOfSlack) {
  struct Case {
    std::size_t content;
    std::int32_t size;
    bool succeeds;
  };
  // The room is size + 1024: with 3976 it is 5000, so 5000 bytes fit and 5001 do not. A negative
  // size uses up the slack: -1 leaves 1023, -1024 leaves none and -1025 less than none, which must
  // fail and not turn into a huge unsigned length. A size far too large does no harm, as the
  // result has the content's length and not the size's.
  const Case cases[] = {
      {1, 0, true},
      {1024, 0, true},
      {1025, 0, false},
      {5000, 3976, true},
      {5001, 3976, false},
      {100, 1000000, true},
      {2000, -1024, false},
      {10, -1025, false},
      {10, std::numeric_limits<std::int32_t>::min(), false},
      {3000, 1976, true},
      {3000, 1975, false},
      {3000, 0, false},
      {3000, -1, false},
      {3000, -1024, false},
      {3000, -1025, false},
      {3000, std::numeric_limits<std::int32_t>::min(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.content << " bytes, size " << c.size);
    const std::string content = RandomBytes(c.content, static_cast<unsigned>(c.content));
    const StringRef result = Decompress(ZlibCompress(content, 6), c.size);
    EXPECT_EQ(result.IsNil(), !c.succeeds);
    if (c.succeeds) {
      EXPECT_EQ(result.Bytes(), content);
    }
  }
}

// Adding 1024 to the largest size gives 2147484671, more than a 32-bit integer holds. Whether so
// much memory can be had depends on the process, so nil is accepted, but wrong content is not.
TEST_F(OneShotTest, HugeSizeGivesTheContentOrNilNeverACrash) {
  const std::string content = SampleText(3000);
  const StringRef result =
      Decompress(ZlibCompress(content, 6), std::numeric_limits<std::int32_t>::max());
  if (!result.IsNil()) {
    EXPECT_EQ(result.Bytes(), content);
  }
}

// A zlib stream marks its own end, so decompression stops there and what follows does not count as
// damage.
TEST_F(OneShotTest, BytesBehindTheStreamAreIgnored) {
  const std::string content = SampleText(4000);
  const StringRef result = Decompress(ZlibCompress(content, 9) + "trailing garbage", 4000);
  ASSERT_FALSE(result.IsNil());
  EXPECT_EQ(result.Bytes(), content);
}

TEST_F(OneShotTest, DamagedAndForeignStreamsGiveNil) {
  const std::string content = ReadFile(TestData("text.bin"));
  const std::string good = ZlibCompress(content, 6);
  std::string badTrailer = good;
  // The last byte belongs to the Adler-32 checksum, so the data itself inflates in full and only
  // the final check can reject the stream.
  badTrailer.back() = static_cast<char>(badTrailer.back() ^ 0x01);
  std::string badHeader = good;
  // The two header bytes, read as one big-endian number, must be a multiple of 31: 0x789C is
  // 30876, or 31 * 996, and flipping the lowest bit gives 30877.
  badHeader[1] = static_cast<char>(badHeader[1] ^ 0x01);
  const struct {
    const char* label;
    std::string stream;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"trailer cut", good.substr(0, good.size() - 1)},
      {"damaged trailer", badTrailer},
      {"damaged header", badHeader},
      {"gzip", ReadFile(TestData("python_gzip.gz"))},
      {"raw deflate", ReadFile(TestData("python_raw_deflate.bin"))},
      {"preset dictionary", ReadFile(TestData("python_dictionary.zz"))},
      {"empty", ""},
      {"one zero byte", std::string(1, '\0')},
      {"header only", std::string("\x78\x9c")},
      {"random", RandomBytes(1000)},
      {"100000 bytes of 0xff", std::string(100000, '\xff')},
  };
  // The largest size asks for a buffer of 2 GiB, which is either had or not: nil both ways.
  for (const std::int32_t size :
       {static_cast<std::int32_t>(content.size()), std::numeric_limits<std::int32_t>::max()}) {
    // With the content's exact size there is room enough for the whole text, so the damaged copies
    // of it must fail for their damage and not for lack of space.
    for (const auto& c : cases) EXPECT_TRUE(Decompress(c.stream, size).IsNil()) << c.label << size;
  }
}

// The level matters only to the compressor: all three streams hold the same text and decompress
// without being told how they were made.
TEST_F(OneShotTest, StreamsMadeByPythonDecompress) {
  const std::string content = ReadFile(TestData("text.bin"));
  for (const char* name :
       {"python_text_level1.zz", "python_text_level6.zz", "python_text_level9.zz"}) {
    const StringRef result =
        Decompress(ReadFile(TestData(name)), static_cast<std::int32_t>(content.size()));
    ASSERT_FALSE(result.IsNil()) << name;
    EXPECT_EQ(result.Bytes(), content) << name;
  }
}

// Our streams, taken apart by Python's zlib module.
TEST_F(OneShotTest, OutputDecompressesInPython) {
  if (!PythonAvailable()) GTEST_SKIP() << "python3 cannot be run here";
  const std::string input = SampleText(100000, 7) + RandomBytes(5000, 7);
  // Level 0 stores the data uncompressed, and 1, 6 and 9 search for matches with rising effort, so
  // Python sees differently built streams of the same input.
  for (std::int32_t level : {0, 1, 6, 9}) {
    const StringRef packed = Compress(input, level);
    ASSERT_FALSE(packed.IsNil());
    EXPECT_EQ(PythonDecompress(packed.Bytes()), input) << level;
  }
}

}  // namespace
}  // namespace kwztest
