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
gzFile_s gFiles[kGzipFileCapacity] = {};

TEST(GzipHandlesTest, IdsNeverRunOutWhileTheTableIsAlmostFull) {
  std::vector<std::int32_t> held;
  for (std::size_t i = 0; i + 1 < kGzipFileCapacity; ++i) {
    const std::int32_t id = ReserveGzipFile();
    ASSERT_GT(id, 0);
    BindGzipFile(id, &gFiles[i], false);
    held.push_back(id);
  }
  gzFile_s& cycled = gFiles[kGzipFileCapacity - 1];
  // Each turn is a failed open and a file opened and closed in the one free slot: more turns than
  // 31-bit ids spread over the slots, so ids spent for good would run out long before the end.
  constexpr std::int64_t kTurns = (std::int64_t{1} << 31) / kGzipFileCapacity / 2 + 1000;
  std::int32_t previous = 0;
  for (std::int64_t turn = 0; turn < kTurns; ++turn) {
    const std::int32_t failed = ReserveGzipFile();
    ReleaseGzipFile(failed);
    const std::int32_t id = ReserveGzipFile();
    if (failed <= 0 || id <= 0) {
      FAIL() << "no id at turn " << turn;
    }
    BindGzipFile(id, &cycled, false);
    if (id == previous || FindGzipFile(previous) != nullptr) {
      FAIL() << "id " << id << " at turn " << turn << " after " << previous;
    }
    if (TakeGzipFile(id) != &cycled || FindGzipFile(id) != nullptr) {
      FAIL() << "turn " << turn;
    }
    previous = id;
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(FindGzipFile(held[i]), &gFiles[i]) << "a held file was lost";
    EXPECT_EQ(TakeGzipFile(held[i]), &gFiles[i]);
  }
}

TEST(GzipHandlesTest, StaleReservedAndInventedIdsFindNothing) {
  const std::int32_t first = ReserveGzipFile();
  BindGzipFile(first, &gFiles[0], true);
  EXPECT_TRUE(IsTransparentGzipFile(first));
  EXPECT_EQ(TakeGzipFile(first), &gFiles[0]);
  // Every slot used once more: the first id's slot now holds a later file, and no slot has yet
  // seen its thousandth.
  std::vector<std::int32_t> open;
  for (std::size_t i = 0; i < kGzipFileCapacity; ++i) {
    open.push_back(ReserveGzipFile());
    ASSERT_GT(open.back(), 0);
    BindGzipFile(open.back(), &gFiles[i], false);
  }
  EXPECT_EQ(ReserveGzipFile(), 0) << "the table is full";
  for (const std::int32_t id :
       {first, 0, -1, first + (1000 << 8), std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(FindGzipFile(id), nullptr);
    EXPECT_EQ(TakeGzipFile(id), nullptr);
    EXPECT_FALSE(IsTransparentGzipFile(id));
  }
  ASSERT_NE(TakeGzipFile(open[7]), nullptr);
  const std::int32_t reserved = ReserveGzipFile();
  ASSERT_GT(reserved, 0);
  EXPECT_EQ(FindGzipFile(reserved), nullptr) << "reserved, not open";
  ReleaseGzipFile(reserved);
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (i != 7) {
      EXPECT_EQ(TakeGzipFile(open[i]), &gFiles[i]);
    }
  }
}

}  // namespace
}  // namespace kwz
