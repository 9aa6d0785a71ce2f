// ZLibDecompressKWZ on its own: the end of a stream and what lies behind it, corrupt, foreign and
// cut-short input, and output bounded by the buffer whatever the input claims. What both
// streaming classes share is in zlib_stream_test.cpp.
#include <zlib.h>

#include <cstdint>
#include <string>

#include "tests/plugin/plugin_test.h"

namespace kwztest {
namespace {

using refhost::ObjectRef;
using refhost::StringRef;

// OutputSize when the output buffer is full.
constexpr auto kFull = static_cast<std::int32_t>(kOutputCapacity);

// A two-byte zlib header with the given first byte and a valid check.
std::string Header(unsigned char cmf) {
  const unsigned remainder = (cmf * 256u) % 31u;
  const auto flg = static_cast<unsigned char>(remainder == 0 ? 0 : 31 - remainder);
  return std::string{static_cast<char>(cmf), static_cast<char>(flg)};
}

class DecompressorTest : public PluginTest {
 protected:
  ObjectRef New() { return host().NewObject("ZLibDecompressKWZ"); }
  // InitZip, then the whole of `stream` (at most one input buffer) in one piece.
  void Open(ObjectRef& o, const std::string& stream) {
    o.Call("InitZip");
    ASSERT_EQ(Error(o), 0);
    ASSERT_TRUE(o.Call<bool>("SetInput", Str(stream)));
  }
};

TEST_F(DecompressorTest, EmptyStreamEndsAtOnceWithNoOutput) {
  ObjectRef object = New();
  Open(object, std::string(kEmptyStream));
  object.Call("ProcessZip");
  EXPECT_EQ(Error(object), Z_STREAM_END);
  ExpectStreamIdle(object, 8, 0);
  object.Call("EndZip");
  EXPECT_EQ(Error(object), 0);
  object.Call("ProcessZip");
  EXPECT_EQ(Error(object), Z_STREAM_ERROR) << "EndZip ended the stream";
}

// Bytes behind the end of the stream are never consumed; they stay waiting until the next
// InitZip or SetInput, and the end is reported again.
TEST_F(DecompressorTest, BytesBehindTheStreamEndStayWaiting) {
  const std::string content = SampleText(50000, 2);
  const struct {
    const char* label;
    std::string stream;
    std::string content;
  } cases[] = {
      {"empty stream", std::string(kEmptyStream), ""},
      {"stream with content", ZlibCompress(content, 9), content},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ObjectRef object = New();
    Open(object, c.stream + "abc");
    object.Call("ProcessZip");
    EXPECT_EQ(Error(object), Z_STREAM_END);
    EXPECT_EQ(object.Get<std::uint32_t>("TotalInput"), c.stream.size());
    EXPECT_EQ(InputAvail(object), 3);
    EXPECT_EQ(Take(object), c.content);
    object.Call("ProcessZip");
    EXPECT_EQ(Error(object), Z_STREAM_END);
    EXPECT_EQ(InputAvail(object), 3);
    EXPECT_EQ(object.Get<std::uint32_t>("TotalOutput"), c.content.size());
    object.Call("EndZip");
    EXPECT_EQ(Error(object), 0);
    EXPECT_EQ(InputAvail(object), 3);
    EXPECT_EQ(object.Get<std::uint32_t>("TotalInput"), c.stream.size());
  }
}

struct BadStream {
  const char* label;
  std::string stream;
  std::int32_t error;
  const char* message;
  std::string output;  // what still reaches the output buffer
};

// Corrupt and foreign input gives zlib's code and text, and keeps giving them.
TEST_F(DecompressorTest, CorruptAndForeignStreamsGiveZlibsCodeAndText) {
  const std::string content = SampleText(20000, 3);
  const std::string good = ZlibCompress(content);
  std::string badTrailer = good;
  badTrailer[badTrailer.size() - 2] = static_cast<char>(badTrailer[badTrailer.size() - 2] ^ 0x10);
  std::string badCheck = good;
  badCheck[1] = static_cast<char>(badCheck[1] ^ 0x01);
  const std::string dictionary = "the quick brown fox jumps over the lazy dog ";
  const std::string withDictionary = DictionaryStream(dictionary, dictionary + content);
  // The same deflate data under a header that announces no dictionary: its first match reaches
  // back before the start of the output.
  const std::string missingDictionary = "\x78\x9C" + withDictionary.substr(6);
  const BadStream cases[] = {
      {"gzip file", ReadFile(TestData("python_gzip.gz")), Z_DATA_ERROR, "incorrect header check",
       ""},
      {"raw deflate", ReadFile(TestData("python_raw_deflate.bin")), Z_DATA_ERROR,
       "incorrect header check", ""},
      {"header check bits", badCheck, Z_DATA_ERROR, "incorrect header check", ""},
      {"method 9", Header(0x79) + good.substr(2), Z_DATA_ERROR, "unknown compression method", ""},
      {"window of 2^16", Header(0x88) + good.substr(2), Z_DATA_ERROR, "invalid window size", ""},
      {"block type 3", Header(0x78) + "\x07", Z_DATA_ERROR, "invalid block type", ""},
      {"stored lengths", Header(0x78) + std::string("\x01\x05\x00\x00\x00", 5), Z_DATA_ERROR,
       "invalid stored block lengths", ""},
      {"damaged trailer", badTrailer, Z_DATA_ERROR, "incorrect data check", content},
      {"dictionary not given", missingDictionary, Z_DATA_ERROR, "invalid distance too far back",
       ""},
      {"preset dictionary", withDictionary, Z_NEED_DICT, "<nil>", ""},
      {"Python's preset dictionary", ReadFile(TestData("python_dictionary.zz")), Z_NEED_DICT,
       "<nil>", ""},
  };
  for (const BadStream& c : cases) {
    SCOPED_TRACE(c.label);
    ObjectRef object = New();
    Open(object, c.stream);
    object.Call("ProcessZip");
    EXPECT_EQ(Error(object), c.error);
    EXPECT_EQ(ErrorMessage(object), c.message);
    if (c.output.empty()) {
      EXPECT_LE(OutputSize(object), 1000) << "nothing much past the corruption";
    } else {
      EXPECT_EQ(Take(object), c.output);
    }
    object.Call("ProcessZip");
    EXPECT_EQ(Error(object), c.error) << "zlib keeps the stream's condition";
    EXPECT_EQ(ErrorMessage(object), c.message);
    object.Call("EndZip");
    EXPECT_EQ(Error(object), 0);
    EXPECT_EQ(ErrorMessage(object), c.message) << "the text stays until the next InitZip";
    object.Call("InitZip");
    EXPECT_EQ(ErrorMessage(object), "<nil>");
  }
}

// One compressed piece can stand for far more than the output buffer; each ProcessZip writes at
// most the room that is left, and the next goes on where it stopped.
TEST_F(DecompressorTest, ExpansionIsBoundedByTheOutputBufferPerProcessZip) {
  const std::string zeros(1 << 20, '\0');
  const std::string stream = ZlibCompress(zeros, 9);
  ASSERT_LT(stream.size(), 2000u);
  ObjectRef object = New();
  Open(object, stream);
  object.Call("ProcessZip");
  EXPECT_EQ(Error(object), 0);
  EXPECT_EQ(OutputSize(object), kFull);
  // A full buffer stops zlib: nothing moves until GetOutput.
  const auto consumed = object.Get<std::int32_t>("TotalInput");
  object.Call("ProcessZip");
  EXPECT_EQ(Error(object), Z_BUF_ERROR);
  EXPECT_EQ(object.Get<std::int32_t>("TotalInput"), consumed);
  EXPECT_EQ(object.Get<std::int32_t>("TotalOutput"), kFull);
  std::string out;
  int calls = 0;
  for (;;) {
    const std::string piece = Take(object);
    EXPECT_LE(piece.size(), kOutputCapacity);
    out += piece;
    object.Call("ProcessZip");
    ++calls;
    ASSERT_GE(Error(object), 0);
    ASSERT_LE(OutputSize(object), kFull);
    if (Error(object) == Z_STREAM_END || calls > 100) break;
  }
  out += Take(object);
  EXPECT_EQ(Error(object), Z_STREAM_END);
  EXPECT_GE(calls, 7);
  EXPECT_TRUE(out == zeros);
  EXPECT_EQ(object.Get<std::uint32_t>("TotalOutput"), zeros.size());
}

// The ProcessZip that consumes the last byte still answers 0; only the next finds that nothing
// can be done. EndZip does not report the missing end.
TEST_F(DecompressorTest, CutShortStreamEndsInBufferErrorAndEndsCleanly) {
  const std::string content = SampleText(30000, 4);
  const std::string good = ZlibCompress(content);
  for (std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}, good.size() / 2,
                             good.size() - 4, good.size() - 1}) {
    SCOPED_TRACE(length);
    ObjectRef object = New();
    Open(object, good.substr(0, length));
    object.Call("ProcessZip");
    EXPECT_EQ(Error(object), 0);
    EXPECT_EQ(InputAvail(object), 0);
    const std::string out = Take(object);
    EXPECT_EQ(out, content.substr(0, out.size()));
    object.Call("ProcessZip");
    EXPECT_EQ(Error(object), Z_BUF_ERROR);
    EXPECT_EQ(ErrorMessage(object), "<nil>");
    object.Call("EndZip");
    EXPECT_EQ(Error(object), 0);
  }
}

