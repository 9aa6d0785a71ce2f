// What the two streaming classes share, and what they do together and with other producers and
// consumers of zlib streams. Behaviour of one class only is in zlib_compress_test.cpp and
// zlib_decompress_test.cpp.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "classes/stream_data.h"
#include "tests/plugin/plugin_test.h"

namespace kwztest {
namespace {

using refhost::Host;
using refhost::ObjectRef;
using refhost::StringRef;

struct StreamClass {
  const char* name;
  bool compressor;
};
// GoogleTest would otherwise print the parameter's bytes, padding and all.
void PrintTo(const StreamClass& c, std::ostream* os) { *os << c.name; }

class StreamTwinTest : public PluginTest, public ::testing::WithParamInterface<StreamClass> {
 protected:
  ObjectRef New() { return host().NewObject(GetParam().name); }
  void InitZip(ObjectRef& object) {
    if (GetParam().compressor) {
      object.Call("InitZip", std::int32_t{6});
    } else {
      object.Call("InitZip");
    }
  }
  // Opens a stream and leaves some output waiting: the compressor's stream header at least, or
  // the decompressed content. The stream stays open.
  void ProduceOutput(ObjectRef& object, const std::string& content) {
    InitZip(object);
    ASSERT_TRUE(object.Call<bool>("SetInput",
                                  Str(GetParam().compressor ? content : ZlibCompress(content))));
    object.Call("ProcessZip");
    ASSERT_GE(Error(object), 0);
    ASSERT_GT(OutputSize(object), 0);
  }
  // Leaves a zlib failure text in ErrorMessage; returns it.
  std::string ProvokeFailure(ObjectRef& object) {
    InitZip(object);
    if (GetParam().compressor) {
      object.Call("ProcessZip");  // the header
      object.Call("ProcessZip");  // nothing to do: buffer error
      EXPECT_EQ(Error(object), Z_BUF_ERROR);
      return "buffer error";
    }
    EXPECT_TRUE(object.Call<bool>("SetInput", Str(std::string("\x1f\x8b\x08\x00junk", 8))));
    object.Call("ProcessZip");
    EXPECT_EQ(Error(object), Z_DATA_ERROR);
    return "incorrect header check";
  }
  // Fetches the waiting output into `*out`, counting it in `*produced`.
  static void TakeCounted(ObjectRef& object, std::string* out, std::uint32_t* produced) {
    const std::string taken = Take(object);
    *produced += static_cast<std::uint32_t>(taken.size());
    *out += taken;
  }
  // Ends the stream fed so far, the output on the way counted: EndZip for the compressor, and
  // ProcessZip until the end for the decompressor.
  void EndCounted(ObjectRef& object, std::string* out, std::uint32_t* produced) {
    if (GetParam().compressor) {
      object.Call("EndZip");
      ASSERT_EQ(Error(object), 0);
      TakeCounted(object, out, produced);
      return;
    }
    for (int guard = 0; Error(object) == 0 && guard < 100; ++guard) {
      object.Call("ProcessZip");  // output that found no room
      TakeCounted(object, out, produced);
    }
    EXPECT_EQ(Error(object), Z_STREAM_END);
  }
  kwz::StreamData Snapshot(const ObjectRef& object) {
    kwz::StreamData data;
    std::memcpy(&data, object.InstanceData(), sizeof data);
    return data;
  }
};

TEST_P(StreamTwinTest, FreshObjectHasNothingWaitingAndNoStream) {
  ObjectRef object = New();
  EXPECT_EQ(Error(object), 0);
  ExpectStreamIdle(object, 0, 0);
  object.Call("ProcessZip");
  EXPECT_EQ(Error(object), Z_STREAM_ERROR);
  EXPECT_EQ(ErrorMessage(object), "<nil>");
  object.Set("Error", 0);
  object.Call("EndZip");
  EXPECT_EQ(Error(object), Z_STREAM_ERROR);
  EXPECT_EQ(ErrorMessage(object), "<nil>");
  EXPECT_EQ(host().Calls("REALBuildString"), 0);
}

// On an object whose buffers are released by Close, every piece is refused.
TEST_P(StreamTwinTest, SetInputTakesOneToCapacityBytesAndRefusesTheRestChangingNothing) {
  struct Case {
    const char* label;
    bool nil;
    std::size_t length;
    bool accepted;
  };
  const Case cases[] = {
      {"one byte", false, 1, true},
      {"capacity", false, kInputCapacity, true},
      {"capacity - 1", false, kInputCapacity - 1, true},
      {"capacity + 1", false, kInputCapacity + 1, false},
      {"1 MiB", false, 1 << 20, false},
      {"empty", false, 0, false},
      {"nil", true, 0, false},
  };
  struct State {
    const char* label;
    std::function<void(ObjectRef&)> reach;
    bool buffers;
  };
  const State states[] = {
      {"fresh", [](ObjectRef&) {}, true},
      {"stream open", [this](ObjectRef& o) { InitZip(o); }, true},
      {"stream ended",
       [this](ObjectRef& o) {
         InitZip(o);
         o.Call("EndZip");
       },
       true},
      {"closed", [](ObjectRef& o) { o.Call("Close"); }, false},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.label);
    ObjectRef object = New();
    state.reach(object);
    EXPECT_EQ(object.Call<bool>("SetInput", Str("abc")), state.buffers);
    std::int32_t waiting = state.buffers ? 3 : 0;
    const std::int32_t error = Error(object);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      const StringRef piece = c.nil ? StringRef() : Str(RandomBytes(c.length));
      EXPECT_EQ(object.Call<bool>("SetInput", piece), c.accepted && state.buffers);
      if (c.accepted && state.buffers) waiting = static_cast<std::int32_t>(c.length);
      EXPECT_EQ(InputAvail(object), waiting);
      EXPECT_EQ(Error(object), error) << "SetInput never touches Error";
    }
  }
}

