// Decompression and checksums run through libdeflate where it is faster, and every answer must
// still be zlib's: the streams where the two decoders part, the streams of every peer, the Adler-32
// starts that the two reduce differently and every length around the point where the checksums
// change hands. The same program runs against a copy of the plug-in held to libdeflate's vector
// code and to its generic code, the paths of processors without the plug-in's own wide loops.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/plugin/plugin_test.h"
#include "tests/support/zlib_rejects.h"

namespace kwztest {
namespace {

namespace fs = std::filesystem;
using refhost::MemoryBlockRef;
using refhost::ObjectRef;
using refhost::StringRef;

class ExactnessTest : public PluginTest {
 protected:
  // DecompressZLibKWZ's answer beside zlib's uncompress with the same capacity.
  void ExpectZlibsAnswer(const std::string& stream, std::int32_t size) {
    const StringRef result = host().CallGlobal<StringRef>("DecompressZLibKWZ", Str(stream), size);
    const std::optional<std::string> zlib =
        TryUncompress(stream, static_cast<std::size_t>(size) + 1024);
    if (!zlib || zlib->empty()) {
      EXPECT_TRUE(result.IsNil()) << "zlib gives no content";
    } else {
      ASSERT_FALSE(result.IsNil()) << "zlib gives " << zlib->size() << " bytes";
      EXPECT_EQ(result.Bytes(), *zlib);
    }
  }
};

TEST_F(ExactnessTest, StreamsOnlyLibdeflateAsReleasedDecodesGiveNil) {
  const std::string valid = ZlibCompress(SampleText(3000), 6);
  for (const RejectedStream& s : kZlibRejects) {
    SCOPED_TRACE(s.file);
    const std::string stream = ReadFile(TestData(std::string("zlib_rejects/") + s.file));
    for (const std::int32_t size : {0, 30000, 1 << 20}) {
      EXPECT_TRUE(host().CallGlobal<StringRef>("DecompressZLibKWZ", Str(stream), size).IsNil());
    }
    // The decompressor is kept between calls: a rejected stream leaves nothing behind.
    ExpectZlibsAnswer(valid, 3000);
  }
}

TEST_F(ExactnessTest, StreamsOfEveryPeerDecodeAsZlibDoes) {
  const std::string content = ReadFile(TestData("streams/content.bin"));
  const auto size = static_cast<std::int32_t>(content.size());
  for (const auto& entry : fs::directory_iterator(TestData("streams"))) {
    if (entry.path().extension() != ".zz") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string stream = ReadFile(entry.path());
    const Inflated inflated = ZlibInflate(stream);
    ASSERT_FALSE(inflated.content.empty());
    const auto length = static_cast<std::int32_t>(inflated.content.size());
    // Room to spare, exactly enough, one byte short; and the stream cut, and damaged.
    for (const std::int32_t s : {size, length - 1024, length - 1025}) ExpectZlibsAnswer(stream, s);
    ExpectZlibsAnswer(stream.substr(0, stream.size() - 1), length);
    std::string flipped = stream;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);
    ExpectZlibsAnswer(flipped, length);
  }
}

// A stream's last input bytes are decoded by libdeflate's careful loop, which copies matches a
// word at a time while a whole word fits before the room's end: streams of nothing but overlapping
// matches of 258 bytes (a few input bytes, all in that loop), whose content ends exactly at the
// room, one byte past it, and 1024 bytes short of it.
TEST_F(ExactnessTest, StreamsEndingInLongOverlappingMatchesFillTheirRoomExactly) {
  for (const std::size_t distance : {1u, 2u, 3u, 7u, 8u, 9u}) {
    for (const std::size_t matches : {1u, 2u, 5u, 64u, 255u}) {
      SCOPED_TRACE(testing::Message() << "distance " << distance << ", " << matches << " matches");
      const std::string content = Periodic(distance, distance + 258 * matches);
      const std::string stream = ZlibCompress(content, 9);
      ASSERT_LT(stream.size(), 64u + matches / 2);
      const auto size = static_cast<std::int32_t>(content.size());
      for (const std::int32_t s : {size - 1024, size - 1025, size}) ExpectZlibsAnswer(stream, s);
      EXPECT_EQ(host().CallGlobal<StringRef>("DecompressZLibKWZ", Str(stream), size - 1024).Bytes(),
                content);
      // Raw deflate has no checksum to catch a wrong copy, and its limit is its room.
      const std::string raw = stream.substr(2, stream.size() - 6);
      for (const std::int32_t limit : {size, size - 1, size + 1024}) {
        const StringRef got = host().CallGlobal<StringRef>("DecompressDeflateKWZ", Str(raw), limit);
        if (limit < size) {
          EXPECT_TRUE(got.IsNil()) << limit;
        } else {
          EXPECT_EQ(got.Bytes(), content) << limit;
        }
      }
    }
  }
}

// Lengths on both sides of where libdeflate takes over, the sizes of its inner loops, and
// starts of every kind: Adler-32 starts with a half at or above 65521, which zlib and libdeflate
// reduce differently over zero or one byte, and the largest valid ones.
constexpr std::size_t kLengths[] = {0,    1,    2,    3,     14,    15,    16,    17,        31,
                                    32,   33,   63,   64,    65,    79,    80,    81,        255,
                                    256,  257,  319,  511,   512,   513,   767,   1024,      4095,
                                    4096, 5552, 5553, 65535, 65536, 65600, 65663, 131072 + 7};
constexpr std::uint32_t kEdgeStarts[] = {0u,          1u,          0xFFF0FFF0u, 0xFFF1FFF1u,
                                         0xFFF10000u, 0x0000FFF1u, 0xFFFFFFFFu, 0xFFFF0001u,
                                         0x0001FFFFu, 0x80000000u, 0x12345678u};

TEST_F(ExactnessTest, EveryChecksumMemberIsZlibsAtEveryLengthAndStart) {
  const std::string data = RandomBytes(131072 + 16, 3);
  const MemoryBlockRef block = host().MemoryBlock(data);
  ObjectRef object = host().NewObject(kGzipFile);
  for (const std::size_t length : kLengths) {
    for (const std::int32_t offset : {0, 3}) {
      const std::string bytes = data.substr(static_cast<std::size_t>(offset), length);
      const StringRef text = Str(bytes);
      const auto n = static_cast<std::int32_t>(length);
      for (const std::uint32_t start : kEdgeStarts) {
        SCOPED_TRACE(testing::Message() << length << "@" << offset << " from " << start);
        const std::uint32_t crc = Crc32(start, bytes);
        const std::uint32_t adler = Adler32(start, bytes);
        EXPECT_EQ(host().CallGlobal<std::uint32_t>("CRC32StringKWZ", start, text), crc);
        EXPECT_EQ(host().CallGlobal<std::uint32_t>("CRC32MemoryKWZ", start, block, offset, n), crc);
        EXPECT_EQ(object.Call<std::uint32_t>("CRC32", start, text), crc);
        EXPECT_EQ(object.Call<std::uint32_t>("Adler32", start, text), adler);
        EXPECT_EQ(host().CallGlobal<std::uint32_t>("Adler32MemoryKWZ", start, block, offset, n),
                  adler);
        EXPECT_EQ(host().CallGlobal<std::uint32_t>("Adler32StringKWZ", start, text), adler);
      }
    }
  }
}

// The wide loops' tails: every length up to several rounds of the CRC-32's four vectors, each at
// another distance from an aligned address, so that every count of whole vectors, every tail and
// every alignment is met.
TEST_F(ExactnessTest, ChecksumsAreZlibsForEveryTailAndAlignment) {
  const std::string data = RandomBytes(1200 + 64, 5);
  const MemoryBlockRef block = host().MemoryBlock(data);
  for (std::size_t length = 0; length <= 1200; ++length) {
    const auto offset = static_cast<std::int32_t>(length % 61);
    const std::string bytes = data.substr(static_cast<std::size_t>(offset), length);
    const auto n = static_cast<std::int32_t>(length);
    const std::uint32_t start = 0x9E3779B9u * static_cast<std::uint32_t>(length + 1);
    SCOPED_TRACE(testing::Message() << length << "@" << offset << " from " << start);
    EXPECT_EQ(host().CallGlobal<std::uint32_t>("CRC32MemoryKWZ", start, block, offset, n),
              Crc32(start, bytes));
    EXPECT_EQ(host().CallGlobal<std::uint32_t>("Adler32MemoryKWZ", start, block, offset, n),
              Adler32(start, bytes));
  }
}

// The largest sums: bytes of 255 from the largest starts, over lengths around the Adler-32's
// reduction points (zlib's every 5552 bytes, the wide loop's every 64 KiB), where a sum kept too
// narrow would overflow, and over 17 MiB, where the wide loop's 32-bit weighted sums would
// overflow if it reduced less often.
TEST_F(ExactnessTest, Adler32IsZlibsForTheLargestSums) {
  const std::string ones((17 << 20) + 1, '\xFF');
  for (const std::size_t length :
       {std::size_t{5552}, std::size_t{5553}, std::size_t{65536}, std::size_t{65536 + 63},
        std::size_t{65536 + 64}, std::size_t{2 * 65536 + 1}, std::size_t{3 * 65536 + 64},
        ones.size()}) {
    const std::string bytes = ones.substr(0, length);
    const StringRef text = Str(bytes);
    for (const std::uint32_t start : {0xFFFFFFFFu, 0xFFF0FFF0u, 0xFFF1FFF1u, 1u}) {
      SCOPED_TRACE(testing::Message() << length << " from " << start);
      EXPECT_EQ(host().CallGlobal<std::uint32_t>("Adler32StringKWZ", start, text),
                Adler32(start, bytes));
    }
  }
}

}  // namespace
}  // namespace kwztest
