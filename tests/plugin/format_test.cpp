// The one-shot members for gzip, raw deflate and either wrapping, against zlib's own answers and
// the programs and modules that make and read these formats every day.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include "tests/support/peer_programs.h"
#endif

#include "tests/plugin/plugin_test.h"
#include "tests/support/hang_guard.h"

namespace kwztest {
namespace {

namespace fs = std::filesystem;
using refhost::StringRef;

// These follow zlib's convention for window bits, all with the largest window of 15: negative
// means raw deflate, plain means zlib's wrapping, 16 more means gzip (31), and 32 more lets
// inflate detect zlib or gzip (47). The last is for reading only; deflate does not accept it.
constexpr int kRaw = -15;
constexpr int kZlib = 15;
constexpr int kGzip = 31;
constexpr int kEither = 47;

// A decompressor and the zlib window bits that read what it reads.
struct Decoder {
  const char* method;
  int windowBits;
};
constexpr Decoder kGzipDecoder{"DecompressGZipKWZ", kGzip};
constexpr Decoder kRawDecoder{"DecompressDeflateKWZ", kRaw};
// Either means zlib or gzip. Raw deflate has no header to be recognised by, so the raw encoder
// below does not list this decoder.
constexpr Decoder kAnyDecoder{"DecompressAnyKWZ", kEither};
constexpr Decoder kDecoders[] = {kGzipDecoder, kRawDecoder, kAnyDecoder};

// A compressor, the window bits that make its format with zlib, and the decoders that take it.
struct Encoder {
  const char* method;
  int windowBits;
  std::vector<Decoder> readers;
};
// The vectors keep this table from being constexpr, but the decoders it copies are compile-time
// constants, so the order of initialisation does not matter.
const Encoder kEncoders[] = {
    {"CompressGZipKWZ", kGzip, {kGzipDecoder, kAnyDecoder}},
    {"CompressDeflateKWZ", kRaw, {kRawDecoder}},
};

// A gzip member by hand, from its parts, for the header fields deflate does not write.
std::string Member(std::uint8_t flags, const std::string& fields, const std::string& content,
                   std::uint8_t method = 8) {
  // Flags and fields are not checked against each other: the caller passes the fields the flags
  // announce, in gzip's order of extra field, name, comment. Another method number changes only
  // this byte, as the data is deflate regardless.
  std::string m = {'\x1f', '\x8b', static_cast<char>(method), static_cast<char>(flags)};
  // The length is given because the text begins with zero bytes, at which a plain C string would
  // end.
  m += std::string("\0\0\0\0\0\xff", 6);  // time 0, no extra flags, system 255
  m += fields;
  // Raw deflate, because the gzip header and trailer are written here by hand.
  m += ZlibDeflate(content, 6, kRaw);
  const std::uint32_t crc = Crc32(0, content);
  const auto size = static_cast<std::uint32_t>(content.size());
  // The trailer is the CRC and then the length, each with its low byte first: a length of 30000,
  // 0x7530, is written as 30 75 00 00.
  for (const std::uint32_t word : {crc, size}) {
    for (int i = 0; i < 32; i += 8) m += static_cast<char>((word >> i) & 0xff);
  }
  return m;
}

// The header CRC of everything before it, as FHCRC asks: the low half of the CRC-32.
std::string HeaderCrc(const std::string& header, bool damaged) {
  // Damage flips the lowest bit, so the stored value is certain to differ from the right one.
  const std::uint32_t crc = Crc32(0, header) ^ (damaged ? 1u : 0u);
  return {static_cast<char>(crc & 0xff), static_cast<char>((crc >> 8) & 0xff)};
}

// A gzip member whose header carries a CRC (FHCRC), which libdeflate skips unchecked and so leaves
// to zlib; `damaged` spoils that CRC.
std::string HeaderCrcMember(const std::string& content, bool damaged = false) {
  const std::string head("\x1f\x8b\x08\x02\x00\x00\x00\x00\x00\xff", 10);
  std::string m = head + HeaderCrc(head, damaged) + ZlibDeflate(content, 6, kRaw);
  for (const std::uint32_t word : {Crc32(0, content), static_cast<std::uint32_t>(content.size())}) {
    for (int i = 0; i < 32; i += 8) m += static_cast<char>((word >> i) & 0xff);
  }
  return m;
}

class FormatTest : public PluginTest {
 protected:
  // The number is the level for a compressor and the longest allowed result for a decompressor.
  StringRef Call(const char* method, const std::string& input, std::int32_t n) {
    return host().CallGlobal<StringRef>(method, Str(input), n);
  }
  // The member's answer beside zlib's: the same content, tagged binary, or nil where zlib fails
  // or gives no bytes.
  void ExpectZlibsAnswer(const Decoder& d, const std::string& input, std::int32_t limit) {
    // Zero and negative limits mean no limit, which becomes the largest 32-bit length on zlib's
    // side.
    const std::size_t most = limit > 0 ? static_cast<std::size_t>(limit) : kIntMax;
    const std::optional<std::string> want = ZlibInflateWhole(input, d.windowBits, most);
    const StringRef got = Call(d.method, input, limit);
    SCOPED_TRACE(testing::Message() << d.method << ", limit " << limit);
    // A failure and an empty success look the same to the caller, since the plug-in answers nil to
    // both.
    if (!want.has_value() || want->empty()) {
      EXPECT_TRUE(got.IsNil());
      return;
    }
    ASSERT_FALSE(got.IsNil());
    // Comparing inside EXPECT_TRUE makes a failure print the two sizes and not the binary
    // contents.
    EXPECT_TRUE(got.Bytes() == *want) << got.Bytes().size() << " bytes, zlib " << want->size();
    EXPECT_EQ(got.Encoding(), kwz::kEncodingBinary);
  }
};

TEST_F(FormatTest, RoundTripsAtEveryLevelWithZlibsBytes) {
  // Text that compresses well, random bytes that hardly compress at all, and a single byte.
  const std::string inputs[] = {SampleText(20000, 3), RandomBytes(7000, 3), "x"};
  for (const Encoder& e : kEncoders) {
    for (const std::string& input : inputs) {
      // Level -1 is zlib's default; with 0 to 9 these are all the levels that deflate accepts.
      for (std::int32_t level = -1; level <= 9; ++level) {
        SCOPED_TRACE(testing::Message()
                     << e.method << " level " << level << ", " << input.size() << " bytes");
        const StringRef packed = Call(e.method, input, level);
        ASSERT_FALSE(packed.IsNil());
        EXPECT_EQ(packed.Encoding(), kwz::kEncodingBinary);
        // The bytes must be zlib's own and not merely decodable, so a faster encoder with
        // different output would fail here.
        EXPECT_TRUE(packed.Bytes() == ZlibDeflate(input, level, e.windowBits));
        for (const Decoder& d : e.readers) {
          const StringRef back = Call(d.method, packed.Bytes(), 0);
          ASSERT_FALSE(back.IsNil()) << d.method;
          EXPECT_TRUE(back.Bytes() == input) << d.method;
          EXPECT_EQ(back.Encoding(), kwz::kEncodingBinary);
        }
      }
    }
  }
}

TEST_F(FormatTest, EmptyAndNilInputsAndBadLevels) {
  // No bytes still make a whole member or stream; what it holds is empty, and an empty result is
  // nil.
  EXPECT_EQ(Call("CompressDeflateKWZ", "", 6).Bytes(), std::string("\x03\x00", 2));
  const StringRef emptyMember = Call("CompressGZipKWZ", "", 6);
  EXPECT_EQ(emptyMember.Bytes(), ZlibDeflate("", 6, kGzip));
  EXPECT_TRUE(Call("DecompressGZipKWZ", emptyMember.Bytes(), 0).IsNil());
  // zlib succeeds on the same member with an empty text, which shows that the nil above stands for
  // an empty result and not for a failure.
  EXPECT_EQ(ZlibInflateWhole(emptyMember.Bytes(), kGzip, 10), std::string());
  for (const Encoder& e : kEncoders) {
    // The nearest values on either side of -1 to 9, and the two extremes.
    for (const std::int32_t level : {-2, 10, kIntMin, kIntMax}) {
      EXPECT_TRUE(Call(e.method, "some text", level).IsNil()) << e.method << level;
    }
    // Nil gives nil, whereas the empty string above gave a complete member or stream.
    EXPECT_TRUE(host().CallGlobal<StringRef>(e.method, StringRef(), 6).IsNil()) << e.method;
  }
  for (const Decoder& d : kDecoders) {
    for (const std::int32_t limit : kIntegerEdges) {
      EXPECT_TRUE(host().CallGlobal<StringRef>(d.method, StringRef(), limit).IsNil()) << d.method;
      EXPECT_TRUE(Call(d.method, "", limit).IsNil()) << d.method;
    }
  }
  // Only the two compressions of the empty string build a result; each nil answer must come
  // without a string having been made. One more successful call in this test changes the count.
  EXPECT_EQ(host().Calls("REALBuildString"), 2);
}

// The gzip header names no system, no time and no file, on every target: zlib's own would name
// the system it was built for.
TEST_F(FormatTest, GzipHeaderIsTheSameEverywhere) {
  // Level -1 stands for 6 and therefore shares its flag of 0, and level 0 counts as fastest
  // together with 1.
  const struct {
    std::int32_t level;
    char extraFlags;  // what zlib writes for the level: 2 slowest, 4 fastest
  } cases[] = {{1, 4}, {0, 4}, {6, 0}, {-1, 0}, {9, 2}};
  for (const auto& c : cases) {
    const std::string packed = Call("CompressGZipKWZ", SampleText(1000), c.level).Bytes();
    const std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
    // Byte 8 holds the extra flags and byte 9 the system, which is 255 for unknown. The eight
    // bytes before them are the magic number, method 8, no flags and a zero time.
    EXPECT_EQ(packed.substr(0, 10), header + c.extraFlags + '\xff') << c.level;
  }
}

TEST_F(FormatTest, LimitIsTheLongestResult) {
  const std::string text = SampleText(70000, 5);
  // Zeros need the room to grow several times over; two members leave the first's length out of
  // the trailer the first room is guessed from.
  const std::string zeros(std::size_t{3} << 20, '\0');
  const struct {
    const char* label;
    Decoder decoder;
    std::string input;
    std::size_t size;
  } cases[] = {
      {"gzip", kGzipDecoder, ZlibDeflate(text, 6, kGzip), text.size()},
      {"raw", kRawDecoder, ZlibDeflate(text, 6, kRaw), text.size()},
      {"zlib, either", kAnyDecoder, ZlibDeflate(text, 6, kZlib), text.size()},
      {"gzip, either", kAnyDecoder, ZlibDeflate(text, 9, kGzip), text.size()},
      {"raw zeros", kRawDecoder, ZlibDeflate(zeros, 9, kRaw), zeros.size()},
      {"zlib zeros", kAnyDecoder, ZlibDeflate(zeros, 1, kZlib), zeros.size()},
      {"two gzip members", kGzipDecoder,
       ZlibDeflate(zeros, 6, kGzip) + ZlibDeflate(text.substr(0, 10), 6, kGzip), zeros.size() + 10},
      {"an empty member last", kGzipDecoder,
       ZlibDeflate(text, 6, kGzip) + ZlibDeflate("", 6, kGzip), text.size()},
      // zlib decides, its last trailer telling nothing: its count stops at the limit too.
      {"header CRC", kGzipDecoder, HeaderCrcMember(text) + ZlibDeflate("", 6, kGzip), text.size()},
      {"header CRC, either", kAnyDecoder, HeaderCrcMember(zeros) + ZlibDeflate("", 6, kGzip),
       zeros.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto size = static_cast<std::int32_t>(c.size);
    for (const std::int32_t limit : {size, size + 1, 0, -1, kIntMin, kIntMax}) {
      const StringRef got = Call(c.decoder.method, c.input, limit);
      ASSERT_FALSE(got.IsNil()) << limit;
      EXPECT_EQ(got.Bytes().size(), c.size) << limit;
    }
    EXPECT_TRUE(Call(c.decoder.method, c.input, size - 1).IsNil());
    EXPECT_TRUE(Call(c.decoder.method, c.input, 1).IsNil());
    ExpectZlibsAnswer(c.decoder, c.input, size);
  }
}

TEST_F(FormatTest, GzipMembersAreReadToTheLastByte) {
  const std::string a = SampleText(30000, 8), b = RandomBytes(3000, 8);
  const std::string ma = ZlibDeflate(a, 6, kGzip), mb = ZlibDeflate(b, 1, kGzip);
  const std::string empty = ZlibDeflate("", 6, kGzip);
  const std::string extra = std::string("\x06\x00", 2) + "AB\x02\x00xy";
  std::string badCrc = ma;
  badCrc[badCrc.size() - 6] = static_cast<char>(badCrc[badCrc.size() - 6] ^ 0x40);
  std::string badSize = ma;
  badSize[badSize.size() - 2] = static_cast<char>(badSize[badSize.size() - 2] ^ 0x01);
  const struct {
    const char* label;
    std::string input;
    bool read;  // false: nil, as zlib's answer must also be
  } cases[] = {
      {"two members", ma + mb, true},
      {"an empty member between", ma + empty + mb, true},
      // The last trailer's length of 0 tells nothing of the members before it.
      {"an empty member last", ma + mb + empty, true},
      {"only empty members", empty + empty, false},
      {"name, comment and extra field", Member(0x1c, extra + std::string("name\0comment\0", 13), a),
       true},
      {"header CRC", HeaderCrcMember(b), true},
      {"damaged header CRC", HeaderCrcMember(b, true), false},
      {"reserved flag", Member(0x20, "", a), false},
      {"method 7", Member(0, "", a, 7), false},
      {"damaged CRC", badCrc, false},
      {"damaged length", badSize, false},
      {"a byte after", ma + "x", false},
      {"a magic number after", ma + "\x1f\x8b", false},
      {"a cut member after", ma + mb.substr(0, mb.size() - 1), false},
      {"a zlib stream after", ma + ZlibDeflate(b, 6, kZlib), false},
      {"a lone trailer", ma.substr(ma.size() - 8), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const Decoder& d : {kGzipDecoder, kAnyDecoder}) {
      EXPECT_EQ(!Call(d.method, c.input, 0).IsNil(), c.read) << d.method;
      ExpectZlibsAnswer(d, c.input, 0);
    }
  }
}

// Cut anywhere, every format fails: only raw deflate has no trailer to miss, and its end is a
// flag bits before the end.
TEST_F(FormatTest, EveryCutFails) {
  const std::string content = SampleText(5000, 4) + RandomBytes(600, 4);
  for (const auto& [decoder, windowBits] :
       {std::pair{kGzipDecoder, kGzip}, std::pair{kRawDecoder, kRaw}, std::pair{kAnyDecoder, kZlib},
        std::pair{kAnyDecoder, kGzip}}) {
    const std::string whole = ZlibDeflate(content, 6, windowBits);
    for (std::size_t cut = 0; cut < whole.size();
         cut += (cut < 40 || whole.size() - cut < 40) ? std::size_t{1} : std::size_t{97}) {
      // With limit 0 the nil can only come from the cut, and the cut stays below the full size, so
      // the intact stream is never passed.
      EXPECT_TRUE(Call(decoder.method, whole.substr(0, cut), 0).IsNil())
          << decoder.method << " " << windowBits << " cut at " << cut;
    }
  }
}

TEST_F(FormatTest, DamagedAndForeignInputGetZlibsAnswer) {
  const std::string content = ReadFile(TestData("text.bin"));
  // In the stored block the length is 5, whose complement is 0xfffa, but the stream says 0xfffb.
  // Its literal is split before the letters because a hex escape would otherwise swallow them.
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"empty", ""},
      {"one byte", "\x1f"},
      {"magic only", "\x1f\x8b"},
      {"random", RandomBytes(2000, 9)},
      {"0xff", std::string(5000, '\xff')},
      {"stored block, lengths disagree", std::string("\x01\x05\x00\xfb\xff"
                                                     "abcde",
                                                     10)},
      {"Python's gzip", ReadFile(TestData("python_gzip.gz"))},
      {"Python's raw deflate", ReadFile(TestData("python_raw_deflate.bin"))},
      {"preset dictionary", ReadFile(TestData("python_dictionary.zz"))},
      {"zlib stream", ZlibDeflate(content, 6, kZlib)},
      {"zlib stream and more", ZlibDeflate(content, 6, kZlib) + "more"},
      {"raw and more", ZlibDeflate(content, 6, kRaw) + "more"},
  };
  for (const char* name : {"python_text_level1.zz", "python_text_level9.zz"}) {
    inputs.emplace_back(name, ReadFile(TestData(name)));
  }
  // Each of zlib's rejections that libdeflate as released does not make.
  for (const auto& entry : fs::directory_iterator(TestData("zlib_rejects"))) {
    const std::string stream = ReadFile(entry.path());
    inputs.emplace_back(entry.path().filename().string(), stream);
    // Taking off zlib's two header bytes and the four of the Adler-32 leaves the raw deflate data,
    // so the raw decoder meets the same faults.
    if (stream.size() > 6) {
      inputs.emplace_back(entry.path().filename().string() + ", raw",
                          stream.substr(2, stream.size() - 6));
    }
  }
  const std::string gzip = ZlibDeflate(content, 6, kGzip);
  // One flip each in the flags byte, the first byte of the deflate data, the middle and the last
  // byte of the CRC.
  for (const std::size_t at : {std::size_t{3}, std::size_t{10}, gzip.size() / 2, gzip.size() - 5}) {
    std::string flipped = gzip;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    inputs.emplace_back("gzip flipped at " + std::to_string(at), flipped);
  }
  for (const auto& [label, input] : inputs) {
    SCOPED_TRACE(label);
    for (const Decoder& d : kDecoders) {
      // A limit of 100 also covers inputs that decode well but are too long, where both sides must
      // refuse.
      for (const std::int32_t limit : {0, 100}) ExpectZlibsAnswer(d, input, limit);
    }
  }
}

// libdeflate decodes in a fast loop while enough input and room are left, and in a careful one at
// the end, so each of zlib's rejections is met in the fast loop too, a few hundred bytes of valid
// deflate data after it, in every wrapping. A decoder that took a rejected offset for a match
// there (offset 0) would copy for ever, so each call has a time limit.
TEST_F(FormatTest, RejectionsMetInTheFastLoopGiveNilInTime) {
  const std::string after = ZlibDeflate(SampleText(3000, 2), 1, kRaw);
  ASSERT_GT(after.size(), 300u);
  for (const auto& entry : fs::directory_iterator(TestData("zlib_rejects"))) {
    if (entry.path().extension() != ".zz") continue;
    const std::string stream = ReadFile(entry.path());
    // The deflate data and its Adler-32, then the valid data.
    const std::string raw = stream.substr(2) + after;
    // A gzip trailer of length 0 tells nothing, so the room is the first guess, as large as for
    // the raw data.
    const std::string gzip =
        std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10) + raw + std::string(8, '\0');
    const std::string zlib = stream + after;
    const struct {
      const char* method;
      const std::string* input;
      std::int32_t number;
    } calls[] = {
        {"DecompressDeflateKWZ", &raw, 0}, {"DecompressZLibKWZ", &zlib, 1 << 16},
        {"DecompressAnyKWZ", &zlib, 0},    {"DecompressGZipKWZ", &gzip, 0},
        {"DecompressAnyKWZ", &gzip, 0},
    };
    for (const auto& c : calls) {
      const std::string what = entry.path().filename().string() + " through " + c.method;
      SCOPED_TRACE(what);
      const kwzsupport::HangGuard guard(what, std::chrono::seconds(60));
      EXPECT_TRUE(Call(c.method, *c.input, c.number).IsNil());
    }
  }
}

