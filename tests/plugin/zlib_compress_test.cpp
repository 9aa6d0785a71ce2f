// ZLibCompressKWZ on its own: its InitZip levels, the finishing EndZip and a full output buffer,
// the CRC property. What both streaming classes share is in zlib_stream_test.cpp.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "tests/plugin/plugin_test.h"

namespace kwztest {
namespace {

using refhost::ObjectRef;
using refhost::StringRef;

// OutputSize when the output buffer is full.
constexpr auto kFull = static_cast<std::int32_t>(kOutputCapacity);

// Bytes that deflate shrinks to about half: the output buffer fills after a few hundred KiB.
std::string LowEntropyBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) {
    c = static_cast<char>(random() % 7 == 0 ? random() & 0xFF : 'a' + random() % 4);
  }
  return out;
}

class CompressorTest : public PluginTest {
 protected:
  ObjectRef New() { return host().NewObject("ZLibCompressKWZ"); }
  std::uint32_t Adler(const std::string& bytes) {
    return host().CallGlobal<std::uint32_t>("Adler32StringKWZ", 1, Str(bytes));
  }
  // Gives `o` pieces of `input` from `*at` on without fetching output, until the input is used
  // up or the output buffer is full; returns whether it is full.
  bool FeedWithoutFetching(ObjectRef& o, const std::string& input, std::size_t* at) {
    while (OutputSize(o) < kFull) {
      if (InputAvail(o) == 0) {
        if (*at >= input.size()) return false;
        EXPECT_TRUE(o.Call<bool>("SetInput", Str(input.substr(*at, kInputCapacity))));
        *at += std::min(kInputCapacity, input.size() - *at);
      }
      o.Call("ProcessZip");
      if (Error(o) != 0) {
        ADD_FAILURE() << "ProcessZip answered " << Error(o);
        return false;
      }
    }
    return true;
  }
  // InitZip at level 6, then FeedWithoutFetching from `*at` on.
  bool FillOutput(ObjectRef& o, const std::string& input, std::size_t* at) {
    o.Call("InitZip", std::int32_t{6});
    return FeedWithoutFetching(o, input, at);
  }
};

TEST_F(CompressorTest, CRCIsZeroBeforeTheFirstInitZipAndOneRightAfter) {
  ObjectRef object = New();
  EXPECT_EQ(object.Get<std::int32_t>("CRC"), 0);
  object.Call("InitZip", std::int32_t{6});
  EXPECT_EQ(Error(object), 0);
  EXPECT_EQ(object.Get<std::int32_t>("CRC"), 1);
  EXPECT_EQ(OutputSize(object), 0);
  EXPECT_EQ(object.Get<std::int32_t>("TotalInput"), 0);
  EXPECT_EQ(object.Get<std::int32_t>("TotalOutput"), 0);
}