TEST_F(DecompressorTest, OnlyTheSecondOfTwoPiecesIsInflated) {
  const std::string content = SampleText(10000, 5);
  ObjectRef object = New();
  object.Call("InitZip");
  ASSERT_TRUE(object.Call<bool>("SetInput", Str("not a zlib stream at all")));
  ASSERT_TRUE(object.Call<bool>("SetInput", Str(ZlibCompress(content))));
  object.Call("ProcessZip");
  EXPECT_EQ(Error(object), Z_STREAM_END);
  EXPECT_EQ(Take(object), content);
}

TEST_F(DecompressorTest, InitZipAfterCorruptDataStartsAfresh) {
  const std::string content = SampleText(10000, 6);
  ObjectRef object = New();
  Open(object, ReadFile(TestData("python_gzip.gz")));
  object.Call("ProcessZip");
  ASSERT_EQ(Error(object), Z_DATA_ERROR);
  Open(object, ZlibCompress(content));
  EXPECT_EQ(object.Get<std::int32_t>("TotalInput"), 0);
  object.Call("ProcessZip");
  EXPECT_EQ(Error(object), Z_STREAM_END);
  EXPECT_EQ(Take(object), content);
  EXPECT_EQ(ErrorMessage(object), "<nil>");
}

// Completeness is read from Error before EndZip; the counters and the output stay afterwards.
TEST_F(DecompressorTest, EndZipEndsAnIncompleteStreamAndKeepsWhatItProduced) {
  const std::string content = SampleText(60000, 7);
  const std::string good = ZlibCompress(content);
  ObjectRef object = New();
  Open(object, good.substr(0, good.size() / 2));
  object.Call("ProcessZip");
  ASSERT_EQ(Error(object), 0);
  const auto consumed = object.Get<std::int32_t>("TotalInput");
  const auto produced = object.Get<std::int32_t>("TotalOutput");
  ASSERT_GT(produced, 0);
  object.Call("EndZip");
  EXPECT_EQ(Error(object), 0);
  EXPECT_EQ(object.Get<std::int32_t>("TotalInput"), consumed);
  EXPECT_EQ(object.Get<std::int32_t>("TotalOutput"), produced);
  EXPECT_EQ(OutputSize(object), produced);
  const std::string out = Take(object);
  EXPECT_EQ(out, content.substr(0, out.size()));
  object.Call("EndZip");
  EXPECT_EQ(Error(object), Z_STREAM_ERROR) << "no stream is open any more";
}

}  // namespace
}  // namespace kwztest