TEST_F(FormatTest, TenGigabytesOfZerosAreRefusedInLittleMemory) {
  const Bomb bomb = MakeBomb(std::uint64_t{10} << 30);  // ten gigabytes in about ten megabytes
  const std::string zlibBomb = ZlibBomb(bomb);
  const std::string gzipBomb = GzipBomb(bomb);
  // A small member behind leaves no large length in the last trailer, so the bomb is decoded.
  const std::string hiddenBomb = gzipBomb + ZlibDeflate("tail", 6, kGzip);
  constexpr std::int32_t kLimit = 4 << 20;
  const struct {
    const char* label;
    const char* method;
    const std::string* input;
  } cases[] = {
      {"raw", "DecompressDeflateKWZ", &bomb.raw},
      {"zlib", "DecompressAnyKWZ", &zlibBomb},
      {"gzip", "DecompressGZipKWZ", &gzipBomb},
      {"gzip, either", "DecompressAnyKWZ", &gzipBomb},
      {"gzip, hidden by a member behind", "DecompressGZipKWZ", &hiddenBomb},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const StringRef input = Str(*c.input);
#if defined(__linux__)
    std::ofstream("/proc/self/clear_refs") << "5";
    const long long before = ProcessStatusBytes("VmRSS");
#endif
    EXPECT_TRUE(host().CallGlobal<StringRef>(c.method, input, kLimit).IsNil());
#if defined(__linux__)
    const long long peak = ProcessStatusBytes("VmHWM");
    ASSERT_GT(before, 0);
    // The room, the decompressor's state and what the sanitizers and valgrind keep beside them.
    EXPECT_LT(peak - before, kLimit + (16LL << 20))
        << "peak " << (peak - before) << " bytes above the start";
#endif
  }
}