TEST_F(CompressorTest, ZlibDecidesWhichLevelsOpenAStream) {
  const std::string input = SampleText(40000, 2);
  for (std::int32_t level = -1; level <= 9; ++level) {
    SCOPED_TRACE(level);
    ObjectRef object = New();
    object.Call("InitZip", level);
    EXPECT_EQ(Error(object), 0);
    ASSERT_TRUE(object.Call<bool>("SetInput", Str(input)));
    EXPECT_EQ(ZlibUncompress(Finish(object), input.size()), input);
  }
  for (std::int32_t level : {10, -2, std::numeric_limits<std::int32_t>::max(),
                             std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(level);
    ObjectRef object = New();
    object.Call("InitZip", level);
    EXPECT_EQ(Error(object), Z_STREAM_ERROR);
    EXPECT_EQ(ErrorMessage(object), "<nil>");
    // Nothing was opened: the object is Idle, and input it takes goes nowhere.
    ASSERT_TRUE(object.Call<bool>("SetInput", Str("abc")));
    object.Call("ProcessZip");
    EXPECT_EQ(Error(object), Z_STREAM_ERROR);
    object.Call("EndZip");
    EXPECT_EQ(Error(object), Z_STREAM_ERROR);
    EXPECT_TRUE(object.Call<StringRef>("GetOutput").IsNil());
  }
}

TEST_F(CompressorTest, DefaultLevelCompressesAsLevelSix) {
  const std::string input = SampleText(100000, 3);
  std::string outputs[2];
  for (std::int32_t i = 0; i < 2; ++i) {
    ObjectRef object = New();
    object.Call("InitZip", i == 0 ? std::int32_t{-1} : std::int32_t{6});
    ASSERT_TRUE(object.Call<bool>("SetInput", Str(input.substr(0, kInputCapacity))));
    outputs[i] = Finish(object);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
}

// The earlier stream was ended before zlib refused the level, so nothing of it remains.
TEST_F(CompressorTest, RefusedLevelLeavesNoStreamBehind) {
  ObjectRef object = New();
  object.Call("InitZip", std::int32_t{6});
  ASSERT_TRUE(object.Call<bool>("SetInput", Str(SampleText(1000))));
  object.Call("ProcessZip");
  ASSERT_EQ(Error(object), 0);
  object.Call("InitZip", std::int32_t{10});
  EXPECT_EQ(Error(object), Z_STREAM_ERROR);
  EXPECT_EQ(InputAvail(object), 0);
  EXPECT_EQ(OutputSize(object), 0);
  object.Call("ProcessZip");
  EXPECT_EQ(Error(object), Z_STREAM_ERROR);
  object.Call("EndZip");
  EXPECT_EQ(Error(object), Z_STREAM_ERROR);
  // A level zlib accepts opens a fresh stream again.
  object.Call("InitZip", std::int32_t{6});
  EXPECT_EQ(Error(object), 0);
  EXPECT_EQ(Finish(object), kEmptyStream);
}

TEST_F(CompressorTest, FirstProcessZipWritesTheHeaderAndTheNextHasNothingToDo) {
  ObjectRef object = New();
  object.Call("InitZip", std::int32_t{6});
  object.Call("ProcessZip");
  EXPECT_EQ(Error(object), 0);
  EXPECT_EQ(OutputSize(object), 2);
  object.Call("ProcessZip");
  EXPECT_EQ(Error(object), Z_BUF_ERROR);
  EXPECT_EQ(ErrorMessage(object), "buffer error");
  EXPECT_EQ(OutputSize(object), 2);
  // The text stays after calls that succeed, until the next InitZip.
  ASSERT_TRUE(object.Call<bool>("SetInput", Str("more")));
  object.Call("ProcessZip");
  EXPECT_EQ(Error(object), 0);
  EXPECT_EQ(ErrorMessage(object), "buffer error");
  const std::string stream = Finish(object);
  EXPECT_EQ(stream.substr(0, 2), "\x78\x9C");
  EXPECT_EQ(ZlibUncompress(stream, 4), "more");
  EXPECT_EQ(ErrorMessage(object), "buffer error");
  object.Call("InitZip", std::int32_t{6});
  EXPECT_EQ(ErrorMessage(object), "<nil>");
}

TEST_F(CompressorTest, StreamWithoutInputIsTheEightByteEmptyStream) {
  ObjectRef object = New();
  object.Call("InitZip", std::int32_t{6});
  object.Call("EndZip");
  EXPECT_EQ(Error(object), 0);
  // The ended stream's counters and output stay until the next InitZip.
  EXPECT_EQ(object.Get<std::int32_t>("TotalInput"), 0);
  EXPECT_EQ(object.Get<std::int32_t>("TotalOutput"), 8);
  EXPECT_EQ(object.Get<std::int32_t>("CRC"), 1);
  EXPECT_EQ(OutputSize(object), 8);
  const StringRef out = object.Call<StringRef>("GetOutput");
  ASSERT_FALSE(out.IsNil());
  EXPECT_EQ(out.Bytes(), kEmptyStream);
  EXPECT_EQ(out.Encoding(), kwz::kEncodingBinary);
  EXPECT_TRUE(object.Call<StringRef>("GetOutput").IsNil());
  // Idle again.
  object.Call("ProcessZip");
  EXPECT_EQ(Error(object), Z_STREAM_ERROR);
  object.Call("EndZip");
  EXPECT_EQ(Error(object), Z_STREAM_ERROR);
  EXPECT_EQ(object.Get<std::int32_t>("TotalOutput"), 8);
}

TEST_F(CompressorTest, InputGivenBeforeInitZipIsNotCompressed) {
  ObjectRef object = New();
  ASSERT_TRUE(object.Call<bool>("SetInput", Str("dropped")));
  object.Call("InitZip", std::int32_t{6});
  EXPECT_EQ(Finish(object), kEmptyStream);
  EXPECT_EQ(object.Get<std::int32_t>("TotalInput"), 0);
}

TEST_F(CompressorTest, OnlyTheSecondOfTwoPiecesIsCompressed) {
  ObjectRef object = New();
  object.Call("InitZip", std::int32_t{6});
  ASSERT_TRUE(object.Call<bool>("SetInput", Str(std::string(5000, 'a'))));
  ASSERT_TRUE(object.Call<bool>("SetInput", Str("second piece")));
  const std::string stream = Finish(object);
  EXPECT_EQ(ZlibUncompress(stream, 12), "second piece");
  EXPECT_EQ(object.Get<std::int32_t>("TotalInput"), 12);
  EXPECT_EQ(object.Get<std::uint32_t>("CRC"), Adler("second piece"));
}

TEST_F(CompressorTest, InitZipOnAnOpenStreamStartsAfresh) {
  ObjectRef object = New();
  object.Call("InitZip", std::int32_t{1});
  ASSERT_TRUE(object.Call<bool>("SetInput", Str(RandomBytes(60000))));
  object.Call("ProcessZip");
  ASSERT_GT(object.Get<std::int32_t>("TotalInput"), 0);
  object.Call("InitZip", std::int32_t{9});
  EXPECT_EQ(Error(object), 0);
  EXPECT_EQ(object.Get<std::int32_t>("TotalInput"), 0);
  EXPECT_EQ(object.Get<std::int32_t>("CRC"), 1);
  const std::string input = SampleText(30000, 4);
  ASSERT_TRUE(object.Call<bool>("SetInput", Str(input)));
  const std::string stream = Finish(object);
  EXPECT_EQ(stream.substr(0, 2), "\x78\xDA") << "level 9's header";
  EXPECT_EQ(ZlibUncompress(stream, input.size()), input);
}

// CRC is the Adler-32 of what zlib has consumed so far, and after EndZip the stream's trailer.
TEST_F(CompressorTest, CRCFollowsTheConsumedInput) {
  const std::string input = SampleText(150000, 5) + RandomBytes(50000, 5);
  ObjectRef object = New();
  object.Call("InitZip", std::int32_t{6});
  std::string stream;
  for (std::size_t at = 0; at < input.size(); at += 40000) {
    ASSERT_TRUE(object.Call<bool>("SetInput", Str(input.substr(at, 40000))));
    while (InputAvail(object) > 0) {
      object.Call("ProcessZip");
      const auto consumed = object.Get<std::uint32_t>("TotalInput");
      EXPECT_EQ(object.Get<std::uint32_t>("CRC"), Adler(input.substr(0, consumed)));
      stream += Take(object);
    }
  }
  stream += Finish(object);
  const std::uint32_t whole = Adler(input);
  EXPECT_EQ(object.Get<std::uint32_t>("CRC"), whole);
  ASSERT_GE(stream.size(), 4u);
  const auto byte = [&](std::size_t fromEnd) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(stream[stream.size() - fromEnd]));
  };
  EXPECT_EQ(byte(4) << 24 | byte(3) << 16 | byte(2) << 8 | byte(1), whole) << "the trailer";
}

