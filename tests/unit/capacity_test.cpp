#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "functions/global_methods.h"
#include "plugin/registration.h"

namespace kwz {
namespace {

TEST(CapacityTest, CompressCapacityIsAboveZlibsBoundForEveryLength) {
  for (std::intptr_t n : {0, 1, 7, 8, 1000, 65536, 1 << 20}) {
    EXPECT_EQ(CompressCapacity(n), static_cast<std::size_t>(n / 8 + n + 12));
  }
  EXPECT_EQ(CompressCapacity(-1), 0u);
  // The largest host string still has a capacity that fits a 32-bit length.
  EXPECT_EQ(CompressCapacity(std::numeric_limits<std::int32_t>::max()),
            std::size_t{268435455} + 2147483647u + 12u);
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