#if defined(__linux__)
// Rooms from 2 MiB up are mappings of their own: each call gives back all of its address space,
// however long the room (a length that is no whole number of pages included), so that a program
// making call after call does not run out of it.
TEST_F(FormatTest, RoomsLeaveNoAddressSpaceBehind) {
  // An input of 64 KiB or more, whose room is the most its content can be.
  const std::string text = SampleText(600000, 6);
  const std::string raw = ZlibDeflate(text, 6, kRaw);
  ASSERT_GT(raw.size(), std::size_t{64} << 10);
  ASSERT_EQ(Call("DecompressDeflateKWZ", raw, 0).Bytes(), text);
  const long long before = ProcessStatusBytes("VmSize");
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Call("DecompressDeflateKWZ", raw, 0).Bytes(), text);
  EXPECT_LT(ProcessStatusBytes("VmSize") - before, 64LL << 20);
}
#endif

#if !defined(_WIN32)
// `command` over a file holding `input`, named where the command says {}; its standard output, or
// none when it fails.
std::optional<std::string> Through(const std::string& command, const std::string& input) {
  const TempFolder folder("peer");
  const fs::path in = folder / "in.bin";
  WriteFile(in, input);
  std::string line = command;
  for (std::size_t at = line.find("{}"); at != std::string::npos; at = line.find("{}")) {
    line.replace(at, 2, kwzsupport::ShellQuoted(in));
  }
  return kwzsupport::PeerOutput(line + " 2>/dev/null");
}