TEST_P(StreamTwinTest, SecondSetInputReplacesTheWaitingPiece) {
  ObjectRef object = New();
  InitZip(object);
  ASSERT_TRUE(object.Call<bool>("SetInput", Str(std::string(1000, 'a'))));
  ASSERT_TRUE(object.Call<bool>("SetInput", Str("bcdef")));
  EXPECT_EQ(InputAvail(object), 5);
}

TEST_P(StreamTwinTest, InitZipDropsInputGivenBeforeIt) {
  ObjectRef object = New();
  ASSERT_TRUE(object.Call<bool>("SetInput", Str("given before the stream was opened")));
  EXPECT_EQ(InputAvail(object), 34);
  InitZip(object);
  EXPECT_EQ(Error(object), 0);
  EXPECT_EQ(InputAvail(object), 0);
}

TEST_P(StreamTwinTest, GetOutputHandsOverTheWaitingBytesOnce) {
  ObjectRef object = New();
  ProduceOutput(object, SampleText(5000));
  const std::int32_t waiting = OutputSize(object);
  const std::string out = Take(object);
  EXPECT_EQ(out.size(), static_cast<std::size_t>(waiting));
  EXPECT_EQ(OutputSize(object), 0);
  EXPECT_TRUE(object.Call<StringRef>("GetOutput").IsNil());
}

// Dropped, the output would leave a hole in the joined stream that nothing reports.
TEST_P(StreamTwinTest, GetOutputWithoutAStringFromTheHostKeepsTheOutputWaiting) {
  const std::string content = SampleText(5000);
  ObjectRef object = New();
  host().Withhold("REALBuildString");
  ProduceOutput(object, content);
  const std::int32_t waiting = OutputSize(object);
  EXPECT_TRUE(object.Call<StringRef>("GetOutput").IsNil());
  EXPECT_EQ(OutputSize(object), waiting);
  EXPECT_EQ(Error(object), Z_MEM_ERROR) << "nil alone would read as nothing waiting";
  host().Supply("REALBuildString");
  std::string joined = Take(object);
  EXPECT_EQ(joined.size(), static_cast<std::size_t>(waiting));
  EXPECT_EQ(Error(object), Z_MEM_ERROR) << "it stands until the next InitZip, ProcessZip or EndZip";
  if (GetParam().compressor) {
    object.Call("EndZip");
    EXPECT_EQ(Error(object), 0);
    joined += Take(object);
    EXPECT_EQ(ZlibUncompress(joined, content.size()), content);
  } else {
    EXPECT_EQ(joined, content);
  }
}

// A host that builds no string, from the start; a test supplies strings again when it has seen
// the failure.
class StreamWithoutStringsTest : public StreamTwinTest {
 protected:
  refhost::Options HostOptions() const override { return Withholding("REALBuildString"); }
};

