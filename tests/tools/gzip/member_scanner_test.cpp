// The scan that follows gzip members where the gzip layer does not say where they end, on members
// made by zlib itself, whole and fed in pieces down to a byte at a time.
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/plugin/plugin_test.h"
#include "tools/gzip/gzip_members.h"

namespace kwztest {
namespace {

// `member` with a header check (FHCRC), as gzip -H would write it; `damaged` makes it wrong.
std::string WithHeaderCheck(const std::string& member, bool damaged) {
  std::string header = member.substr(0, 10);
  header[3] = static_cast<char>(header[3] | 0x02);
  const std::uint32_t check = (Crc32(0, header) & 0xFFFFU) ^ (damaged ? 1U : 0U);
  return header + static_cast<char>(check & 0xFF) + static_cast<char>(check >> 8) +
         member.substr(10);
}

// gzip(1)'s words for the wrong check that WithHeaderCheck(..., true) writes.
std::string HeaderCheckMismatch(const std::string& damaged) {
  const std::uint32_t computed = Crc32(0, damaged.substr(0, 10)) & 0xFFFFU;
  const unsigned stored = static_cast<unsigned char>(damaged[10]) |
                          static_cast<unsigned>(static_cast<unsigned char>(damaged[11])) << 8;
  char text[80];
  std::snprintf(text, sizeof text, "header checksum 0x%04x != computed checksum 0x%04x", stored,
                static_cast<unsigned>(computed));
  return text;
}

std::string Flipped(std::string bytes, std::size_t fromEnd) {
  bytes[bytes.size() - fromEnd] = static_cast<char>(bytes[bytes.size() - fromEnd] ^ 0x40);
  return bytes;
}

struct Outcome {
  std::string damage;  // "" while sound
  std::string output;
  std::uint64_t trailingBytes = 0;
  bool trailingZeros = true;
  bool loneByte = false;
  bool notGzip = false;
  std::string trailing;

