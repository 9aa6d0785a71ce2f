#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "functions/compression_methods.h"
#include "plugin/registration.h"

namespace kwz {
namespace {

// compress2 needs zlib's bound to be sure of room, whatever the data.
TEST(CapacityTest, CompressCapacityIsAtLeastZlibsBoundFromEightBytesOn) {
  const std::intptr_t largest = std::numeric_limits<std::int32_t>::max();
  for (const std::intptr_t n :
       {std::intptr_t{8}, std::intptr_t{9}, std::intptr_t{1000}, std::intptr_t{16383},
        std::intptr_t{16384}, std::intptr_t{65536}, std::intptr_t{1} << 20, std::intptr_t{1} << 25,
        largest - 1, largest}) {
    SCOPED_TRACE(n);
    const std::size_t capacity = CompressCapacity(n);
    EXPECT_GE(capacity, compressBound(static_cast<uLong>(n)));
    // The largest host string still has a capacity that zlib's 32-bit lengths can carry.
    EXPECT_LE(capacity, std::size_t{0xFFFFFFFFu});
  }
  EXPECT_EQ(CompressCapacity(-1), 0u);
}

// Below eight bytes the capacity is a byte short of zlib's bound, which keeps a byte more than
// the largest such stream (a stored block) needs: every level still fits bytes that do not
// compress.
TEST(CapacityTest, CompressCapacityHoldsTheLargestShortStream) {
  const unsigned char incompressible[] = {0xFF, 0x00, 0xA7, 0x3C, 0x91, 0x5E, 0xD2};
  for (std::intptr_t n = 0; n < 8; ++n) {
    for (int level = 0; level <= 9; ++level) {
      SCOPED_TRACE(::testing::Message() << n << " bytes, level " << level);
      std::vector<Bytef> out(CompressCapacity(n));
      uLongf length = static_cast<uLongf>(out.size());
      EXPECT_EQ(compress2(out.data(), &length, incompressible, static_cast<uLong>(n), level), Z_OK);
    }
  }
}

TEST(CapacityTest, DecompressCapacityAddsSlackWithoutOverflow) {
  EXPECT_EQ(DecompressCapacity(0), 1024u);
  EXPECT_EQ(DecompressCapacity(-1023), 1u);
  EXPECT_EQ(DecompressCapacity(-1024), 0u);
  EXPECT_EQ(DecompressCapacity(std::numeric_limits<std::int32_t>::min()), 0u);
  EXPECT_EQ(DecompressCapacity(std::numeric_limits<std::int32_t>::max()),
            std::size_t{2147483647u} + 1024u);
}

TEST(CompactCopyTest, KeepsFunctionReservedAndDeclarationInOrder) {
  const char* texts[] = {"A", "B as integer", "C(x as string)"};
  MethodDefinition full[3] = {};
  for (HostWord i = 0; i < 3; ++i) full[i] = {100 + i, 0, texts[i], kMethodFlags};
  CompactMethodDefinition* compact = CompactCopy(full, 3);
  ASSERT_NE(compact, nullptr);
  for (HostWord i = 0; i < 3; ++i) {
    EXPECT_EQ(compact[i].function, 100 + i);
    EXPECT_EQ(compact[i].reserved, 0u);
    EXPECT_EQ(compact[i].declaration, texts[i]);
  }
  std::free(compact);
}

}  // namespace
}  // namespace kwz