// The reference's loops, against a host that builds no string: each ends, and reports the
// failure, where they went on for ever or returned success with nothing written. The output waits
// for the host, and a GetOutput once the host can build strings again delivers all of it.
TEST_P(StreamWithoutStringsTest, DocumentedLoopsEndWithTheFailureAndTheOutputWaits) {
  const std::string content = SampleText(20000);
  ObjectRef object = New();
  std::string delivered;
  if (GetParam().compressor) {
    EXPECT_FALSE(CompressFile(host(), object, content, kInputCapacity, 6, &delivered));
    EXPECT_EQ(Error(object), Z_MEM_ERROR);
  } else {
    EXPECT_EQ(DecompressFile(host(), object, ZlibCompress(content), kInputCapacity, &delivered),
              Z_MEM_ERROR);
  }
  EXPECT_EQ(delivered, "");
  EXPECT_GT(OutputSize(object), 0);

  host().Supply("REALBuildString");
  delivered = Take(object);
  if (GetParam().compressor) {
    object.Call("EndZip");
    EXPECT_EQ(Error(object), Z_OK);
    delivered += Take(object);
    EXPECT_EQ(ZlibUncompress(delivered, content.size()), content);
  } else {
    EXPECT_EQ(delivered, content) << "all 20000 bytes";
  }
}

// Nothing to compress: the whole stream comes out of the first EndZip, and the last GetOutput of
// the loop is the one that fails. The decompressor has nothing to deliver and needs no string.
TEST_P(StreamWithoutStringsTest, DocumentedLoopsOverNoDataEndAsTheyShould) {
  ObjectRef object = New();
  std::string delivered;
  if (GetParam().compressor) {
    EXPECT_FALSE(CompressFile(host(), object, "", kInputCapacity, 6, &delivered));
    EXPECT_EQ(Error(object), Z_MEM_ERROR);
    host().Supply("REALBuildString");
    EXPECT_EQ(Take(object), kEmptyStream);
  } else {
    EXPECT_EQ(DecompressFile(host(), object, std::string(kEmptyStream), 1, &delivered),
              Z_STREAM_END);
    EXPECT_EQ(delivered, "");
  }
}

// Nil would read as "no failure text".
TEST_P(StreamWithoutStringsTest, ErrorMessageTheHostCannotBuildSaysMinusFour) {
  ObjectRef object = New();
  const std::string text = ProvokeFailure(object);
  const std::int32_t failure = Error(object);
  EXPECT_TRUE(object.Get<StringRef>("ErrorMessage").IsNil());
  EXPECT_EQ(Error(object), Z_MEM_ERROR);
  host().Supply("REALBuildString");
  EXPECT_EQ(ErrorMessage(object), text);
  object.Call("ProcessZip");
  EXPECT_EQ(Error(object), failure) << "zlib's own answer comes back with the next call";
}

INSTANTIATE_TEST_SUITE_P(BothStreams, StreamWithoutStringsTest,
                         ::testing::Values(StreamClass{kCompressor, true},
                                           StreamClass{kDecompressor, false}));

TEST_P(StreamTwinTest, InitZipDropsUnfetchedOutput) {
  ObjectRef object = New();
  ProduceOutput(object, SampleText(5000));
  InitZip(object);
  EXPECT_EQ(Error(object), 0);
  EXPECT_EQ(OutputSize(object), 0);
  EXPECT_TRUE(object.Call<StringRef>("GetOutput").IsNil());
}

TEST_P(StreamTwinTest, FailureTextStaysUntilInitZipWhichAlsoClearsTheCounters) {
  ObjectRef object = New();
  const std::string text = ProvokeFailure(object);
  EXPECT_EQ(ErrorMessage(object), text);
  object.Call("EndZip");  // succeeds; zlib leaves its text all the same
  EXPECT_EQ(Error(object), 0);
  EXPECT_EQ(ErrorMessage(object), text);
  object.Set("TotalInput", 12345);
  object.Set("TotalOutput", -7);
  InitZip(object);
  EXPECT_EQ(Error(object), 0);
  EXPECT_EQ(ErrorMessage(object), "<nil>");
  EXPECT_EQ(object.Get<std::int32_t>("TotalInput"), 0);
  EXPECT_EQ(object.Get<std::int32_t>("TotalOutput"), 0);
}