// A full buffer stops zlib without losing anything: ProcessZip consumes nothing until GetOutput
// makes room, then goes on where it stopped.
TEST_F(CompressorTest, FullOutputBufferStopsProcessZipUntilGetOutput) {
  const std::string input = RandomBytes(600000, 6);
  ObjectRef object = New();
  std::size_t at = 0;
  ASSERT_TRUE(FillOutput(object, input, &at));
  if (InputAvail(object) == 0) {
    ASSERT_TRUE(object.Call<bool>("SetInput", Str(input.substr(at, kInputCapacity))));
    at += kInputCapacity;
  }
  const std::int32_t waiting = InputAvail(object);
  const auto consumed = object.Get<std::int32_t>("TotalInput");
  const auto produced = object.Get<std::int32_t>("TotalOutput");
  for (int i = 0; i < 2; ++i) {
    object.Call("ProcessZip");
    EXPECT_EQ(Error(object), Z_BUF_ERROR);
    EXPECT_EQ(ErrorMessage(object), "buffer error");
    EXPECT_EQ(InputAvail(object), waiting);
    EXPECT_EQ(object.Get<std::int32_t>("TotalInput"), consumed);
    EXPECT_EQ(object.Get<std::int32_t>("TotalOutput"), produced);
    EXPECT_EQ(OutputSize(object), kFull);
  }
  std::string stream = Take(object);
  EXPECT_EQ(stream.size(), kOutputCapacity);
  object.Call("ProcessZip");
  EXPECT_EQ(Error(object), 0);
  EXPECT_LT(InputAvail(object), waiting);
  stream += Take(object);
  stream += Finish(object);
  EXPECT_TRUE(ZlibUncompress(stream, at) == input.substr(0, at));
}

