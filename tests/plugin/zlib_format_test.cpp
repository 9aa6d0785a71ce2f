// The streaming classes in the gzip and raw deflate formats (InitZipFormat) and the compressor's
// flushes (FlushZip), against zlib's own calls and against other producers and consumers: gzip(1),
// pigz and Python's gzip and zlib modules.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/plugin/plugin_test.h"

namespace kwztest {
namespace {

namespace fs = std::filesystem;
using refhost::ObjectRef;
using refhost::StringRef;

// The formats a program names, and zlib's windowBits for each.
constexpr std::int32_t kZlib = 0;
// The values double as indexes: FormatName looks its text up by them, and
// OurStreamsInflateInEveryPeer stores one stream per format in an array of three. They have to
// stay 0 to 3 in this order.
constexpr std::int32_t kGzip = 1;
constexpr std::int32_t kRaw = 2;
constexpr std::int32_t kDetect = 3;  // the decompressor only
// In zlib's windowBits 15 is the largest window, 2^15 = 32768 bytes. Adding 16 selects gzip (31),
// adding 32 lets inflate tell zlib from gzip by the header (47), and a negative value means raw
// deflate. A format outside the four falls through to 15.
constexpr int WindowBits(std::int32_t format) {
  return format == kGzip ? 31 : format == kRaw ? -15 : format == kDetect ? 47 : 15;
}
// The table is indexed unchecked, so the format must be 0 to 3. Tests that try refused formats
// print the number instead.
const char* FormatName(std::int32_t format) {
  const char* const names[] = {"zlib", "gzip", "raw", "zlib or gzip"};
  return names[format];
}

// OutputSize when the output buffer is full, made signed to compare with the std::int32_t that the
// object answers.
constexpr auto kFull = static_cast<std::int32_t>(kOutputCapacity);
// Far more rounds than any loop here needs; one still turning after them never ends.
constexpr int kRounds = 100000;

std::string Flipped(std::string bytes, std::size_t at, char with) {
  bytes[at] = static_cast<char>(bytes[at] ^ with);
  return bytes;
}
std::string Replaced(std::string bytes, std::size_t at, char with) {
  bytes[at] = with;
  return bytes;
}

// Runs a shell command; true when it exits with 0.
bool RunShell(const std::string& command) { return std::system(command.c_str()) == 0; }
// False without Python as well, so a test that asks for any tool here may use python3 too. `tool`
// goes into the shell line unquoted and has to be a plain command name.
bool ToolAvailable(const char* tool) {
  return PythonAvailable() && RunShell(std::string("command -v ") + tool + " >/dev/null 2>&1");
}

// The helpers build on each other: Give feeds pieces through Consume, and Compress is Compressor,
// Give and Finish. Those that use ASSERT return void, as googletest demands, and hand their output
// back through `out`. A failed ASSERT leaves only that helper, and its caller goes on.
class FormatTest : public PluginTest {
 protected:
  std::int32_t InputAvail(ObjectRef& o) { return o.Call<std::int32_t>("InputAvail"); }
  std::int32_t OutputSize(ObjectRef& o) { return o.Call<std::int32_t>("OutputSize"); }
  // Nil becomes "", so that the result compares directly with the message zlib's own inflate
  // leaves in Inflated. A nil and an empty text can't be told apart here.
  std::string Message(ObjectRef& o) {
    const StringRef text = o.Get<StringRef>("ErrorMessage");
    return text.IsNil() ? "" : text.Bytes();
  }
  // Error is not checked here; a caller that relies on an open stream has to look at it.
  ObjectRef Compressor(std::int32_t level, std::int32_t format) {
    ObjectRef o = host().NewObject(kCompressor);
    o.Call("InitZipFormat", level, format);
    return o;
  }
  // ProcessZip and GetOutput until the waiting input is consumed.
  void Consume(ObjectRef& o, std::string* out) {
    // Taking the output after each ProcessZip gives the next one room, so a full buffer never
    // stops the loop. Consumed input is not yet finished output: the compressor may hold data back
    // until a flush or the end of the stream.
    for (int round = 0; InputAvail(o) > 0; ++round) {
      ASSERT_LT(round, kRounds);
      o.Call("ProcessZip");
      ASSERT_EQ(Error(o), 0) << Message(o);
      *out += Take(o);
    }
  }
  // SetInput with `bytes` in pieces of at most `piece`, each consumed.
  void Give(ObjectRef& o, const std::string& bytes, std::size_t piece, std::string* out) {
    // The last piece may be shorter, since substr stops at the end. `piece` must not be 0, or `at`
    // would never advance. With empty `bytes` SetInput isn't called at all.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      ASSERT_TRUE(o.Call<bool>("SetInput", Str(bytes.substr(at, piece))));
      Consume(o, out);
    }
  }
  // FlushZip as the reference shows it: GetOutput and FlushZip again while the answer is -5.
  void Flush(ObjectRef& o, std::int32_t mode, std::string* out) {
    // zlib wants an interrupted flush continued with the same mode, so each repeat passes `mode`
    // unchanged. The output is taken before each repeat because -5 means that the buffer had no
    // room left.
    o.Call("FlushZip", mode);
    for (int round = 0; Error(o) == Z_BUF_ERROR; ++round) {
      ASSERT_LT(round, kRounds);
      *out += Take(o);
      o.Call("FlushZip", mode);
    }
    ASSERT_EQ(Error(o), 0) << Message(o);
    *out += Take(o);
  }
  std::string Compress(const std::string& input, std::int32_t level, std::int32_t format,
                       std::size_t piece = kInputCapacity) {
    // EXPECT rather than ASSERT, as this method returns a value. Empty input makes Give do
    // nothing, and the result is then what Finish produces: a complete, empty stream.
    ObjectRef o = Compressor(level, format);
    EXPECT_EQ(Error(o), 0);
    std::string out;
    Give(o, input, piece, &out);
    return out + Finish(o);
  }