// A program may write anything into the three direct properties, before InitZip or while the
// stream runs: zlib goes on counting from the written value, and nothing the members do with the
// buffers depends on them.
TEST_P(StreamTwinTest, WrittenCountersOnlyShiftTheCounts) {
  const std::string content = SampleText(200000, 3);
  const std::string compressed = ZlibCompress(content);
  const std::string& input = GetParam().compressor ? content : compressed;
  struct Case {
    std::int32_t value;
    bool everyPiece;  // written again before each piece, else once before the first
  };
  std::vector<Case> cases = {{kIntMax, false}, {kIntMin, false}, {-1, false}, {131072, false}};
  for (const std::int32_t edge : kIntegerEdges) cases.push_back({edge, true});
  const auto write = [](ObjectRef& object, std::int32_t value) {
    for (const char* field : {"TotalInput", "TotalOutput", "Error"}) object.Set(field, value);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << (c.everyPiece ? " before every piece" : ""));
    ObjectRef object = New();
    write(object, c.value);
    EXPECT_EQ(Error(object), c.value) << "a written Error stands until the next zlib call";
    InitZip(object);
    EXPECT_EQ(Error(object), 0);
    EXPECT_EQ(object.Get<std::int32_t>("TotalInput"), 0);
    std::string out;
    std::uint32_t consumed = 0;  // since the last write
    std::uint32_t produced = 0;
    for (std::size_t at = 0; at < input.size(); at += kInputCapacity) {
      const std::string piece = input.substr(at, kInputCapacity);
      ASSERT_TRUE(object.Call<bool>("SetInput", Str(piece)));
      if (at == 0 || c.everyPiece) {
        write(object, c.value);
        consumed = 0;
        produced = 0;
      }
      consumed += static_cast<std::uint32_t>(piece.size());
      ProcessWaitingInput(object, [&] {
        EXPECT_GE(Error(object), 0);
        TakeCounted(object, &out, &produced);
        EXPECT_EQ(object.Get<std::uint32_t>("TotalOutput"),
                  static_cast<std::uint32_t>(c.value) + produced);
      });
    }
    EndCounted(object, &out, &produced);
    EXPECT_TRUE((GetParam().compressor ? ZlibUncompress(out, content.size()) : out) == content);
    EXPECT_EQ(object.Get<std::uint32_t>("TotalInput"),
              static_cast<std::uint32_t>(c.value) + consumed);
    EXPECT_EQ(object.Get<std::uint32_t>("TotalOutput"),
              static_cast<std::uint32_t>(c.value) + produced);
  }
}

TEST_P(StreamTwinTest, CloseEndsTheStreamAndReleasesEachBufferOnce) {
  ObjectRef object = New();
  const kwz::StreamData fresh = Snapshot(object);
  EXPECT_NE(fresh.inputBuffer, nullptr);
  EXPECT_NE(fresh.outputBuffer, nullptr);
  ProduceOutput(object, SampleText(3000));
  object.Call("Close");
  const kwz::StreamData closed = Snapshot(object);
  EXPECT_EQ(closed.inputBuffer, nullptr);
  EXPECT_EQ(closed.outputBuffer, nullptr);
  EXPECT_EQ(closed.stream.state, nullptr) << "the open stream is ended, its state released";
  EXPECT_EQ(closed.stream.next_in, nullptr) << "no stream field points into a released buffer";
  EXPECT_EQ(closed.stream.next_out, nullptr);
  object.Call("Close");  // finds nothing to release; the sanitizers see a second release
  object.Destroy();      // the destructor is Close once more
}

