// The open-file table behind GZipFileKWZ's Handle, called directly: a program that keeps most of
// the table busy and opens and closes the rest for the life of the process never runs out of ids,
// and no stale or invented id finds a file.
#include "classes/gzip_handles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace kwz {
namespace {

// The table only keeps and returns the gzip layer's handles; these stand in for them.
gzFile_s gFiles[kGZipFileCapacity] = {};

TEST(GZipHandlesTest, IdsNeverRunOutWhileTheTableIsAlmostFull) {
  std::vector<std::int32_t> held;
  for (std::size_t i = 0; i + 1 < kGZipFileCapacity; ++i) {
    const std::int32_t id = ReserveGZipFile();
    ASSERT_GT(id, 0);
    BindGZipFile(id, &gFiles[i], false);
    held.push_back(id);
  }
  gzFile_s& cycled = gFiles[kGZipFileCapacity - 1];
  // Each turn is a failed open and a file opened and closed in the one free slot: more turns than
  // 31-bit ids spread over the slots, so ids spent for good would run out long before the end.
  constexpr std::int64_t kTurns = (std::int64_t{1} << 31) / kGZipFileCapacity / 2 + 1000;
  std::int32_t previous = 0;
  for (std::int64_t turn = 0; turn < kTurns; ++turn) {
    const std::int32_t failed = ReserveGZipFile();
    ReleaseGZipFile(failed);
    const std::int32_t id = ReserveGZipFile();
    if (failed <= 0 || id <= 0) {
      FAIL() << "no id at turn " << turn;
    }
    BindGZipFile(id, &cycled, false);
    if (id == previous || FindGZipFile(previous) != nullptr) {
      FAIL() << "id " << id << " at turn " << turn << " after " << previous;
    }
    if (TakeGZipFile(id) != &cycled || FindGZipFile(id) != nullptr) {
      FAIL() << "turn " << turn;
    }
    previous = id;
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(FindGZipFile(held[i]), &gFiles[i]) << "a held file was lost";
    EXPECT_EQ(TakeGZipFile(held[i]), &gFiles[i]);
  }
}

TEST(GZipHandlesTest, StaleReservedAndInventedIdsFindNothing) {
  const std::int32_t first = ReserveGZipFile();
  BindGZipFile(first, &gFiles[0], true);
  EXPECT_TRUE(IsTransparentGZipFile(first));
  EXPECT_EQ(TakeGZipFile(first), &gFiles[0]);
  // Every slot used once more: the first id's slot now holds a later file, and no slot has yet
  // seen its thousandth.
  std::vector<std::int32_t> open;
  for (std::size_t i = 0; i < kGZipFileCapacity; ++i) {
    open.push_back(ReserveGZipFile());
    ASSERT_GT(open.back(), 0);
    BindGZipFile(open.back(), &gFiles[i], false);
  }
  EXPECT_EQ(ReserveGZipFile(), 0) << "the table is full";
  for (const std::int32_t id :
       {first, 0, -1, first + (1000 << 8), std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(FindGZipFile(id), nullptr);
    EXPECT_EQ(TakeGZipFile(id), nullptr);
    EXPECT_FALSE(IsTransparentGZipFile(id));
  }
  ASSERT_NE(TakeGZipFile(open[7]), nullptr);
  const std::int32_t reserved = ReserveGZipFile();
  ASSERT_GT(reserved, 0);
  EXPECT_EQ(FindGZipFile(reserved), nullptr) << "reserved, not open";
  ReleaseGZipFile(reserved);
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (i != 7) {
      EXPECT_EQ(TakeGZipFile(open[i]), &gFiles[i]);
    }
  }
}

}  // namespace
}  // namespace kwz