  // The reference's loop over a stream in `format`, in pieces of `piece` bytes. With `members`, a
  // gzip member's end (`Error` 1) with input left over starts the next member on the rest of the
  // piece, RightB(piece, InputAvail), as the reference shows. `*last` is `Error` at the end.
  std::string Decompress(const std::string& stream, std::int32_t format, std::size_t piece,
                         std::int32_t* last, bool members = false) {
    // The two stages differ in what ends them. While pieces remain, an inner loop runs until its
    // piece is used up; after the last one, a second loop runs until Error leaves 0. Without
    // `members` the end of the stream stops everything, even with bytes left over.
    ObjectRef o = host().NewObject(kDecompressor);
    o.Call("InitZipFormat", format);
    EXPECT_EQ(Error(o), 0);
    std::string out;
    // One counter serves both ProcessZip loops, so kRounds limits the whole call and not each
    // piece.
    int round = 0;
    for (std::size_t at = 0; at < stream.size() && Error(o) == 0; at += piece) {
      std::string given = stream.substr(at, piece);
      EXPECT_TRUE(o.Call<bool>("SetInput", Str(given)));
      while (++round < kRounds) {
        o.Call("ProcessZip");
        out += Take(o);
        // Read before InitZipFormat below, which drops the waiting input and with it the count.
        const std::int32_t left = InputAvail(o);
        // The last member has to leave Error at Z_STREAM_END, so a new stream is opened only if
        // bytes follow, either in this piece or in a later one. Otherwise the call would finish on
        // an empty stream and report Z_BUF_ERROR.
        if (members && Error(o) == Z_STREAM_END && (left > 0 || at + piece < stream.size())) {
          o.Call("InitZipFormat", format);
          // The member ended exactly with its piece. InitZipFormat has set Error back to 0, so the
          // outer loop goes on and gives the next piece to the new stream.
          if (left == 0) break;
          // `given` itself is shortened because the next member may end in the same piece, and its
          // remainder is counted from the new end. With 5000 bytes given and 1200 left,
          // substr(3800) is what goes in again.
          given = given.substr(given.size() - static_cast<std::size_t>(left));
          EXPECT_TRUE(o.Call<bool>("SetInput", Str(given)));
          continue;
        }
        if (Error(o) != 0 || left == 0) break;
      }
    }
    // All input is in, but output may still be due if it was more than one buffer holds. A stream
    // that is cut short gets here with Error 0 as well, and ends when a ProcessZip can do nothing
    // more and answers Z_BUF_ERROR.
    while (Error(o) == 0 && ++round < kRounds) {
      o.Call("ProcessZip");
      out += Take(o);
    }
    EXPECT_LT(round, kRounds) << "the decompressing loop never ends";
    *last = Error(o);
    // The object goes away with this call, so its message is kept for the test to compare.
    lastMessage_ = Message(o);
    return out;
  }
  // ErrorMessage at the end of the latest Decompress, "" for nil. The next call overwrites it.
  std::string lastMessage_;
};

TEST_F(FormatTest, EveryLevelAndFormatRoundTripsThroughZlibAndTheDecompressor) {
  // Text that compresses and random bytes that don't, so that one stream has to deal with both
  // kinds of data.
  const std::string input = SampleText(50000, 21) + RandomBytes(20000, 21);
  for (const std::int32_t format : {kZlib, kGzip, kRaw}) {
    // -1 is zlib's default level, and 0 stores without compressing.
    for (std::int32_t level = -1; level <= 9; ++level) {
      SCOPED_TRACE(testing::Message() << FormatName(format) << " at level " << level);
      ObjectRef o = Compressor(level, format);
      ASSERT_EQ(Error(o), 0);
      std::string stream;
      Give(o, input, 30000, &stream);
      stream += Finish(o);
      EXPECT_EQ(o.Get<std::uint32_t>("TotalInput"), input.size());
      EXPECT_EQ(o.Get<std::uint32_t>("TotalOutput"), stream.size());
      // The check belongs to the format: Adler-32 over the input for zlib, CRC-32 for gzip. Raw
      // deflate carries none, and the value stays at 1, where Adler-32 starts.
      const std::uint32_t check = format == kZlib   ? Adler32(1, input)
                                  : format == kGzip ? Crc32(0, input)
                                                    : 1;
      EXPECT_EQ(o.Get<std::uint32_t>("CRC"), check);

      // zlib reads the stream first, so a failure here points at the compressor and one further
      // down at the decompressor. That `consumed` equals the size shows that nothing stands behind
      // the end.
      const Inflated direct = ZlibInflateFormat(stream, WindowBits(format));
      EXPECT_EQ(direct.result, Z_STREAM_END) << direct.message;
      EXPECT_TRUE(direct.content == input);
      EXPECT_EQ(direct.consumed, stream.size());
      std::vector<std::int32_t> readers = {format};
      // Raw deflate has no header to recognise, so detection can't read it.
      if (format != kRaw) readers.push_back(kDetect);
      for (const std::int32_t reader : readers) {
        SCOPED_TRACE(testing::Message() << "read as " << FormatName(reader));
        std::int32_t last = 0;
        EXPECT_TRUE(Decompress(stream, reader, 4096, &last) == input);
        EXPECT_EQ(last, Z_STREAM_END);
      }
    }
  }
}

// zlib writes a member's length field from the counter behind `TotalInput`, which a program may
// write: the member stays sound, and the written value only shifts the count.
TEST_F(FormatTest, WrittenTotalInputLeavesTheGzipMemberSound) {
  const std::string input = SampleText(100000, 32);
  for (const std::int32_t written : {0, -1, 7, kIntMin, kIntMax}) {
    SCOPED_TRACE(written);
    ObjectRef o = Compressor(6, kGzip);
    std::string member;
    Give(o, input.substr(0, 60000), kInputCapacity, &member);
    o.Set("TotalInput", written);
    Give(o, input.substr(60000), kInputCapacity, &member);
    member += Finish(o);
    EXPECT_EQ(o.Get<std::int32_t>("TotalInput"),
              static_cast<std::int32_t>(static_cast<std::uint32_t>(written) + 40000u));
    EXPECT_EQ(LittleEndianAt(member, member.size() - 4), input.size());
    const Inflated direct = ZlibInflateFormat(member, 31);
    EXPECT_EQ(direct.result, Z_STREAM_END) << direct.message;
    EXPECT_TRUE(direct.content == input);
  }
}

// zlib would write the OS code of the platform it was built for; every target writes 255.
TEST_F(FormatTest, GzipMembersHaveTheSameHeaderOnEveryTarget) {
  struct Case {
    std::int32_t level;
    char extraFlags;  // zlib's: 2 for level 9, 4 for the fastest levels
  };
  const Case cases[] = {{-1, 0}, {0, 4}, {1, 4}, {2, 0}, {6, 0}, {9, 2}};
  const std::string input = SampleText(3000, 22);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const std::string member = Compress(input, c.level, kGzip);
    ASSERT_GT(member.size(), 18u);
    EXPECT_EQ(member.substr(0, 10),
              std::string("\x1f\x8b\x08\0\0\0\0\0", 8) + c.extraFlags + "\xff");
    EXPECT_EQ(LittleEndianAt(member, member.size() - 8), Crc32(0, input));
    EXPECT_EQ(LittleEndianAt(member, member.size() - 4), input.size());
  }
  EXPECT_EQ(Compress("", 6, kGzip),
            std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff\x03\0\0\0\0\0\0\0\0\0", 20));
  EXPECT_EQ(Compress("", 6, kRaw), std::string("\x03\0", 2));
  EXPECT_EQ(Compress("", 6, kZlib), kEmptyStream);
}

// Like a level zlib refuses: the stream it replaces is ended, and nothing is opened.
TEST_F(FormatTest, RefusedFormatsAndLevelsOpenNothing) {
  struct Case {
    const char* cls;
    std::int32_t level;  // the compressor's
    std::int32_t format;
  };
  // zlib's own windowBits 15, 31 and 47 are refused like any other unknown number, and so is 3 for
  // the compressor, which has nothing to detect. Levels 10 and -2 lie just outside zlib's range of
  // -1 to 9.
  const Case cases[] = {
      {kCompressor, 6, -1},        {kCompressor, 6, 3},         {kCompressor, 6, 31},
      {kCompressor, 6, kIntMin},   {kCompressor, 6, kIntMax},   {kCompressor, 10, kGzip},
      {kCompressor, -2, kRaw},     {kDecompressor, 0, -1},      {kDecompressor, 0, 4},
      {kDecompressor, 0, 15},      {kDecompressor, 0, 31},      {kDecompressor, 0, 47},
      {kDecompressor, 0, kIntMin}, {kDecompressor, 0, kIntMax},
  };
  for (const Case& c : cases) {
    // Compared as a std::string, so that the text decides and not the address of the literal.
    const bool compressor = std::string(c.cls) == kCompressor;
    SCOPED_TRACE(testing::Message() << c.cls << " level " << c.level << " format " << c.format);
    ObjectRef o = host().NewObject(c.cls);
    // A good stream is opened and used first, so that the refused call has something to replace.
    // On a fresh object the checks for empty buffers below would prove nothing.
    if (compressor) {
      o.Call("InitZipFormat", std::int32_t{6}, kGzip);
    } else {
      o.Call("InitZipFormat", kGzip);
    }
    ASSERT_EQ(Error(o), 0);
    ASSERT_TRUE(o.Call<bool>("SetInput", Str(compressor ? SampleText(1000) : GzipBytes("abc"))));
    o.Call("ProcessZip");
    // Not simply 0: the decompressor has been given a whole member and answers 1, the end of the
    // stream.
    ASSERT_GE(Error(o), 0);
    if (compressor) {
      o.Call("InitZipFormat", c.level, c.format);
    } else {
      o.Call("InitZipFormat", c.format);
    }
    EXPECT_EQ(Error(o), Z_STREAM_ERROR);
    EXPECT_EQ(Message(o), "");
    // Both buffers are emptied although the call failed, so nothing of the replaced stream can be
    // mistaken for output of a new one.
    EXPECT_EQ(InputAvail(o), 0);
    EXPECT_EQ(OutputSize(o), 0);
    // SetInput still accepts data without a stream; it is ProcessZip that refuses.
    ASSERT_TRUE(o.Call<bool>("SetInput", Str("abc")));
    o.Call("ProcessZip");
    EXPECT_EQ(Error(o), Z_STREAM_ERROR);
    if (compressor) {
      o.Call("FlushZip", Z_SYNC_FLUSH);
      EXPECT_EQ(Error(o), Z_STREAM_ERROR);
    }
    EXPECT_TRUE(o.Call<StringRef>("GetOutput").IsNil());
  }
}

// Both paths are relative to the test data folder, and several streams share one content file.
struct PeerFile {
  const char* file;
  const char* content;
  std::vector<std::int32_t> formats;  // every format that reads it
};

// Made by gzip(1), pigz, zopfli and Python (see the scripts beside them), read on every target.
TEST_F(FormatTest, StreamsOfOtherProducersInflateInEveryFormatThatNamesThem) {
  const PeerFile peers[] = {
      {"gzip/gzip9_named.gz", "gzip/text.txt", {kGzip, kDetect}},
      {"gzip/pigz_blocks.gz", "gzip/text.txt", {kGzip, kDetect}},
      {"gzip/python_mtime.gz", "gzip/text.txt", {kGzip, kDetect}},
      {"gzip/all_header_fields.gz", "gzip/text.txt", {kGzip, kDetect}},
      {"python_gzip.gz", "text.bin", {kGzip, kDetect}},
      {"python_raw_deflate.bin", "text.bin", {kRaw}},
      {"streams/zopfli.zz", "streams/content.bin", {kZlib, kDetect}},
      {"streams/pigz.zz", "streams/content.bin", {kZlib, kDetect}},
      {"streams/python_window9.zz", "streams/content.bin", {kZlib, kDetect}},
  };
  for (const PeerFile& peer : peers) {
    const std::string stream = ReadFile(TestData(peer.file));
    const std::string content = ReadFile(TestData(peer.content));
    for (const std::int32_t format : peer.formats) {
      // Pieces of 7 bytes cut through headers and trailers, for instance the 10-byte gzip header,
      // so inflate must carry half-read fields from one ProcessZip to the next.
      for (const std::size_t piece : {std::size_t{7}, kInputCapacity}) {
        SCOPED_TRACE(testing::Message()
                     << peer.file << " as " << FormatName(format) << " in pieces of " << piece);
        std::int32_t last = 0;
        EXPECT_TRUE(Decompress(stream, format, piece, &last) == content);
        EXPECT_EQ(last, Z_STREAM_END);
      }
    }
  }
}

// A gzip member ends as a zlib stream does; what follows it waits, for the next InitZipFormat.
TEST_F(FormatTest, GzipMembersFollowOneAnotherAsTheReferenceShows) {
  const std::string text = ReadFile(TestData("gzip/text.txt"));
  const std::string multi = ReadFile(TestData("gzip/multi_member.gz"));
  {
    ObjectRef o = host().NewObject(kDecompressor);
    o.Call("InitZipFormat", kGzip);
    // One input buffer is the most that SetInput gets here, so a longer file is cut. The sum of
    // counts below therefore compares with the smaller of the two sizes.
    ASSERT_TRUE(o.Call<bool>("SetInput", Str(multi.substr(0, kInputCapacity))));
    std::string first;
    for (int round = 0; Error(o) == 0 && round < kRounds; ++round) {
      o.Call("ProcessZip");
      first += Take(o);
    }
    EXPECT_EQ(Error(o), Z_STREAM_END);
    EXPECT_TRUE(first == text.substr(0, 20000)) << "gzip(1)'s member";
    const std::int32_t left = InputAvail(o);
    // Consumed and waiting bytes together make up what was given: nothing behind the member's end
    // is swallowed or lost.
    EXPECT_EQ(o.Get<std::uint32_t>("TotalInput") + static_cast<std::uint32_t>(left),
              std::min(multi.size(), kInputCapacity));
    o.Call("ProcessZip");
    EXPECT_EQ(Error(o), Z_STREAM_END) << "the end stays";
    EXPECT_EQ(InputAvail(o), left);
  }
  struct Case {
    const char* file;
    std::int32_t format;
    std::int32_t last;
    const char* message;
  };
  const Case cases[] = {
      {"gzip/multi_member.gz", kGzip, Z_STREAM_END, ""},
      {"gzip/multi_member.gz", kDetect, Z_STREAM_END, ""},
      {"gzip/append_member.gz", kGzip, Z_STREAM_END, ""},
      {"gzip/append_member.gz", kDetect, Z_STREAM_END, ""},
      // Zeros and text after the last member begin no member. Two zero bytes pass the check of
      // a zlib header, which names no known method.
      {"gzip/trailing_bytes.gz", kGzip, Z_DATA_ERROR, "incorrect header check"},
      {"gzip/trailing_bytes.gz", kDetect, Z_DATA_ERROR, "unknown compression method"},
  };
  for (const Case& c : cases) {
    // With single bytes each member ends exactly where a piece ends, which takes the branch of
    // Decompress that waits for the next piece. Larger pieces can hold a member's end and the
    // start of the next one together.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{100}, kInputCapacity}) {
      SCOPED_TRACE(testing::Message()
                   << c.file << " as " << FormatName(c.format) << " in pieces of " << piece);
      std::int32_t last = 0;
      // The content must be complete for the files with trailing bytes too: the error comes from
      // what follows the last member, after its text has been taken.
      EXPECT_TRUE(Decompress(ReadFile(TestData(c.file)), c.format, piece, &last, true) == text);
      EXPECT_EQ(last, c.last);
      EXPECT_EQ(lastMessage_, c.message);
    }
  }
  // Members of our own, one after another.
  const std::string joined = Compress(text.substr(0, 30000), 9, kGzip) + Compress("", 6, kGzip) +
                             Compress(text.substr(30000), 1, kGzip);
  // The empty member in the middle gives no output, and must neither stop the loop nor lose the
  // member behind it.
  std::int32_t last = 0;
  EXPECT_TRUE(Decompress(joined, kGzip, 5000, &last, true) == text);
  EXPECT_EQ(last, Z_STREAM_END);
}