TEST_P(StreamTwinTest, ClosedObjectMovesNoData) {
  ObjectRef object = New();
  ProduceOutput(object, SampleText(3000));
  object.Call("Close");
  EXPECT_FALSE(object.Call<bool>("SetInput", Str("abc")));
  EXPECT_TRUE(object.Call<StringRef>("GetOutput").IsNil());
  EXPECT_EQ(InputAvail(object), 0);
  EXPECT_EQ(OutputSize(object), 0);
  object.Call("ProcessZip");
  EXPECT_EQ(Error(object), Z_STREAM_ERROR) << "Close ended the stream";
  object.Call("EndZip");
  EXPECT_EQ(Error(object), Z_STREAM_ERROR);

  // A stream opened on a Closed object has no buffers, and zlib refuses to use it.
  InitZip(object);
  EXPECT_EQ(Error(object), 0);
  object.Call("ProcessZip");
  EXPECT_EQ(Error(object), Z_STREAM_ERROR);
  EXPECT_EQ(ErrorMessage(object), GetParam().compressor ? "stream error" : "<nil>");
  EXPECT_FALSE(object.Call<bool>("SetInput", Str("abc")));
  EXPECT_TRUE(object.Call<StringRef>("GetOutput").IsNil());
  // deflate refuses the finish and the stream stays open; inflateEnd ends it.
  object.Call("EndZip");
  EXPECT_EQ(Error(object), GetParam().compressor ? Z_STREAM_ERROR : Z_OK);
  // The destructor ends a stream still open; the leak checker sees it if it does not.
}

// The stream that InitZip replaces is ended first: the leak checker sees its state otherwise.
TEST_P(StreamTwinTest, InitZipEndsTheStreamItReplaces) {
  ObjectRef object = New();
  ProduceOutput(object, SampleText(3000));
  ASSERT_NE(Snapshot(object).stream.state, nullptr);
  ProduceOutput(object, SampleText(3000, 2));
  ASSERT_NE(Snapshot(object).stream.state, nullptr);
}

TEST_P(StreamTwinTest, DestructorEndsAnOpenStream) {
  ObjectRef object = New();
  ProduceOutput(object, SampleText(3000));
  object.Destroy();
}

INSTANTIATE_TEST_SUITE_P(BothStreams, StreamTwinTest,
                         ::testing::Values(StreamClass{kCompressor, true},
                                           StreamClass{kDecompressor, false}),
                         [](const auto& param) { return std::string(param.param.name); });

class StreamRecordsTest : public PluginTest {};

TEST_F(StreamRecordsTest, RowsAreThoseOfTheContractInOrder) {
  for (const char* name : {kCompressor, kDecompressor}) {
    SCOPED_TRACE(name);
    const refhost::ClassInfo* info = host().FindClass(name);
    ASSERT_NE(info, nullptr);
    ExpectContractRows(*info, *FindClass(name));
    EXPECT_EQ(info->destructor, info->FindMethod("Close")->function)
        << "the destructor is the very function of Close";
    EXPECT_NE(info->constructor, 0u);
  }
}

// A function registered in both classes could not tell which class record's offset to add, so
// only the members that ignore the object are shared.
TEST_F(StreamRecordsTest, OnlyTheObjectFreeMembersAreTheSameFunctionInBothClasses) {
  const refhost::ClassInfo* compressor = host().FindClass(kCompressor);
  const refhost::ClassInfo* decompressor = host().FindClass(kDecompressor);
  ASSERT_NE(compressor, nullptr);
  ASSERT_NE(decompressor, nullptr);
  ASSERT_NE(compressor->dataOffset, decompressor->dataOffset);
  for (const char* method : {"Adler32", "CRC32"}) {
    EXPECT_EQ(compressor->FindMethod(method)->function, decompressor->FindMethod(method)->function)
        << method;
  }
  EXPECT_EQ(compressor->FindProperty("Version")->getter,
            decompressor->FindProperty("Version")->getter);
  for (const char* method : {"Close", "ProcessZip", "EndZip", "InitZip", "SetInput", "GetOutput",
                             "InputAvail", "OutputSize", "InitZipFormat"}) {
    EXPECT_NE(compressor->FindMethod(method)->function, decompressor->FindMethod(method)->function)
        << method;
  }
  EXPECT_NE(compressor->FindProperty("ErrorMessage")->getter,
            decompressor->FindProperty("ErrorMessage")->getter);
  EXPECT_NE(compressor->constructor, decompressor->constructor);
}

class StreamRoundTripTest : public PluginTest {};

struct RoundTripCase {
  const char* label;
  std::string data;
  std::int32_t level;
  std::size_t compressPiece;
  std::size_t decompressPiece;
};

