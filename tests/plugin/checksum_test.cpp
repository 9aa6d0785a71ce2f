// The checksum functions, and the members every class shares (CRC32, Adler32, Version), which
// ignore the object they are called on.
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "tests/plugin/plugin_test.h"

namespace kwztest {
namespace {

using refhost::MemoryBlockRef;
using refhost::ObjectRef;
using refhost::StringRef;

// Both helpers take the function's name at run time, so one test body can run over CRC-32 and
// Adler-32 alike. Results are read as unsigned, so a value with its top bit set compares directly
// with the expected constants.
class ChecksumTest : public PluginTest {
 protected:
  std::uint32_t String(const char* method, std::uint32_t start, const StringRef& data) {
    return host().CallGlobal<std::uint32_t>(method, start, data);
  }
  // Offset and length are signed and go to the plug-in unchecked, which lets the tests hand over
  // negative ranges.
  std::uint32_t Memory(const char* method, std::uint32_t start, const MemoryBlockRef& block,
                       std::int32_t offset, std::int32_t length) {
    return host().CallGlobal<std::uint32_t>(method, start, block, offset, length);
  }
};

struct Range {
  std::int32_t offset, length;
};

// The start belongs to the algorithm: a fresh CRC-32 begins at 0 and a fresh Adler-32 at 1.
struct ChecksumCase {
  const char* method;
  const char* text;
  std::uint32_t start, expected;
};
// The last row by hand: the nine character codes add up to 477, and the start of 1 makes 478,
// 0x01DE, the low half. The running sums after each byte add up to 2334, 0x091E, the high half.
constexpr ChecksumCase kCheckValues[] = {
    {"CRC32StringKWZ", "123456789", 0, 0xCBF43926u},
    {"CRC32StringKWZ", "The quick brown fox jumps over the lazy dog", 0, 0x414FA339u},
    {"Adler32StringKWZ", "Wikipedia", 1, 0x11E60398u},
    {"Adler32StringKWZ", "123456789", 1, 0x091E01DEu},
};

TEST_F(ChecksumTest, StringChecksumsMatchStandardCheckValues) {
  for (const ChecksumCase& c : kCheckValues) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(String(c.method, c.start, Str(c.text)), c.expected);
  }
}

// Starts of every kind: the initial values, the integer edges, values with the top bit set.
constexpr std::uint32_t kStarts[] = {0u,          1u,          10u,         12345u,     0x7FFFFFFFu,
                                     0x80000000u, 0xFFFFFBFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};

// Nil is not the empty string here. From a start of 12345 nil gives 0 or 1, a fresh checksum,
// while an empty string would hand 12345 back.
TEST_F(ChecksumTest, NilInputStartsANewChecksumWhateverTheStart) {
  const MemoryBlockRef withoutPointer = host().MemoryBlockWithoutPointer();
  // No block is no bytes, whatever range comes with it.
  std::vector<Range> ranges = {{5, 10}, {-5, -10}, {0, 4}, {0, 10}};
  // Each edge serves as offset and length at once, so the pairs include ones whose sum does not
  // fit in 32 bits.
  for (const std::int32_t edge : kIntegerEdges) ranges.push_back({edge, edge});
  for (const std::uint32_t start : kStarts) {
    SCOPED_TRACE(start);
    EXPECT_EQ(String("CRC32StringKWZ", start, StringRef()), 0u);
    EXPECT_EQ(String("Adler32StringKWZ", start, StringRef()), 1u);
    for (const Range& r : ranges) {
      SCOPED_TRACE(testing::Message() << r.offset << "+" << r.length);
      EXPECT_EQ(Memory("CRC32MemoryKWZ", start, MemoryBlockRef(), r.offset, r.length), 0u);
      EXPECT_EQ(Memory("Adler32MemoryKWZ", start, MemoryBlockRef(), r.offset, r.length), 1u);
      // A block whose host gives no address counts as no block.
      EXPECT_EQ(Memory("CRC32MemoryKWZ", start, withoutPointer, r.offset, r.length), 0u);
      EXPECT_EQ(Memory("Adler32MemoryKWZ", start, withoutPointer, r.offset, r.length), 1u);
    }
  }
}

// Both halves of 0x00120034 are below 65521, so Adler-32's reduction leaves the start as it is and
// an exact comparison holds.
TEST_F(ChecksumTest, EmptyStringContinuesFromTheStart) {
  EXPECT_EQ(String("CRC32StringKWZ", 0xDEADBEEFu, Str("")), 0xDEADBEEFu);
  EXPECT_EQ(String("Adler32StringKWZ", 0x00120034u, Str("")), 0x00120034u);
}

// A checksum with its top bit set reaches BASIC as a negative integer; handed back as the start
// it must go on as the same 32 bits.
TEST_F(ChecksumTest, RunningChecksumsChainThroughNegativeValues) {
  const std::string a = "123456789";  // its CRC-32 has the top bit set
  const std::string b = RandomBytes(3000, 3);
  for (const char* method : {"CRC32StringKWZ", "Adler32StringKWZ"}) {
    SCOPED_TRACE(method);
    const std::uint32_t initial = std::string(method) == "CRC32StringKWZ" ? 0u : 1u;
    // The cast makes the next call pass a signed argument, as BASIC would: 0xCBF43926 becomes
    // -873187034.
    const auto first = static_cast<std::int32_t>(String(method, initial, Str(a)));
    const std::uint32_t chained = host().CallGlobal<std::uint32_t>(method, first, Str(b));
    // Checksumming b from the result for a must equal one pass over a and b joined, which fails if
    // the sign is lost or widened on the way.
    EXPECT_EQ(chained, String(method, initial, Str(a + b)));
  }
  // This guards the test itself: were the first CRC not negative, the loop above would prove
  // nothing about the top bit.
  EXPECT_LT(static_cast<std::int32_t>(String("CRC32StringKWZ", 0, Str(a))), 0);
}

TEST_F(ChecksumTest, LargeInputsMatchZlib) {
  // One mebibyte crosses zlib's Adler-32 reduction point of 5552 bytes 188 times, which the short
  // check values never reach.
  const std::string data = RandomBytes(1 << 20, 11);
  EXPECT_EQ(String("CRC32StringKWZ", 0, Str(data)), Crc32(0, data));
  EXPECT_EQ(String("Adler32StringKWZ", 1, Str(data)), Adler32(1, data));
}

TEST_F(ChecksumTest, MemoryRangeMatchesTheStringOfTheSameBytes) {
  const std::string data = RandomBytes(4096, 5);
  const MemoryBlockRef block = host().MemoryBlock(data);
  // The whole block, a piece from an odd offset, a piece ending exactly at the end (4000 + 96 =
  // 4096) and the last byte alone. None reaches past the block, since the plug-in cannot know its
  // size.
  for (const Range r : {Range{0, 4096}, Range{1, 100}, Range{4000, 96}, Range{4095, 1}}) {
    SCOPED_TRACE(testing::Message() << r.offset << "+" << r.length);
    const std::string piece =
        data.substr(static_cast<std::size_t>(r.offset), static_cast<std::size_t>(r.length));
    // The start of 7 is no initial value, so a member that dropped the start would be noticed.
    EXPECT_EQ(Memory("CRC32MemoryKWZ", 7, block, r.offset, r.length),
              String("CRC32StringKWZ", 7, Str(piece)));
    EXPECT_EQ(Memory("Adler32MemoryKWZ", 1, block, r.offset, r.length),
              String("Adler32StringKWZ", 1, Str(piece)));
  }
}

// A range that is plainly outside the block is read as no bytes, so the start comes back (an
// Adler-32 start with each half reduced, as zlib does over zero bytes).
TEST_F(ChecksumTest, EmptyOrNegativeMemoryRangeGivesTheStart) {
  const MemoryBlockRef block = host().MemoryBlock(RandomBytes(64));
  // A negative offset voids the whole range even where part of it would lie inside: -1 with length
  // 10 does not read bytes 0 to 8. For the pair of kIntMin the sum wraps to 0 in 32 bits, so it
  // cannot serve as the test for a bad range.
  const Range kRanges[] = {
      {0, 0},   {10, 0},      {64, 0},      {-1, 10},           {-1, 4},          {0, -1}, {2, -1},
      {-5, -5}, {kIntMin, 4}, {0, kIntMin}, {kIntMin, kIntMin}, {-2147483647, 5},
  };
  for (const std::uint32_t start :
       {0u, 1u, 0x00050006u, 0x7FFFFFFFu, 0x80000000u, 0x89ABCDEFu, 0xFFFFFFFFu}) {
    for (const Range r : kRanges) {
      SCOPED_TRACE(testing::Message() << start << " " << r.offset << "+" << r.length);
      EXPECT_EQ(Memory("CRC32MemoryKWZ", start, block, r.offset, r.length), start);
      // For 0xFFFFFFFF each half is 65535, and 65535 - 65521 = 14, so the answer is 0x000E000E and
      // not the start.
      EXPECT_EQ(Memory("Adler32MemoryKWZ", start, block, r.offset, r.length), Adler32(start, ""));
    }
  }
  EXPECT_EQ(Adler32(0x00050006u, ""), 0x00050006u) << "a valid Adler-32 value comes back as it is";
}

// Every checksum member over bytes that end right before, or begin right after, a page no one may
// read: lengths about each point where another loop takes over (16, 64 and 80 bytes, 1 KiB, 64
// KiB), each lengthened by 0 to 63 bytes so that the far end meets every position in a 64-byte
// line. A byte read outside the input faults in every build, where a heap block's neighbour would
// not.
TEST_F(ChecksumTest, ChecksumsReadNoByteOutsideTheirInput) {
  constexpr std::size_t kBaseLengths[] = {0,  1,  2,  15,   16,   17,   63,    64,    65,
                                          79, 80, 81, 1023, 1024, 1025, 65535, 65536, 65537};
  ObjectRef object = host().NewObject(kCompressor);
  for (const refhost::Guard guard : {refhost::Guard::kAfter, refhost::Guard::kBefore}) {
    for (const std::size_t base : kBaseLengths) {
      for (std::size_t extra = 0; extra < 64; ++extra) {
        const std::size_t length = base + extra;
        SCOPED_TRACE(testing::Message() << (guard == refhost::Guard::kAfter ? "ends" : "begins")
                                        << " at the guard, " << length << " bytes");
        const std::string data = RandomBytes(length, static_cast<std::uint32_t>(length));
        const std::uint32_t crc = Crc32(0x5A5A5A5Au, data), adler = Adler32(1, data);
        const MemoryBlockRef block = host().GuardedMemoryBlock(data, guard);
        const auto size = static_cast<std::int32_t>(length);
        EXPECT_EQ(Memory("CRC32MemoryKWZ", 0x5A5A5A5Au, block, 0, size), crc);
        EXPECT_EQ(Memory("Adler32MemoryKWZ", 1, block, 0, size), adler);
        const StringRef text = host().GuardedString(data, guard);
        EXPECT_EQ(String("CRC32StringKWZ", 0x5A5A5A5Au, text), crc);
        EXPECT_EQ(String("Adler32StringKWZ", 1, text), adler);
        EXPECT_EQ(object.Call<std::uint32_t>("CRC32", 0x5A5A5A5Au, text), crc);
        EXPECT_EQ(object.Call<std::uint32_t>("Adler32", 1u, text), adler);
      }
    }
  }
}

// The members every class has, which ignore the object.
class SharedMemberTest : public ChecksumTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SharedMemberTest, VersionIsZlibsTextTaggedAscii) {
  ObjectRef object = host().NewObject(GetParam());
  const StringRef version = object.Get<StringRef>("Version");
  ASSERT_FALSE(version.IsNil());
  // Building the plug-in with another zlib means changing this text, and the same text in
  // foreign_zlib_test.cpp.
  EXPECT_EQ(version.Bytes(), "1.3.1") << "the zlib inside the plug-in, whatever the program's";
  EXPECT_EQ(version.Encoding(), kwz::kEncodingASCII);
}