// One compressor makes stream after stream: each InitZipFormat starts the count of the input
// afresh, so a gzip member's length field is its own content's length, not what came before too
// (zlib: "incorrect length check"). Each member is read alone, by zlib and by Python's gzip.
TEST_F(FormatTest, OneCompressorMakesGzipMemberAfterMemberEachWithItsOwnLength) {
  const std::string first = SampleText(70000, 41), second = SampleText(50000, 42) + "tail";
  struct Case {
    const char* what;
    std::int32_t format;  // of the stream before the member; -1: InitZip's zlib stream
    bool finished;        // the stream before was ended with EndZip, not left half made
  };
  const Case cases[] = {
      {"after a gzip member", kGzip, true},
      {"after a zlib stream", kZlib, true},
      {"after InitZip's zlib stream", -1, true},
      {"after a raw deflate stream", kRaw, true},
      {"after a gzip member left half made", kGzip, false},
  };
  const bool python = PythonAvailable();
  const TempFolder folder("members-in-turn");
  const std::string in = (folder / "in.gz").string();
  const std::string out = (folder / "out").string();
  const auto pythonReads = [&](const std::string& member) {
    WriteFile(in, member);
    fs::remove(out);
    EXPECT_TRUE(
        RunShell("python3 -c \"import sys, gzip; open(sys.argv[2], 'wb').write("
                 "gzip.decompress(open(sys.argv[1], 'rb').read()))\" '" +
                 in + "' '" + out + "'"));
    return fs::exists(out) ? ReadFile(out) : std::string();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectRef o = host().NewObject(kCompressor);
    if (c.format < 0) {
      o.Call("InitZip", 6);
    } else {
      o.Call("InitZipFormat", 6, c.format);
    }
    ASSERT_EQ(Error(o), 0);
    std::string before;
    Give(o, first, kInputCapacity, &before);
    if (c.finished) before += Finish(o);
    if (c.finished && c.format == kGzip) {
      EXPECT_EQ(LittleEndianAt(before, before.size() - 4), first.size());
      EXPECT_TRUE(ZlibInflateFormat(before, 31).content == first);
    }

    o.Call("InitZipFormat", 9, kGzip);
    ASSERT_EQ(Error(o), 0);
    std::string member;
    Give(o, second, 20000, &member);
    member += Finish(o);
    EXPECT_EQ(o.Get<std::uint32_t>("TotalInput"), second.size());
    EXPECT_EQ(o.Get<std::uint32_t>("CRC"), Crc32(0, second));
    ASSERT_GT(member.size(), 18u);
    EXPECT_EQ(LittleEndianAt(member, member.size() - 8), Crc32(0, second));
    EXPECT_EQ(LittleEndianAt(member, member.size() - 4), second.size()) << "the member's length";
    const Inflated direct = ZlibInflateFormat(member, 31);
    EXPECT_EQ(direct.result, Z_STREAM_END) << direct.message;
    EXPECT_TRUE(direct.content == second);
    EXPECT_EQ(direct.consumed, member.size());
    if (python) {
      EXPECT_TRUE(pythonReads(member) == second) << "Python's gzip";
      if (c.finished && c.format == kGzip) {
        EXPECT_TRUE(pythonReads(before + member) == first + second) << "both members";
      }
    }
  }
}