// Whether the peer that `probe` runs is missing here, which the test's output says.
bool Missing(const char* probe) {
  // A missing peer only skips its rows and does not fail the test.
  if (kwzsupport::PeerHere(probe)) return false;
  std::printf("not here: %s\n", probe);
  return true;
}

// The program stands in double quotes for the shell, so the expression must not contain any. Input
// and output are binary, which keeps Python from translating the bytes.
std::string Python(const std::string& expression) {
  return "python3 -c \"import gzip, sys, zlib; d = open(sys.argv[1], 'rb').read(); "
         "sys.stdout.buffer.write(" +
         expression + ")\" {}";
}
#endif

TEST_F(FormatTest, PeersReadWhatWeWrite) {
#if defined(_WIN32)
  GTEST_SKIP() << "peer programs run on Linux only";
#else
  const std::string input = SampleText(30000, 12) + RandomBytes(3000, 12);
  struct Row {
    const char* encoder;
    const char* probe;
    std::string command;
  };
  std::vector<Row> rows = {
      {"CompressGZipKWZ", "gzip --version", "gzip -dc {}"},
      {"CompressGZipKWZ", "pigz --version", "pigz -dc {}"},
      {"CompressGZipKWZ", "python3 -c pass", Python("gzip.decompress(d)")},
      {"CompressDeflateKWZ", "python3 -c pass", Python("zlib.decompress(d, -15)")},
  };
  // With 31 Python accepts gzip alone, and with 47 it has to recognise the format from the header.
  for (const int bits : {31, 47}) {
    rows.push_back({"CompressGZipKWZ", "python3 -c pass",
                    Python("zlib.decompress(d, " + std::to_string(bits) + ")")});
  }
  for (const Row& r : rows) {
    if (Missing(r.probe)) continue;
    // Level 0 stores the data uncompressed, so the peers also meet stored blocks.
    for (const std::int32_t level : {0, 1, 6, 9}) {
      const StringRef packed = Call(r.encoder, input, level);
      ASSERT_FALSE(packed.IsNil());
      const std::optional<std::string> out = Through(r.command, packed.Bytes());
      ASSERT_TRUE(out.has_value()) << r.command << " level " << level;
      EXPECT_TRUE(*out == input) << r.command << " level " << level;
    }
  }
#endif
}