// Here nil continues from the start, unlike the global functions, where nil begins a new checksum.
// The two rules must not be merged.
TEST_P(SharedMemberTest, ChecksumsTakeNilDataAsNoBytes) {
  ObjectRef object = host().NewObject(GetParam());
  std::vector<std::uint32_t> starts(std::begin(kStarts), std::end(kStarts));
  // Valid Adler-32 values of every shape, both halves below 65521, and a CRC-32 check value.
  starts.insert(starts.end(), {0x00120034u, 0x12345678u, 0xCBF43926u, 0xFFF0FFF0u});
  for (const std::uint32_t start : starts) {
    SCOPED_TRACE(start);
    EXPECT_EQ(object.Call<std::uint32_t>("CRC32", start, StringRef()), start);
    EXPECT_EQ(object.Call<std::uint32_t>("Adler32", start, StringRef()), Adler32(start, ""));
    EXPECT_EQ(object.Call<std::uint32_t>("CRC32", start, Str("abc")), Crc32(start, "abc"));
  }
  // Lasterror is read after all the calls above, so a single one that touched the object's state
  // would show.
  if (std::string(GetParam()) == kGzipFile) {
    EXPECT_EQ(object.Get<std::int32_t>("Lasterror"), 0) << "the members ignore the object";
  }
}