// Close releases the buffers: a stream opened after it takes no input and makes no member.
TEST_F(FormatTest, AfterCloseAGzipMemberCanBeBegunButNotMade) {
  ObjectRef o = Compressor(6, kGzip);
  std::string member;
  Give(o, "a first member", kInputCapacity, &member);
  member += Finish(o);
  EXPECT_TRUE(ZlibInflateFormat(member, 31).content == "a first member");
  o.Call("Close");
  o.Call("InitZipFormat", 6, kGzip);
  EXPECT_EQ(Error(o), 0);
  EXPECT_FALSE(o.Call<bool>("SetInput", Str("a second")));
  o.Call("EndZip");
  EXPECT_EQ(Error(o), Z_STREAM_ERROR);
  EXPECT_TRUE(Take(o).empty());
}

// Windows of every size zlib makes, from zlib itself here and from Python where it runs.
TEST_F(FormatTest, StreamsOfEveryWindowSizeInflate) {
  // 40000 bytes are more than the largest window of 32768, so even there the window has to move on
  // over the data.
  const std::string content = SampleText(40000, 23);
  struct Producer {
    int bits;
    std::vector<std::int32_t> formats;
  };
  std::vector<Producer> producers;
  // Seven window sizes in three wrappers make 21 producers: 9 to 15 for zlib, 25 to 31 for gzip
  // and -9 to -15 for raw.
  for (int bits = 9; bits <= 15; ++bits) {
    producers.push_back({bits, {kZlib, kDetect}});
    producers.push_back({bits + 16, {kGzip, kDetect}});
    producers.push_back({-bits, {kRaw}});
  }
  std::vector<std::string> pythonStreams;
  const TempFolder folder("windows");
  if (PythonAvailable()) {
    WriteFile(folder / "content", content);
    // The script loops over the same 21 values and names each file after its windowBits, such as
    // "25" or "-9". The loop below finds the files by std::to_string(p.bits), so both sides must
    // keep to the same numbers.
    ASSERT_TRUE(
        RunShell("python3 -c \"import sys, zlib\n"
                 "data = open(sys.argv[1] + '/content', 'rb').read()\n"
                 "for bits in [b for w in range(9, 16) for b in (w, w + 16, -w)]:\n"
                 "    c = zlib.compressobj(6, zlib.DEFLATED, bits)\n"
                 "    open(sys.argv[1] + '/%d' % bits, 'wb').write(c.compress(data) + c.flush())"
                 "\" '" +
                 folder.path().string() + "'"));
  }
  for (const Producer& p : producers) {
    std::vector<std::pair<const char*, std::string>> streams = {
        {"zlib", ZlibDeflateFormat(content, 6, p.bits)}};
    if (PythonAvailable()) {
      streams.emplace_back("Python", ReadFile(folder / std::to_string(p.bits)));
    }
    for (const auto& [producer, stream] : streams) {
      for (const std::int32_t format : p.formats) {
        SCOPED_TRACE(testing::Message()
                     << producer << " with windowBits " << p.bits << " as " << FormatName(format));
        std::int32_t last = 0;
        EXPECT_TRUE(Decompress(stream, format, 3000, &last) == content);
        EXPECT_EQ(last, Z_STREAM_END);
      }
    }
  }
}