TEST_F(StreamRoundTripTest, CompressorOutputInflatesThroughEveryConsumer) {
  const std::string text = SampleText(300000, 4);
  const std::string random = RandomBytes(200000, 4);
  const std::string zeros(1 << 20, '\0');
  const RoundTripCase cases[] = {
      {"text, default level, whole pieces", text, -1, kInputCapacity, kInputCapacity},
      {"text, level 1, odd pieces", text, 1, 777, 1000},
      {"text, level 9", text, 9, 65535, 4096},
      {"random, level 0 (stored)", random, 0, kInputCapacity, 3},
      {"random, level 6", random, 6, 30000, kInputCapacity},
      {"zeros expand far beyond the output buffer", zeros, 9, kInputCapacity, 100},
      {"one-byte pieces both ways", SampleText(20000, 5), 6, 1, 1},
      {"a single byte", "x", 6, 1, 1},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.label);
    ObjectRef compressor = host().NewObject(kCompressor);
    const std::string stream = Deflate(host(), compressor, c.data, c.compressPiece, c.level);
    EXPECT_EQ(compressor.Get<std::uint32_t>("TotalInput"), c.data.size());
    EXPECT_EQ(compressor.Get<std::uint32_t>("TotalOutput"), stream.size());
    EXPECT_EQ(compressor.Get<std::uint32_t>("CRC"),
              host().CallGlobal<std::uint32_t>("Adler32StringKWZ", 1, Str(c.data)));

    const StringRef oneShot = host().CallGlobal<StringRef>(
        "DecompressZLibKWZ", Str(stream), static_cast<std::int32_t>(c.data.size()));
    ASSERT_FALSE(oneShot.IsNil());
    EXPECT_TRUE(oneShot.Bytes() == c.data) << "one-shot DecompressZLibKWZ";

    ObjectRef decompressor = host().NewObject(kDecompressor);
    std::int32_t last = 0;
    const std::string back = Inflate(host(), decompressor, stream, c.decompressPiece, &last);
    EXPECT_EQ(last, Z_STREAM_END);
    EXPECT_TRUE(back == c.data) << "ZLibDecompressKWZ";
    EXPECT_EQ(decompressor.Get<std::uint32_t>("TotalInput"), stream.size());
    EXPECT_EQ(decompressor.Get<std::uint32_t>("TotalOutput"), c.data.size());
  }
}

TEST_F(StreamRoundTripTest, CompressorOutputInflatesInPiecesOfEverySize) {
  const std::string data = SampleText(200000, 10) + RandomBytes(30000, 10) + SampleText(70000, 11);
  ObjectRef compressor = host().NewObject(kCompressor);
  const std::string stream = Deflate(host(), compressor, data, kInputCapacity);
  ASSERT_GT(stream.size(), kInputCapacity) << "more than one piece even at the largest size";
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                            std::size_t{64}, std::size_t{1000}, std::size_t{4095},
                            std::size_t{32768}, kInputCapacity - 1, kInputCapacity}) {
    SCOPED_TRACE(piece);
    ObjectRef decompressor = host().NewObject(kDecompressor);
    std::int32_t last = 0;
    EXPECT_TRUE(Inflate(host(), decompressor, stream, piece, &last) == data);
    EXPECT_EQ(last, Z_STREAM_END);
    EXPECT_EQ(decompressor.Get<std::uint32_t>("TotalOutput"), data.size());
  }
}