  bool operator==(const Outcome& o) const {
    return damage == o.damage && output == o.output && trailingBytes == o.trailingBytes &&
           trailingZeros == o.trailingZeros && loneByte == o.loneByte && notGzip == o.notGzip &&
           trailing == o.trailing;
  }
};

Outcome Sound(std::string output) {
  Outcome o;
  o.output = std::move(output);
  return o;
}

// Sound members, then `trailing`, all zeros or not, a single byte that is not zero or not.
Outcome Trailing(std::string output, std::string trailing, bool zeros, bool loneByte) {
  Outcome o = Sound(std::move(output));
  o.trailingBytes = trailing.size();
  o.trailing = std::move(trailing);
  o.trailingZeros = zeros;
  o.loneByte = loneByte;
  return o;
}

Outcome Damaged(std::string damage, std::string output) {
  Outcome o = Sound(std::move(output));
  o.damage = std::move(damage);
  return o;
}

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{damage '" << o.damage << "', " << o.output.size() << " bytes out, " << o.trailingBytes
      << " trailing (" << (o.trailingZeros ? "zeros" : "not zeros")
      << (o.loneByte ? ", one byte" : "") << ")" << (o.notGzip ? ", not gzip" : "") << "}";
}

class MemberScannerTest : public PluginTest {
 protected:
  // Feeds `input` in pieces of `piece` bytes (0: whole), then ends it.
  Outcome Scan(const std::string& input, std::size_t piece) {
    kwzhost::MemberScanner scan(host());
    scan.KeepOutputFrom(0);
    scan.KeepTrailing();
    const std::size_t step = piece == 0 ? input.size() + 1 : piece;
    Outcome got;
    for (std::size_t at = 0; at < input.size(); at += step) {
      scan.Feed(std::string_view(input).substr(at, step));
      got.output += scan.TakeOutput();
    }
    scan.Finish();
    got.output += scan.TakeOutput();
    got.damage = scan.damage().value_or("");
    got.trailingBytes = scan.trailingBytes();
    got.trailingZeros = scan.trailingZeros();
    got.loneByte = scan.trailingLoneByte();
    got.notGzip = scan.notGzip();
    got.trailing = scan.TakeTrailing();
    EXPECT_TRUE(scan.decided());
    return got;
  }
};

TEST_F(MemberScannerTest, MembersAndWhatFollowsThemAreToldApartInPiecesOfAnySize) {
  const std::string first = SampleText(3000, 1);
  const std::string second = SampleText(500, 2);
  const std::string a = GzipBytes(first);
  const std::string b = GzipBytes(second, 9);
  struct Case {
    const char* label;
    std::string input;
    Outcome want;
  };
  Outcome notGzip;
  notGzip.notGzip = true;
  const std::string zeros(1000, '\0');
  const Case cases[] = {
      {"one member", a, Sound(first)},
      {"two members", a + b, Sound(first + second)},
      {"an empty member", GzipBytes(""), Sound("")},
      {"trailing zeros", a + zeros, Trailing(first, zeros, true, false)},
      {"a lone 0x1F", a + "\x1f", Trailing(first, "\x1f", false, true)},
      {"a lone newline", a + "\n", Trailing(first, "\n", false, true)},
      {"a lone zero", a + zeros.substr(0, 1), Trailing(first, zeros.substr(0, 1), true, false)},
      {"garbage", a + "junk", Trailing(first, "junk", false, false)},
      {"a cut member", a.substr(0, a.size() - 3), Damaged("unexpected end of file", first)},
      {"a cut header", a + b.substr(0, 5), Damaged("unexpected end of file", first)},
      {"a damaged CRC", Flipped(a, 8), Damaged("invalid compressed data--crc error", first)},
      {"a damaged length", Flipped(a, 2), Damaged("invalid compressed data--length error", first)},
      {"a header check", WithHeaderCheck(a, false) + WithHeaderCheck(b, false),
       Sound(first + second)},
      {"a wrong header check", a + WithHeaderCheck(b, true),
       Damaged(HeaderCheckMismatch(WithHeaderCheck(b, true)), first)},
      {"not gzip", "plain text", notGzip},
      {"nothing", "", Damaged("unexpected end of file", "")},
      {"a lone 0x1F alone", "\x1f", Damaged("unexpected end of file", "")},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(Scan(c.input, piece), c.want);
    }
  }
}

// `member` (a 10-byte header of zlib's) with the optional header fields: FEXTRA `extra`, FNAME,
// FCOMMENT, and FHCRC over all of them.
std::string WithFields(const std::string& member, const std::string& extra, const char* name,
                       const char* comment, bool check) {
  std::string header = member.substr(0, 10);
  std::string fields;
  if (!extra.empty()) {
    header[3] = static_cast<char>(header[3] | 0x04);
    fields += static_cast<char>(extra.size() & 0xFF);
    fields += static_cast<char>(extra.size() >> 8);
    fields += extra;
  }
  if (name != nullptr) {
    header[3] = static_cast<char>(header[3] | 0x08);
    fields += std::string(name) + '\0';
  }
  if (comment != nullptr) {
    header[3] = static_cast<char>(header[3] | 0x10);
    fields += std::string(comment) + '\0';
  }
  if (check) {
    header[3] = static_cast<char>(header[3] | 0x02);
    const std::uint32_t crc = Crc32(0, header + fields) & 0xFFFFU;
    fields += static_cast<char>(crc & 0xFF);
    fields += static_cast<char>(crc >> 8);
  }
  return header + fields + member.substr(10);
}

// A scan that steps over one byte too many, or too few, of a header field loses its place in
// every such file; fed whole, a byte at a time and split at every byte, the members still read.
TEST_F(MemberScannerTest, HeaderFieldsAreSteppedOverExactlyWhereverThePiecesSplit) {
  const std::string a = SampleText(700, 4);
  const std::string b = SampleText(300, 5);
  // bgzip's "BC" subfield: the member's size less one, in two bytes.
  const std::string bc = std::string("BC\x02\x00", 4) + std::string("\x1b\x00", 2);
  struct Case {
    const char* label;
    std::string input;
    std::string output;
    std::string name;  // the first member's, "" for none
  };
  const Case cases[] = {
      {"three members as bgzip writes them",
       WithFields(GzipBytes(a), bc, nullptr, nullptr, false) +
           WithFields(GzipBytes(b), bc, nullptr, nullptr, false) +
           WithFields(GzipBytes(""), bc, nullptr, nullptr, false),
       a + b, ""},
      {"every field at once",
       WithFields(GzipBytes(a),
                  std::string("XY\x03\x00"
                              "abc",
                              7),
                  "a.txt", "a comment", true) +
           WithFields(GzipBytes(b), std::string("\x00\x00\x00\x00", 4), "b", "", true),
       a + b, "a.txt"},
      {"an empty extra field", WithFields(GzipBytes(a), std::string(1, 'E'), "n", nullptr, false),
       a, "n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Scan(c.input, 0), Sound(c.output));
    EXPECT_EQ(Scan(c.input, 1), Sound(c.output));
    for (std::size_t split = 1; split < c.input.size(); ++split) {
      SCOPED_TRACE("split at " + std::to_string(split));
      kwzhost::MemberScanner scan(host());
      scan.KeepOutputFrom(0);
      scan.Feed(std::string_view(c.input).substr(0, split));
      scan.Feed(std::string_view(c.input).substr(split));
      scan.Finish();
      ASSERT_FALSE(scan.damage()) << *scan.damage();
      ASSERT_EQ(scan.TakeOutput(), c.output);
      ASSERT_EQ(scan.trailingBytes(), 0U);
      ASSERT_EQ(scan.firstName().value_or(""), c.name);
    }
  }
}

// What -l, -v and -N read from the headers and trailers.
TEST_F(MemberScannerTest, HeadersAndTrailersAreReportedAsGzipListsThem) {
  const std::string a = SampleText(2000, 6);
  const std::string b = SampleText(100, 7);
  std::string first = WithFields(GzipBytes(a), "", "first.txt", "c", false);
  std::string second = GzipBytes(b);
  first[4] = '\x07';   // a time stamp of 7 seconds
  second[4] = '\x00';  // none: the earlier one stands
  kwzhost::MemberScanner scan(host());
  scan.Feed(first + second);
  scan.Finish();
  EXPECT_EQ(scan.members(), 2U);
  EXPECT_EQ(scan.lastMemberOutput(), b.size());
  EXPECT_EQ(scan.lastMemberCrc(), Crc32(0, b));
  EXPECT_EQ(scan.firstHeaderBytes(), 10U + 10U + 2U);
  EXPECT_EQ(scan.firstName().value_or("none"), "first.txt");
  EXPECT_EQ(scan.lastTime(), 7U);
}

TEST_F(MemberScannerTest, OutputBeforeTheMarkIsDropped) {
  const std::string data = SampleText(5000, 3);
  kwzhost::MemberScanner scan(host());
  scan.KeepOutputFrom(4000);
  scan.Feed(GzipBytes(data));
  scan.Finish();
  EXPECT_EQ(scan.output(), data.size());
  EXPECT_EQ(scan.TakeOutput(), data.substr(4000));
}

}  // namespace
}  // namespace kwztest