// Our streams, read by the peers that read each format.
TEST_F(FormatTest, OurStreamsInflateInEveryPeer) {
  // ToolAvailable covers python3 as well, which most of the commands below need.
  if (!ToolAvailable("gzip") || !ToolAvailable("pigz")) {
    GTEST_SKIP() << "python3, gzip or pigz cannot be run here";
  }
  const std::string input = SampleText(200000, 24) + RandomBytes(30000, 24);
  struct Peer {
    std::int32_t format;
    const char* command;  // reads IN, writes OUT
  };
  // The pieces join into one command: this prefix reads the input into `d`, each peer sets `out`
  // from it, and `write` saves that.
  const std::string python =
      "python3 -c \"import sys, zlib, gzip; d = open(sys.argv[1], 'rb').read(); ";
  const std::string tail = "\" IN OUT";
  const std::string write = "; open(sys.argv[2], 'wb').write(out)";
  // IN and OUT are replaced by quoted paths before each run. A zlib.decompress with 0 takes the
  // window size from the stream's header, and 47 detects the format.
  const std::vector<std::pair<std::int32_t, std::string>> peers = {
      {kGzip, "gzip -dc < IN > OUT"},
      {kGzip, "pigz -dc < IN > OUT"},
      {kGzip, python + "out = gzip.decompress(d)" + write + tail},
      {kGzip, python + "out = zlib.decompress(d, 31)" + write + tail},
      {kGzip, python + "out = zlib.decompress(d, 47)" + write + tail},
      {kZlib, "pigz -dc < IN > OUT"},
      {kZlib, python + "out = zlib.decompress(d, 15)" + write + tail},
      {kZlib, python + "out = zlib.decompress(d, 0)" + write + tail},
      {kZlib, python + "out = zlib.decompress(d, 47)" + write + tail},
      {kRaw, python + "out = zlib.decompress(d, -15)" + write + tail},
  };
  const TempFolder folder("peers");
  const std::string in = (folder / "in").string();
  const std::string out = (folder / "out").string();
  for (const std::int32_t level : {1, 6, 9}) {
    // Indexed by the format, which works because kZlib, kGzip and kRaw are 0, 1 and 2.
    std::string streams[3];
    for (const std::int32_t format : {kZlib, kGzip, kRaw}) {
      streams[format] = Compress(input, level, format, 40000);
    }
    for (const auto& [format, command] : peers) {
      SCOPED_TRACE(testing::Message() << "level " << level << ": " << command);
      WriteFile(in, streams[format]);
      // Without this, the result of the previous peer could pass for that of a command that wrote
      // nothing.
      fs::remove(out);
      std::string line = command;
      for (const auto& [name, path] :
           {std::pair<std::string, std::string>{"IN", in}, {"OUT", out}}) {
        // Replaces the first match only, so each command must contain each name once. The search
        // is case-sensitive, which is why `import` and `out` in the Python code are not hit.
        line.replace(line.find(name), name.size(), "'" + path + "'");
      }
      ASSERT_TRUE(RunShell(line));
      EXPECT_TRUE(ReadFile(out) == input);
    }
  }
}

TEST_F(FormatTest, DamagedAndForeignInputFailsInEveryFormatAsZlibSays) {
  const std::string data = SampleText(3000, 25);
  const std::string z = ZlibCompress(data);
  const std::string g = GzipBytes(data);
  const std::string r = ZlibDeflateFormat(data, 6, -15);
  struct Case {
    std::int32_t format;
    const char* label;
    std::string stream;
    std::int32_t error;
    const char* message;
  };
  // Some messages follow from the first byte. Read as raw deflate, zlib's 0x78 ends in the bits
  // 000, a stored block, whose lengths then don't match; gzip's 0x1F ends in 111, which is block
  // type 3. Altering the last byte of a gzip member changes the top byte of its length, so 3000
  // becomes 16780216.
  const Case cases[] = {
      {kZlib, "gzip", g, Z_DATA_ERROR, "incorrect header check"},
      {kZlib, "raw", r, Z_DATA_ERROR, "incorrect header check"},
      {kGzip, "zlib", z, Z_DATA_ERROR, "incorrect header check"},
      {kGzip, "raw", r, Z_DATA_ERROR, "incorrect header check"},
      {kGzip, "altered CRC", Flipped(g, g.size() - 8, 1), Z_DATA_ERROR, "incorrect data check"},
      {kGzip, "altered length", Flipped(g, g.size() - 1, 1), Z_DATA_ERROR,
       "incorrect length check"},
      {kGzip, "method 7", Replaced(g, 2, 7), Z_DATA_ERROR, "unknown compression method"},
      {kGzip, "reserved flags", Replaced(g, 3, '\xe0'), Z_DATA_ERROR, "unknown header flags set"},
      {kRaw, "zlib", z, Z_DATA_ERROR, "invalid stored block lengths"},
      {kRaw, "gzip", g, Z_DATA_ERROR, "invalid block type"},
      {kDetect, "raw", r, Z_DATA_ERROR, "incorrect header check"},
      {kDetect, "altered CRC", Flipped(g, g.size() - 8, 1), Z_DATA_ERROR, "incorrect data check"},
      {kDetect, "altered Adler-32", Flipped(z, z.size() - 1, 1), Z_DATA_ERROR,
       "incorrect data check"},
      {kZlib, "cut short", z.substr(0, z.size() - 1), Z_BUF_ERROR, ""},
      {kGzip, "cut in the trailer", g.substr(0, g.size() - 3), Z_BUF_ERROR, ""},
      {kGzip, "header only", g.substr(0, 10), Z_BUF_ERROR, ""},
      {kRaw, "cut in half", r.substr(0, r.size() / 2), Z_BUF_ERROR, ""},
      {kDetect, "one byte", g.substr(0, 1), Z_BUF_ERROR, ""},
  };
  for (const Case& c : cases) {
    // Byte by byte, the error must come out the same as when zlib sees the whole stream at once.
    for (const std::size_t piece : {std::size_t{1}, kInputCapacity}) {
      SCOPED_TRACE(testing::Message()
                   << FormatName(c.format) << ", " << c.label << ", pieces of " << piece);
      std::int32_t last = 0;
      const std::string content = Decompress(c.stream, c.format, piece, &last);
      EXPECT_EQ(last, c.error);
      EXPECT_EQ(lastMessage_, c.message);
      // zlib itself is the yardstick for the code, the text and the output. A bad trailer is
      // noticed only after all content has been written, so an error alone doesn't mean that the
      // output is empty.
      const Inflated direct = ZlibInflateFormat(c.stream, WindowBits(c.format));
      EXPECT_EQ(direct.result, c.error);
      EXPECT_EQ(direct.message, c.message);
      EXPECT_TRUE(content == direct.content) << "the same bytes reach the output as from zlib";
    }
  }
}