TEST_P(SharedMemberTest, ChecksumsChainLikeTheGlobalFunctions) {
  ObjectRef object = host().NewObject(GetParam());
  const std::string a = "123456789";
  const std::string b = RandomBytes(5000, 9);
  EXPECT_EQ(object.Call<std::uint32_t>("CRC32", 0u, Str(a)), 0xCBF43926u);
  EXPECT_EQ(object.Call<std::uint32_t>("Adler32", 1u, Str(a)), 0x091E01DEu);
  for (const char* method : {"CRC32", "Adler32"}) {
    SCOPED_TRACE(method);
    const bool crc = std::string(method) == "CRC32";
    const std::uint32_t initial = crc ? 0u : 1u;
    // Read as signed on purpose, so that the CRC-32 goes back in as a negative start.
    const auto first = object.Call<std::int32_t>(method, initial, Str(a));
    const auto chained = object.Call<std::uint32_t>(method, first, Str(b));
    EXPECT_EQ(chained, object.Call<std::uint32_t>(method, initial, Str(a + b)));
    EXPECT_EQ(chained, String(crc ? "CRC32StringKWZ" : "Adler32StringKWZ", initial, Str(a + b)));
    // A finished Adler-32 has both halves below 65521, so even that one comes back unreduced when
    // nil follows.
    EXPECT_EQ(object.Call<std::uint32_t>(method, chained, StringRef()), chained);
  }
}

// The class name becomes the test's suffix, so it must be unique and made of characters that
// googletest allows in names.
INSTANTIATE_TEST_SUITE_P(EveryClass, SharedMemberTest,
                         ::testing::Values(kCompressor, kDecompressor, kGzipFile),
                         [](const auto& param) { return std::string(param.param); });

}  // namespace
}  // namespace kwztest