// Each piece the compressor hands over goes straight into the decompressor, as a program that
// streams from one to the other does; objects of either class keep to their own data.
TEST_F(StreamRoundTripTest, PiecesPipeFromOneObjectToAnother) {
  const std::string a = SampleText(400000, 6) + RandomBytes(100000, 6);
  const std::string b = RandomBytes(50000, 8) + SampleText(250000, 8);
  ObjectRef compressA = host().NewObject(kCompressor);
  ObjectRef compressB = host().NewObject(kCompressor);
  ObjectRef inflateA = host().NewObject(kDecompressor);
  ObjectRef inflateB = host().NewObject(kDecompressor);
  compressA.Call("InitZip", std::int32_t{9});
  compressB.Call("InitZip", std::int32_t{1});
  inflateA.Call("InitZip");
  inflateB.Call("InitZip");
  std::string backA;
  std::string backB;
  // The compressor's output buffer is twice the decompressor's input buffer.
  const auto feed = [&](ObjectRef& inflater, const std::string& out, std::string& back) {
    for (std::size_t p = 0; p < out.size(); p += kInputCapacity) {
      ASSERT_TRUE(inflater.Call<bool>("SetInput", Str(out.substr(p, kInputCapacity))));
      do {
        inflater.Call("ProcessZip");
        back += Take(inflater);
      } while (InputAvail(inflater) > 0 && Error(inflater) == 0);
      ASSERT_GE(Error(inflater), 0);
    }
  };
  const auto step = [&](ObjectRef& compressor, const std::string& input, std::size_t at,
                        ObjectRef& inflater, std::string& back) {
    if (at >= input.size()) return;
    ASSERT_TRUE(compressor.Call<bool>("SetInput", Str(input.substr(at, 20000))));
    do {
      compressor.Call("ProcessZip");
      ASSERT_EQ(Error(compressor), 0);
      feed(inflater, Take(compressor), back);
    } while (InputAvail(compressor) > 0);
  };
  for (std::size_t at = 0; at < std::max(a.size(), b.size()); at += 20000) {
    step(compressA, a, at, inflateA, backA);
    step(compressB, b, at, inflateB, backB);
  }
  for (auto [compressor, inflater, back] :
       {std::tuple{&compressA, &inflateA, &backA}, std::tuple{&compressB, &inflateB, &backB}}) {
    compressor->Call("EndZip");
    for (int guard = 0; Error(*compressor) == Z_BUF_ERROR && guard < 100; ++guard) {
      feed(*inflater, Take(*compressor), *back);
      compressor->Call("EndZip");
    }
    ASSERT_EQ(Error(*compressor), 0);
    feed(*inflater, Take(*compressor), *back);
    EXPECT_EQ(Error(*inflater), Z_STREAM_END);
  }
  EXPECT_TRUE(backA == a);
  EXPECT_TRUE(backB == b);
}

// Our streams, taken apart by Python's zlib module.
TEST_F(StreamRoundTripTest, CompressorOutputDecompressesInPython) {
  if (!PythonAvailable()) GTEST_SKIP() << "python3 cannot be run here";
  const std::string input = SampleText(250000, 12) + RandomBytes(40000, 12);
  for (std::int32_t level : {-1, 0, 1, 9}) {
    SCOPED_TRACE(level);
    ObjectRef compressor = host().NewObject(kCompressor);
    const std::string stream = Deflate(host(), compressor, input, 50000, level);
    EXPECT_TRUE(PythonDecompress(stream) == input);
  }
}

struct PeerStream {
  const char* file;
  bool zeros;  // decompresses to kZerosLength zero bytes rather than content.bin
};
constexpr std::size_t kZerosLength = 300000;
const PeerStream kPeerStreams[] = {
    {"python_level0.zz", false},
    {"python_level1.zz", false},
    {"python_level9.zz", false},
    {"python_filtered.zz", false},
    {"python_huffman_only.zz", false},
    {"python_rle.zz", false},
    {"python_fixed.zz", false},
    {"python_window9.zz", false},
    {"python_window12.zz", false},
    {"python_memlevel1.zz", false},
    {"python_sync_flush.zz", false},
    {"python_full_flush.zz", false},
    {"python_every_flush.zz", false},
    {"zopfli.zz", false},
    {"pigz.zz", false},
    {"pigz_independent.zz", false},
    {"zeros.zz", true},
};

class PeerStreamTest : public PluginTest {};

TEST_F(PeerStreamTest, StreamsOfOtherProducersInflateToTheirContent) {
  const std::string content = ReadFile(TestData("streams/content.bin"));
  const std::string zeros(kZerosLength, '\0');
  for (const PeerStream& peer : kPeerStreams) {
    const std::string stream = ReadFile(TestData(std::string("streams/") + peer.file));
    const std::string& expected = peer.zeros ? zeros : content;
    for (std::size_t piece : {std::size_t{7}, std::size_t{4096}, kInputCapacity}) {
      SCOPED_TRACE(testing::Message() << peer.file << " in pieces of " << piece);
      ObjectRef object = host().NewObject(kDecompressor);
      std::int32_t last = 0;
      const std::string back = Inflate(host(), object, stream, piece, &last);
      EXPECT_EQ(last, Z_STREAM_END);
      EXPECT_EQ(back.size(), expected.size());
      EXPECT_TRUE(back == expected);
      EXPECT_EQ(object.Get<std::uint32_t>("TotalInput"), stream.size());
      EXPECT_EQ(object.Get<std::uint32_t>("TotalOutput"), expected.size());
      EXPECT_EQ(InputAvail(object), 0);
    }
  }
}

}  // namespace
}  // namespace kwztest