// zlib's inflate fed one piece at a time gives back, after each, the chunk flushed into it.
void ExpectZlibDecodesPieceByPiece(const std::vector<std::string>& pieces,
                                   const std::vector<std::string>& chunks, std::int32_t format) {
  z_stream s{};
  ASSERT_EQ(inflateInit2(&s, WindowBits(format)), Z_OK);
  // 1 MiB, more than any chunk the test uses, so that the loop may stop once the input is used up
  // without leaving output behind in zlib.
  std::vector<char> room(1 << 20);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // zlib declares next_in without const unless told otherwise; inflate only reads from it.
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pieces[i].data()));
    s.avail_in = static_cast<uInt>(pieces[i].size());
    std::string decoded;
    int result = Z_OK;
    do {
      s.next_out = reinterpret_cast<Bytef*>(room.data());
      s.avail_out = static_cast<uInt>(room.size());
      result = inflate(&s, Z_SYNC_FLUSH);
      decoded.append(room.data(), room.size() - s.avail_out);
    } while (result == Z_OK && s.avail_in > 0);
    // There is one piece more than there are chunks, the one from Finish. It must decode to
    // nothing and is the only one that may end the stream.
    EXPECT_TRUE(decoded == (i < chunks.size() ? chunks[i] : "")) << "piece " << i;
    EXPECT_EQ(result, i + 1 < pieces.size() ? Z_OK : Z_STREAM_END) << "piece " << i;
  }
  inflateEnd(&s);
}

// And so does Python's decompressobj.
void ExpectPythonDecodesPieceByPiece(const TempFolder& folder,
                                     const std::vector<std::string>& pieces,
                                     const std::vector<std::string>& chunks, std::int32_t format) {
  // The names repeat for each format and flush mode, so every run overwrites the files of the one
  // before.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    WriteFile(folder / ("piece" + std::to_string(i)), pieces[i]);
    WriteFile(folder / ("chunk" + std::to_string(i)), i < chunks.size() ? chunks[i] : "");
  }
  // The script exits with the number of the first piece that differs, counted from 1, or with 99
  // if the stream did not end. RunShell turns each of these into false.
  EXPECT_TRUE(
      RunShell("python3 -c \"import sys, zlib\n"
               "folder, count, bits = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
               "d = zlib.decompressobj(bits)\n"
               "for i in range(count):\n"
               "    got = d.decompress(open(folder + '/piece%d' % i, 'rb').read())\n"
               "    if got != open(folder + '/chunk%d' % i, 'rb').read(): sys.exit(i + 1)\n"
               "sys.exit(0 if d.eof else 99)\" '" +
               folder.path().string() + "' " + std::to_string(pieces.size()) + " " +
               std::to_string(WindowBits(format))));
}

