#include <cstdint>
#include <string>

#include "tests/plugin/plugin_test.h"

namespace kwztest {
namespace {

using refhost::MemoryBlockRef;
using refhost::StringRef;

class ChecksumTest : public PluginTest {
 protected:
  std::uint32_t String(const char* method, std::uint32_t start, const StringRef& data) {
    return host().CallGlobal<std::uint32_t>(method, start, data);
  }
  std::uint32_t Memory(const char* method, std::uint32_t start, const MemoryBlockRef& block,
                       std::int32_t offset, std::int32_t length) {
    return host().CallGlobal<std::uint32_t>(method, start, block, offset, length);
  }
};

struct ChecksumCase {
  const char* method;
  const char* text;
  std::uint32_t start, expected;
};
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

TEST_F(ChecksumTest, NilInputStartsANewChecksumWhateverTheStart) {
  const MemoryBlockRef withoutPointer = host().MemoryBlockWithoutPointer();
  for (std::uint32_t start : {0u, 1u, 12345u, 0xFFFFFFFFu, 0x80000000u}) {
    SCOPED_TRACE(start);
    EXPECT_EQ(String("CRC32StringKWZ", start, StringRef()), 0u);
    EXPECT_EQ(String("Adler32StringKWZ", start, StringRef()), 1u);
    EXPECT_EQ(Memory("CRC32MemoryKWZ", start, MemoryBlockRef(), 5, 10), 0u);
    EXPECT_EQ(Memory("Adler32MemoryKWZ", start, MemoryBlockRef(), -5, -10), 1u);
    // A block whose host gives no address counts as no block.
    EXPECT_EQ(Memory("CRC32MemoryKWZ", start, withoutPointer, 0, 10), 0u);
    EXPECT_EQ(Memory("Adler32MemoryKWZ", start, withoutPointer, 0, 10), 1u);
  }
}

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
    const auto first = static_cast<std::int32_t>(String(method, initial, Str(a)));
    const std::uint32_t chained = host().CallGlobal<std::uint32_t>(method, first, Str(b));
    EXPECT_EQ(chained, String(method, initial, Str(a + b)));
  }
  EXPECT_LT(static_cast<std::int32_t>(String("CRC32StringKWZ", 0, Str(a))), 0);
}

TEST_F(ChecksumTest, LargeInputsMatchZlib) {
  const std::string data = RandomBytes(1 << 20, 11);
  EXPECT_EQ(String("CRC32StringKWZ", 0, Str(data)), Crc32(0, data));
  EXPECT_EQ(String("Adler32StringKWZ", 1, Str(data)), Adler32(1, data));
}

TEST_F(ChecksumTest, MemoryRangeMatchesTheStringOfTheSameBytes) {
  const std::string data = RandomBytes(4096, 5);
  const MemoryBlockRef block = host().MemoryBlock(data);
  struct Range {
    std::int32_t offset, length;
  };
  for (const Range r : {Range{0, 4096}, Range{1, 100}, Range{4000, 96}, Range{4095, 1}}) {
    SCOPED_TRACE(testing::Message() << r.offset << "+" << r.length);
    const std::string piece =
        data.substr(static_cast<std::size_t>(r.offset), static_cast<std::size_t>(r.length));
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
  struct Range {
    std::int32_t offset, length;
  };
  for (const Range r : {Range{0, 0}, Range{10, 0}, Range{-1, 10}, Range{0, -1},
                        Range{INT32_MIN, INT32_MIN}, Range{-2147483647, 5}}) {
    SCOPED_TRACE(testing::Message() << r.offset << "+" << r.length);
    EXPECT_EQ(Memory("CRC32MemoryKWZ", 0x89ABCDEFu, block, r.offset, r.length), 0x89ABCDEFu);
    EXPECT_EQ(Memory("Adler32MemoryKWZ", 0x00050006u, block, r.offset, r.length), 0x00050006u);
    EXPECT_EQ(Memory("Adler32MemoryKWZ", 0xFFFFFFFFu, block, r.offset, r.length),
              Adler32(0xFFFFFFFFu, ""));
  }
}

}  // namespace
}  // namespace kwztest