TEST_F(FormatTest, WeReadWhatPeersWrite) {
#if defined(_WIN32)
  GTEST_SKIP() << "peer programs run on Linux only";
#else
  const std::string input = SampleText(20000, 13) + RandomBytes(3000, 13);
  struct Row {
    const char* probe;
    std::string command;
    std::vector<Decoder> readers;
    // Two for the row that runs gzip twice: its output is two members in a row, which must decode
    // to the input repeated.
    int copies = 1;  // of the input, one member each
  };
  const std::vector<Decoder> gzipReaders = {kGzipDecoder, kAnyDecoder};
  std::vector<Row> rows = {
      {"gzip --version", "gzip -c {}", gzipReaders},  // with the file's name and time
      {"gzip --version", "gzip -9 -n -c {}", gzipReaders},
      {"gzip --version", "gzip -1 -c {}; gzip -c {}", gzipReaders, 2},
      {"pigz --version", "pigz -c {}", gzipReaders},
      {"pigz --version", "pigz -11 -c {}", gzipReaders},
      {"pigz --version", "pigz -z -c {}", {kAnyDecoder}},  // zlib format
      {"zopfli -h", "zopfli -c --i3 {}", gzipReaders},
      {"zopfli -h", "zopfli -c --i3 --deflate {}", {kRawDecoder}},
      {"zopfli -h", "zopfli -c --i3 --zlib {}", {kAnyDecoder}},
      {"python3 -c pass", Python("gzip.compress(d, 5, mtime=1234567)"), gzipReaders},
  };
  // Every window size zlib knows, in each of its three framings.
  for (int bits = 9; bits <= 15; ++bits) {
    // For 9 bits the three rows ask for -9, 9 and 25: raw, zlib and gzip. Small windows matter
    // because the decoders are not told the size.
    const std::string b = std::to_string(bits);
    rows.push_back({"python3 -c pass", Python("zlib.compress(d, 6, -" + b + ")"), {kRawDecoder}});
    rows.push_back({"python3 -c pass", Python("zlib.compress(d, 6, " + b + ")"), {kAnyDecoder}});
    rows.push_back({"python3 -c pass", Python("zlib.compress(d, 6, 16 + " + b + ")"), gzipReaders});
  }
  for (const Row& r : rows) {
    if (Missing(r.probe)) continue;
    const std::optional<std::string> packed = Through(r.command, input);
    // A peer that is here but fails is an error, unlike one that is missing.
    ASSERT_TRUE(packed.has_value()) << r.command;
    for (const Decoder& d : r.readers) {
      const StringRef out = Call(d.method, *packed, 0);
      ASSERT_FALSE(out.IsNil()) << r.command << " into " << d.method;
      std::string want;
      for (int i = 0; i < r.copies; ++i) want += input;
      EXPECT_TRUE(out.Bytes() == want) << r.command << " into " << d.method;
    }
  }
#endif
}