// After each flush, everything given so far decodes at the other end from the output taken.
TEST_F(FormatTest, FlushedPiecesDecodeAtTheOtherEndOneByOne) {
  // One byte, short lines, incompressible data and a long run of one letter: some chunks are so
  // small that the compressor would hold them back if not flushed, others need several rounds.
  const std::vector<std::string> chunks = {
      "x",      SampleText(50, 26),     SampleText(3000, 27),     RandomBytes(70000, 28),
      "line\n", SampleText(150000, 29), std::string(200000, 'z'), "end",
  };
  const TempFolder folder("flushes");
  for (const std::int32_t format : {kZlib, kGzip, kRaw}) {
    for (const std::int32_t mode : {Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
      SCOPED_TRACE(testing::Message() << FormatName(format) << ", FlushZip(" << mode << ")");
      ObjectRef o = Compressor(6, format);
      std::vector<std::string> pieces;
      std::string given;
      for (const std::string& chunk : chunks) {
        std::string piece;
        // Give only gets the chunk consumed; it is the flush that brings out what the compressor
        // still holds. Both go into one piece, so that piece i belongs to chunk i.
        Give(o, chunk, kInputCapacity, &piece);
        Flush(o, mode, &piece);
        pieces.push_back(piece);
        given += chunk;
        // The check runs over everything given since the start. A flush must neither reset it nor
        // count in it.
        const std::uint32_t check = format == kZlib   ? Adler32(1, given)
                                    : format == kGzip ? Crc32(0, given)
                                                      : 1;
        EXPECT_EQ(o.Get<std::uint32_t>("CRC"), check);
      }
      pieces.push_back(Finish(o));
      ExpectZlibDecodesPieceByPiece(pieces, chunks, format);
      if (PythonAvailable()) ExpectPythonDecodesPieceByPiece(folder, pieces, chunks, format);
    }
  }
}

// A full flush forgets the history, so that a decoder can start afresh behind it; a sync flush
// keeps it, and the data behind it may refer back.
TEST_F(FormatTest, DecodingCanStartAfreshBehindAFullFlushOnly) {
  // `b` repeats the start of `a`, and 20000 bytes fit into the window of 32768. With its history
  // kept, the compressor therefore encodes `b` as matches that reach back into `a`.
  const std::string a = SampleText(20000, 30);
  const std::string b = a.substr(0, 10000);
  for (const std::int32_t mode : {Z_FULL_FLUSH, Z_SYNC_FLUSH}) {
    SCOPED_TRACE(mode);
    ObjectRef o = Compressor(6, kRaw);
    std::string front;
    Give(o, a, kInputCapacity, &front);
    Flush(o, mode, &front);
    std::string back;
    Give(o, b, kInputCapacity, &back);
    back += Finish(o);
    // Raw deflate has no header, so the part behind the flush can be given to a new decoder as it
    // is.
    const Inflated direct = ZlibInflateFormat(back, -15);
    if (mode == Z_FULL_FLUSH) {
      EXPECT_EQ(direct.result, Z_STREAM_END) << direct.message;
      EXPECT_TRUE(direct.content == b);
    } else {
      EXPECT_EQ(direct.result, Z_DATA_ERROR);
      EXPECT_EQ(direct.message, "invalid distance too far back");
    }
    std::int32_t last = 0;
    // Read from the beginning, the stream is whole in both modes; only the fresh start tells them
    // apart.
    EXPECT_TRUE(Decompress(front + back, kRaw, 1000, &last) == a + b);
    EXPECT_EQ(last, Z_STREAM_END);
  }
}

TEST_F(FormatTest, FlushZipRefusesOtherModesAndLeavesTheStreamAsItWas) {
  const std::string input = SampleText(30000, 31);
  ObjectRef o = Compressor(6, kGzip);
  std::string stream;
  Give(o, input, kInputCapacity, &stream);
  const std::int32_t waiting = OutputSize(o);
  const auto produced = o.Get<std::int32_t>("TotalOutput");
  // Z_BLOCK is not in this list because FlushZip accepts it, as the next test shows. Z_NO_FLUSH
  // and Z_FINISH mean something to zlib, but are the business of ProcessZip and EndZip.
  for (const std::int32_t mode : {Z_NO_FLUSH, Z_FINISH, Z_TREES, -1, 7, kIntMin, kIntMax}) {
    SCOPED_TRACE(mode);
    o.Call("FlushZip", mode);
    EXPECT_EQ(Error(o), Z_STREAM_ERROR);
    EXPECT_EQ(Message(o), "");
    EXPECT_EQ(OutputSize(o), waiting);
    EXPECT_EQ(o.Get<std::int32_t>("TotalOutput"), produced);
  }
  // Input given after the refusals must still reach the stream, and Finish has to compress it as
  // well as end the member.
  ASSERT_TRUE(o.Call<bool>("SetInput", Str("tail")));
  stream += Finish(o);
  EXPECT_TRUE(ZlibInflateFormat(stream, 31).content == input + "tail")
      << "the stream goes on unharmed";
  // No stream: fresh, ended, closed.
  for (const std::int32_t mode : {Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK}) {
    SCOPED_TRACE(mode);
    ObjectRef fresh = host().NewObject(kCompressor);
    fresh.Call("FlushZip", mode);
    EXPECT_EQ(Error(fresh), Z_STREAM_ERROR);
    // `o` was ended by Finish above, so it stands for the ended stream here.
    o.Call("FlushZip", mode);
    EXPECT_EQ(Error(o), Z_STREAM_ERROR) << "ended";
    ObjectRef closed = Compressor(6, kZlib);
    closed.Call("Close");
    closed.Call("FlushZip", mode);
    EXPECT_EQ(Error(closed), Z_STREAM_ERROR);
  }
}

// Flushes with nothing new to flush are complete at once: a loop on -5 around them ends.
TEST_F(FormatTest, FlushWithNothingNewAnswersZeroAndAddsNothing) {
  for (const std::int32_t mode : {Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK}) {
    SCOPED_TRACE(mode);
    ObjectRef o = Compressor(6, kZlib);
    o.Call("FlushZip", mode);
    EXPECT_EQ(Error(o), 0);
    // What the first flush writes depends on the mode; the header is there in any case. The later
    // flushes are measured against this size.
    const std::int32_t first = OutputSize(o);
    EXPECT_GE(first, 2) << "the header at least";
    for (int i = 0; i < 2; ++i) {
      o.Call("FlushZip", mode);
      EXPECT_EQ(Error(o), 0);
      EXPECT_EQ(Message(o), "") << "zlib's refusal is not passed on";
      EXPECT_EQ(OutputSize(o), first);
    }
    // The flushes must not have harmed the stream either: what they wrote, the new data and the
    // end together have to decode to "more".
    std::string stream = Take(o);
    ASSERT_TRUE(o.Call<bool>("SetInput", Str("more")));
    o.Call("ProcessZip");
    o.Call("FlushZip", mode);
    EXPECT_EQ(Error(o), 0);
    stream += Take(o) + Finish(o);
    EXPECT_EQ(ZlibUncompress(stream, 4), "more");
  }
  // The sync flush's empty stored block behind the header: 00 00 00 FF FF.
  ObjectRef o = Compressor(6, kZlib);
  // Two header bytes and five for the block make 7. The length is given because the literal
  // contains zero bytes.
  o.Call("FlushZip", Z_SYNC_FLUSH);
  EXPECT_EQ(Take(o), std::string("\x78\x9c\0\0\0\xff\xff", 7));
}

// A flush with nothing new since the last one adds nothing when its mode ranks no higher than the
// last one's: zlib ranks them block (5), partial (1), sync (2), full (3). One that ranks higher
// adds its own marker, after the bits that the last flush left in zlib's bit buffer: a sync or
// full flush an empty stored block (a byte holding its header bits, then 00 00 FF FF), a partial
// flush a byte or two. The reference gives this table.
TEST_F(FormatTest, FlushWithNothingNewAddsBytesOnlyWhenItsModeRanksHigher) {
  struct Case {
    std::int32_t last;
    std::int32_t mode;
    std::size_t least, most;  // bytes the second flush adds
  };
  const Case cases[] = {
      {Z_BLOCK, Z_BLOCK, 0, 0},
      {Z_BLOCK, Z_PARTIAL_FLUSH, 1, 2},
      {Z_BLOCK, Z_SYNC_FLUSH, 5, 6},
      {Z_BLOCK, Z_FULL_FLUSH, 5, 6},
      {Z_PARTIAL_FLUSH, Z_BLOCK, 0, 0},
      {Z_PARTIAL_FLUSH, Z_PARTIAL_FLUSH, 0, 0},
      {Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, 5, 6},
      {Z_PARTIAL_FLUSH, Z_FULL_FLUSH, 5, 6},
      {Z_SYNC_FLUSH, Z_BLOCK, 0, 0},
      {Z_SYNC_FLUSH, Z_PARTIAL_FLUSH, 0, 0},
      {Z_SYNC_FLUSH, Z_SYNC_FLUSH, 0, 0},
      {Z_SYNC_FLUSH, Z_FULL_FLUSH, 5, 5},
      {Z_FULL_FLUSH, Z_BLOCK, 0, 0},
      {Z_FULL_FLUSH, Z_PARTIAL_FLUSH, 0, 0},
      {Z_FULL_FLUSH, Z_SYNC_FLUSH, 0, 0},
      {Z_FULL_FLUSH, Z_FULL_FLUSH, 0, 0},
  };
  const std::string marker("\0\0\xff\xff", 4);
  for (const Case& c : cases) {
    for (const std::int32_t format : {kZlib, kGzip, kRaw}) {
      for (const std::size_t size : {std::size_t{1}, std::size_t{3}, std::size_t{3000}}) {
        SCOPED_TRACE(testing::Message() << "FlushZip(" << c.last << ") then FlushZip(" << c.mode
                                        << "), " << FormatName(format) << ", " << size);
        const std::string input = SampleText(size, 7);
        ObjectRef o = Compressor(6, format);
        std::string stream;
        Give(o, input, kInputCapacity, &stream);
        Flush(o, c.last, &stream);
        o.Call("FlushZip", c.mode);
        EXPECT_EQ(Error(o), 0);
        const std::string added = Take(o);
        EXPECT_GE(added.size(), c.least);
        EXPECT_LE(added.size(), c.most);
        if (c.least >= 5) {
          EXPECT_EQ(added.substr(added.size() - 4), marker);
        }
        stream += added + Finish(o);
        EXPECT_TRUE(ZlibInflateFormat(stream, WindowBits(format)).content == input);
      }
    }
  }
}

// The flush fills the room left (-5 with the buffer full), FlushZip again without GetOutput finds
// no room (-5, "buffer error"), and after GetOutput it goes on to the end of the flush.
TEST_F(FormatTest, FlushZipWithAFullBufferGoesOnAfterGetOutput) {
  for (const std::int32_t format : {kZlib, kGzip, kRaw}) {
    SCOPED_TRACE(FormatName(format));
    ObjectRef o = Compressor(1, format);
    std::string given;
    int pieces = 0;
    // Each flushed piece of random bytes adds a little more than its size; one of them finds
    // less room than it needs.
    while (true) {
      // Nothing is taken in this loop, so the output piles up until a flush finds too little room.
      // The limit ends the test if that never happens.
      ASSERT_LT(++pieces, 1000);
      // Each piece has its own seed, since a repeated one would shrink to a few matches and hardly
      // fill the buffer.
      const std::string piece = RandomBytes(1000, static_cast<unsigned>(pieces));
      ASSERT_TRUE(o.Call<bool>("SetInput", Str(piece)));
      o.Call("ProcessZip");
      ASSERT_EQ(Error(o), 0);
      ASSERT_EQ(InputAvail(o), 0);
      given += piece;
      o.Call("FlushZip", Z_SYNC_FLUSH);
      if (Error(o) != 0) break;
    }
    EXPECT_EQ(Error(o), Z_BUF_ERROR);
    EXPECT_EQ(OutputSize(o), kFull);
    EXPECT_EQ(Message(o), "") << "zlib reported no failure";
    // The second flush can write nothing, so the count must stay. Its message differs from the
    // first: this time zlib itself is called without room and reports the error.
    const auto produced = o.Get<std::int32_t>("TotalOutput");
    o.Call("FlushZip", Z_SYNC_FLUSH);
    EXPECT_EQ(Error(o), Z_BUF_ERROR);
    EXPECT_EQ(Message(o), "buffer error");
    EXPECT_EQ(o.Get<std::int32_t>("TotalOutput"), produced);
    std::string stream = Take(o);
    o.Call("FlushZip", Z_SYNC_FLUSH);
    EXPECT_EQ(Error(o), 0);
    stream += Take(o);
    // Everything given so far decodes from what was taken.
    z_stream s{};
    ASSERT_EQ(inflateInit2(&s, WindowBits(format)), Z_OK);
    // One byte more than expected, so that surplus output would show in total_out instead of being
    // cut off at the right length.
    std::string decoded(given.size() + 1, '\0');
    s.next_in = reinterpret_cast<Bytef*>(stream.data());
    s.avail_in = static_cast<uInt>(stream.size());
    s.next_out = reinterpret_cast<Bytef*>(decoded.data());
    s.avail_out = static_cast<uInt>(decoded.size());
    // Z_OK and not Z_STREAM_END: the stream is flushed but not finished. With all input consumed,
    // everything given must be there.
    EXPECT_EQ(inflate(&s, Z_SYNC_FLUSH), Z_OK);
    EXPECT_EQ(s.avail_in, 0u);
    decoded.resize(s.total_out);
    inflateEnd(&s);
    EXPECT_TRUE(decoded == given);
  }
}

// Between an EndZip that answered -5 and the end of the stream, a FlushZip is either done by zlib
// or refused (-2, once zlib has begun the last block); whichever, EndZip goes on to a whole
// stream.
TEST_F(FormatTest, FlushZipWhileEndZipFinishesLeavesTheStreamWhole) {
  ObjectRef o = Compressor(6, kRaw);
  std::string given;
  // Ends when at most one input buffer of room is left. The output is not taken meanwhile, and
  // random bytes don't shrink, so the next full piece needs more than that room and EndZip can't
  // finish in one call.
  for (unsigned seed = 40; OutputSize(o) < kFull - static_cast<std::int32_t>(kInputCapacity);) {
    const std::string piece = RandomBytes(kInputCapacity, ++seed);
    ASSERT_TRUE(o.Call<bool>("SetInput", Str(piece)));
    while (InputAvail(o) > 0) {
      o.Call("ProcessZip");
      ASSERT_EQ(Error(o), 0);
    }
    given += piece;
  }
  const std::string last = RandomBytes(kInputCapacity, 99);
  ASSERT_TRUE(o.Call<bool>("SetInput", Str(last)));
  given += last;
  // EndZip has to compress the waiting piece as well as finish, and -5 says that it must be called
  // again after GetOutput.
  o.Call("EndZip");
  ASSERT_EQ(Error(o), Z_BUF_ERROR);
  ASSERT_EQ(OutputSize(o), kFull) << "the finish filled the room that was left";
  std::string stream = Take(o);
  o.Call("FlushZip", Z_SYNC_FLUSH);
  EXPECT_TRUE(Error(o) == 0 || Error(o) == Z_BUF_ERROR || Error(o) == Z_STREAM_ERROR) << Error(o);
  stream += Take(o);
  for (int round = 0; round < kRounds; ++round) {
    o.Call("EndZip");
    // Taken before Error is looked at, because the EndZip that answers 0 may have written the last
    // bytes of the stream.
    stream += Take(o);
    // Any answer but -5 ends the loop; whether it was success is checked behind it.
    if (Error(o) != Z_BUF_ERROR) break;
  }
  EXPECT_EQ(Error(o), 0);
  const Inflated direct = ZlibInflateFormat(stream, -15);
  EXPECT_EQ(direct.result, Z_STREAM_END) << direct.message;
  EXPECT_TRUE(direct.content == given);
}

}  // namespace
}  // namespace kwztest