TEST_F(CompressorTest, EndZipWithAFullBufferLeavesTheStreamOpen) {
  const std::string input = RandomBytes(300000, 7);
  ObjectRef object = New();
  std::size_t at = 0;
  ASSERT_TRUE(FillOutput(object, input, &at));
  object.Call("EndZip");
  EXPECT_EQ(Error(object), Z_BUF_ERROR);
  EXPECT_EQ(ErrorMessage(object), "buffer error");
  EXPECT_EQ(OutputSize(object), kFull);
  object.Call("EndZip");
  EXPECT_EQ(Error(object), Z_BUF_ERROR) << "still no room";
  std::string stream = Take(object);
  stream += Finish(object);  // GetOutput and EndZip until the stream ends
  EXPECT_EQ(object.Get<std::uint32_t>("TotalOutput"), stream.size());
  EXPECT_TRUE(ZlibUncompress(stream, at) == input.substr(0, at));
  object.Call("EndZip");
  EXPECT_EQ(Error(object), Z_STREAM_ERROR) << "ended";
}

// The finishing deflate can fill the room that is left before the stream's end: zlib answers
// Z_OK, which EndZip reports as -5 with the stream left open, so that the tail is not lost.
TEST_F(CompressorTest, EndZipThatFillsTheBufferKeepsTheStreamOpenForTheRest) {
  const std::string input = LowEntropyBytes(450000, 8);
  // The shortest prefix whose compressed bytes fill the buffer while streaming; one byte less
  // leaves some room, and then a whole block waits in zlib for the finish.
  const auto fills = [&](std::size_t length) {
    ObjectRef probe = New();
    probe.Call("InitZip", std::int32_t{1});
    std::size_t at = 0;
    return FeedWithoutFetching(probe, input.substr(0, length), &at);
  };
  std::size_t notFull = 0;
  std::size_t full = input.size();
  ASSERT_TRUE(fills(full));
  while (full - notFull > 1) {
    const std::size_t middle = notFull + (full - notFull) / 2;
    (fills(middle) ? full : notFull) = middle;
  }
  const std::string prefix = input.substr(0, notFull);
  ObjectRef object = New();
  object.Call("InitZip", std::int32_t{1});
  std::size_t at = 0;
  ASSERT_FALSE(FeedWithoutFetching(object, prefix, &at));
  ASSERT_GT(OutputSize(object), 0);
  ASSERT_LT(OutputSize(object), kFull);
  const std::string before = ErrorMessage(object);
  object.Call("EndZip");
  EXPECT_EQ(Error(object), Z_BUF_ERROR);
  EXPECT_EQ(OutputSize(object), kFull) << "the finish used all the room";
  EXPECT_EQ(ErrorMessage(object), before) << "zlib reported no failure";
  std::string stream = Take(object);
  object.Call("EndZip");
  EXPECT_EQ(Error(object), 0);
  stream += Take(object);
  EXPECT_EQ(object.Get<std::uint32_t>("TotalOutput"), stream.size());
  EXPECT_TRUE(ZlibUncompress(stream, prefix.size()) == prefix);
}

}  // namespace
}  // namespace kwztest