// Bytes after the last member: gzip(1) and Python's gzip end the data at zero padding, and refuse
// anything else there. A peer reads a row when it exits cleanly with the content; gzip(1)'s
// "trailing garbage ignored" (status 2) is a refusal. Where both peers are here they must give the
// row's answer, or split as the row says; ours is the row's answer on every target.
TEST_F(FormatTest, ZeroPaddingAfterMembersEndsTheDataAsPeersRead) {
  const std::string a = SampleText(30000, 21), b = RandomBytes(3000, 21);
  const std::string ma = ZlibDeflate(a, 6, kGzip), mb = ZlibDeflate(b, 1, kGzip);
  // zlib decides a member with a header CRC, which libdeflate skips.
  const std::string withCrc = [&] {
    const std::string head("\x1f\x8b\x08\x02\x00\x00\x00\x00\x00\xff", 10);
    std::string m = head + HeaderCrc(head, false) + ZlibDeflate(a, 6, kRaw);
    for (const std::uint32_t word : {Crc32(0, a), static_cast<std::uint32_t>(a.size())}) {
      for (int i = 0; i < 32; i += 8) m += static_cast<char>((word >> i) & 0xff);
    }
    return m;
  }();
  const std::string zeros(8, '\0');
  const struct {
    const char* label;
    std::string input;
    std::string content;  // empty: nil
    bool peersSplit;      // gzip(1) refuses and Python reads: only zeros may follow, so nil
  } rows[] = {
      {"1 zero byte", ma + std::string(1, '\0'), a, false},
      {"8 zero bytes", ma + zeros, a, false},
      {"512 zero bytes", ma + std::string(512, '\0'), a, false},
      {"two members, then zeros", ma + mb + zeros, a + b, false},
      {"a member with a header CRC, then zeros", withCrc + zeros, a, false},
      {"zeros, then 0x1F", ma + zeros + "\x1f", "", false},
      {"one stray byte", ma + "x", "", false},
      {"a cut second member", ma + mb.substr(0, mb.size() - 1), "", false},
      {"8 bytes of text", ma + "trailing", "", false},
      {"zeros, then a whole member", ma + zeros + mb, "", true},
      {"only zeros", zeros, "", false},
  };
#if !defined(_WIN32)
  const bool peers = !Missing("gzip --version") && !Missing("python3 -c pass");
#endif
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    const bool read = !r.content.empty();
#if !defined(_WIN32)
    if (peers) {
      const std::optional<std::string> gzip = Through("gzip -dc {}", r.input);
      const std::optional<std::string> python = Through(Python("gzip.decompress(d)"), r.input);
      if (gzip) {
        EXPECT_TRUE(*gzip == r.content) << "gzip(1) read other content";
      }
      if (r.peersSplit) {
        EXPECT_FALSE(gzip.has_value()) << "gzip(1) reads it now";
        EXPECT_TRUE(python.has_value()) << "Python refuses it now";
      } else {
        EXPECT_EQ(gzip.has_value(), read) << "gzip(1)";
        EXPECT_EQ(python.has_value(), read) << "Python";
        if (python) {
          EXPECT_TRUE(*python == r.content) << "Python read other content";
        }
      }
    }
#endif
    const auto size = static_cast<std::int32_t>(r.content.size());
    for (const Decoder& d : {kGzipDecoder, kAnyDecoder}) {
      SCOPED_TRACE(d.method);
      for (const std::int32_t limit : {0, size, size - 1}) {
        if (limit < 0) continue;
        const StringRef got = Call(d.method, r.input, limit);
        const bool fits = limit == 0 || limit >= size;
        if (!read || !fits) {
          EXPECT_TRUE(got.IsNil()) << "limit " << limit;
          continue;
        }
        EXPECT_TRUE(!got.IsNil() && got.Bytes() == r.content) << "limit " << limit;
      }
    }
  }
}

#if !defined(_WIN32)
// The little-endian number of `bytes` bytes at `at`, as ZIP records hold them.
std::uint32_t Le(const std::string& b, std::size_t at, std::size_t bytes) {
  std::uint32_t v = 0;
  for (std::size_t i = bytes; i-- > 0;) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
  return v;
}
#endif

// The reference's way through a ZIP archive: sizes and CRC from the central directory, the data
// from behind the local header, which holds zeros (bit 3, a writer streaming to a pipe) or
// 0xFFFFFFFF (ZIP64) in their place. Python's zipfile writes both.
TEST_F(FormatTest, ZipEntriesReadWithTheCentralDirectorysSizesAndCrc) {
#if defined(_WIN32)
  GTEST_SKIP() << "peer programs run on Linux only";
#else
  if (Missing("python3 -c pass")) GTEST_SKIP() << "no Python";
  const std::string text = SampleText(40000, 31) + RandomBytes(2000, 31);
  // Written to standard output, a pipe: zipfile cannot seek back, so it sets bit 3.
  const std::optional<std::string> zip = Through(
      "python3 -c \"import sys, zipfile; d = open(sys.argv[1], 'rb').read(); "
      "z = zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED); "
      "z.writestr('text', d); z.writestr('empty', b''); "
      "f = z.open('zip64', 'w', force_zip64=True); f.write(d[:5000]); f.close(); z.close()\" {}",
      text);
  ASSERT_TRUE(zip.has_value());
  const std::size_t end = zip->rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  const std::uint32_t entries = Le(*zip, end + 10, 2);
  std::size_t cd = Le(*zip, end + 16, 4);
  const std::string expected[] = {text, "", text.substr(0, 5000)};
  ASSERT_EQ(entries, 3u);
  for (std::uint32_t i = 0; i < entries; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Le(*zip, cd, 4), 0x02014b50u);
    EXPECT_EQ(Le(*zip, cd + 10, 2), 8u);
    const std::uint32_t crc = Le(*zip, cd + 16, 4);
    const std::uint32_t packed = Le(*zip, cd + 20, 4);
    const std::uint32_t size = Le(*zip, cd + 24, 4);
    const std::uint32_t header = Le(*zip, cd + 42, 4);
    ASSERT_EQ(Le(*zip, header, 4), 0x04034b50u);
    EXPECT_NE(Le(*zip, header + 6, 2) & 8u, 0u) << "bit 3: a data descriptor follows";
    const std::uint32_t localSize = Le(*zip, header + 22, 4);
    EXPECT_TRUE(localSize == 0 || localSize == 0xFFFFFFFFu) << "the local header has no size";
    const std::size_t data = header + 30 + Le(*zip, header + 26, 2) + Le(*zip, header + 28, 2);
    const StringRef content = Call("DecompressDeflateKWZ", zip->substr(data, packed),
                                   std::max<std::int32_t>(static_cast<std::int32_t>(size), 1));
    EXPECT_EQ(content.Bytes().size(), size);
    EXPECT_EQ(Crc32(0, content.Bytes()), crc);
    EXPECT_TRUE(content.Bytes() == expected[i]);
    cd += 46 + Le(*zip, cd + 28, 2) + Le(*zip, cd + 30, 2) + Le(*zip, cd + 32, 2);
  }
#endif
}

}  // namespace
}  // namespace kwztest
