// The open-file table behind GZipFileKWZ's Handle, called directly: a file is found only by its id
// together with the object that holds it, the table grows without a fixed limit, and the id
// counter wraps around without handing out an id in use.
#include "classes/gzip_handles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <vector>

namespace kwz {
namespace {

constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();

// The table only keeps and returns the gzip layer's handles and the objects' addresses; these
// stand in for them.
constexpr std::size_t kMany = 1000;
gzFile_s gFiles[kMany] = {};
int gOwners[kMany] = {};

std::int32_t Add(GZipFileTable& table, std::size_t i) {
  if (!MakeRoomForGZipFile(table)) return 0;
  return AddGZipFile(table, &gOwners[i], &gFiles[i], i % 2 == 0, i % 3 == 0);
}

// Closes what is left, which also gives back the table's memory.
void Empty(GZipFileTable& table) {
  for (std::size_t i = 0; i < kMany; ++i) TakeGZipFileOf(table, &gOwners[i]);
  EXPECT_EQ(table.count, 0u);
  EXPECT_EQ(table.entries, nullptr) << "an empty table holds no memory";
}

TEST(GZipHandlesTest, AFileIsFoundOnlyByItsIdTogetherWithItsObject) {
  GZipFileTable table = {};
  std::vector<std::int32_t> ids;
  for (std::size_t i = 0; i < kMany; ++i) {
    ids.push_back(Add(table, i));
    ASSERT_GT(ids.back(), 0) << "no fixed limit: " << i;
  }
  EXPECT_EQ(std::set<std::int32_t>(ids.begin(), ids.end()).size(), kMany);
  for (std::size_t i = 0; i < kMany; ++i) {
    const GZipFileEntry* entry = FindGZipFile(table, ids[i], &gOwners[i]);
    ASSERT_NE(entry, nullptr) << i;
    EXPECT_EQ(entry->file, &gFiles[i]);
    EXPECT_EQ(entry->writing, i % 2 == 0);
    EXPECT_EQ(entry->transparent, i % 3 == 0);
    // Another object's id, and this object's file under any other id, reach nothing.
    EXPECT_EQ(FindGZipFile(table, ids[(i + 1) % kMany], &gOwners[i]), nullptr);
    EXPECT_EQ(FindGZipFile(table, ids[i], &gOwners[(i + 1) % kMany]), nullptr);
  }
  for (const std::int32_t invented : {0, -1, kIntMin, kIntMax, ids.back() + 1}) {
    SCOPED_TRACE(invented);
    for (std::size_t i = 0; i < kMany; i += 97) {
      EXPECT_EQ(FindGZipFile(table, invented, &gOwners[i]), nullptr);
    }
  }

  // Taken by its object alone, whatever id the object shows now; its id is then stale.
  EXPECT_EQ(TakeGZipFileOf(table, &gOwners[500]), &gFiles[500]);
  EXPECT_EQ(TakeGZipFileOf(table, &gOwners[500]), nullptr) << "closed once";
  EXPECT_EQ(FindGZipFile(table, ids[500], &gOwners[500]), nullptr);
  const std::int32_t again = Add(table, 500);
  EXPECT_NE(again, ids[500]) << "a new file, a new id";
  EXPECT_EQ(FindGZipFile(table, ids[500], &gOwners[500]), nullptr) << "the stale id";
  EXPECT_EQ(FindGZipFile(table, again, &gOwners[500])->file, &gFiles[500]);
  for (std::size_t i = 0; i < kMany; ++i) {
    if (i == 500) continue;
    EXPECT_EQ(FindGZipFile(table, ids[i], &gOwners[i])->file, &gFiles[i]) << i;
  }
  Empty(table);
}

// An entry taken from a table filled to exactly its room, first, middle or last: the entries after
// it move up by one and no more (one more reads past the block, which the sanitizer build and
// valgrind report), and every other file is still found under its id.
TEST(GZipHandlesTest, TakingFromAnExactlyFullTableKeepsEveryOtherEntry) {
  for (const std::size_t size : {std::size_t{16}, std::size_t{32}}) {
    for (const std::size_t taken : {std::size_t{0}, size / 2, size - 1}) {
      SCOPED_TRACE(testing::Message() << size << " entries, taking " << taken);
      GZipFileTable table = {};
      std::vector<std::int32_t> ids;
      for (std::size_t i = 0; i < size; ++i) ids.push_back(Add(table, i));
      ASSERT_EQ(table.count, size);
      ASSERT_EQ(table.capacity, size) << "the table is exactly full";
      EXPECT_EQ(TakeGZipFileOf(table, &gOwners[taken]), &gFiles[taken]);
      EXPECT_EQ(table.count, size - 1);
      for (std::size_t i = 0; i < size; ++i) {
        const GZipFileEntry* entry = FindGZipFile(table, ids[i], &gOwners[i]);
        if (i == taken) {
          EXPECT_EQ(entry, nullptr);
        } else {
          ASSERT_NE(entry, nullptr) << i;
          EXPECT_EQ(entry->file, &gFiles[i]) << i;
          EXPECT_EQ(entry->writing, i % 2 == 0) << i;
          EXPECT_EQ(entry->transparent, i % 3 == 0) << i;
        }
      }
      Empty(table);
    }
  }
}

// Opens on several threads reserve their room before the gzip layer opens the file, and enter it
// after: room reserved for one is not another's, the last close while an open is under way keeps
// the block, and a failed open gives its room back.
TEST(GZipHandlesTest, ReservedRoomOutlastsTheOpensAndClosesAroundIt) {
  GZipFileTable table = {};
  for (std::size_t i = 0; i < 15; ++i) ASSERT_GT(Add(table, i), 0) << i;
  ASSERT_EQ(table.capacity, 16u);
  // Two opens under way at once for the one free place: the second grows the table.
  ASSERT_TRUE(MakeRoomForGZipFile(table));
  ASSERT_TRUE(MakeRoomForGZipFile(table));
  EXPECT_EQ(table.capacity, 32u);
  EXPECT_GT(AddGZipFile(table, &gOwners[15], &gFiles[15], false, false), 0);
  EXPECT_GT(AddGZipFile(table, &gOwners[16], &gFiles[16], false, false), 0);
  EXPECT_EQ(AddGZipFile(table, &gOwners[17], &gFiles[17], false, false), 0) << "no room reserved";
  Empty(table);

  // The last file closes while another object's open is under way.
  ASSERT_GT(Add(table, 0), 0);
  ASSERT_TRUE(MakeRoomForGZipFile(table));
  EXPECT_EQ(TakeGZipFileOf(table, &gOwners[0]), &gFiles[0]);
  ASSERT_NE(table.entries, nullptr) << "the block outlives its last entry while room is promised";
  const std::int32_t id = AddGZipFile(table, &gOwners[1], &gFiles[1], false, false);
  ASSERT_GT(id, 0);
  EXPECT_EQ(FindGZipFile(table, id, &gOwners[1])->file, &gFiles[1]);
  Empty(table);

  // An open that fails gives back its room, and with it the block of an empty table.
  ASSERT_TRUE(MakeRoomForGZipFile(table));
  ReleaseGZipFileRoom(table);
  EXPECT_EQ(table.reserved, 0u);
  EXPECT_EQ(table.entries, nullptr);
}

// After 2^31-1 opens the counter starts at 1 again; ids still held are skipped, and every entry
// is still found among those that came before and after the turn.
TEST(GZipHandlesTest, IdsWrapAroundPastTheIdsInUse) {
  GZipFileTable table = {};
  table.lastId = kIntMax - 2;
  const std::int32_t beforeTurn = Add(table, 0);
  const std::int32_t last = Add(table, 1);
  EXPECT_EQ(beforeTurn, kIntMax - 1);
  EXPECT_EQ(last, kIntMax);
  const std::int32_t one = Add(table, 2);
  const std::int32_t two = Add(table, 3);
  EXPECT_EQ(one, 1);
  EXPECT_EQ(two, 2);
  // The turn once more while 1 and 2 are held: the next ids pass over them.
  TakeGZipFileOf(table, &gOwners[1]);
  table.lastId = kIntMax;
  EXPECT_EQ(Add(table, 4), 3);
  const std::int32_t ids[] = {beforeTurn, one, two, 3};
  const std::size_t owners[] = {0, 2, 3, 4};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(FindGZipFile(table, ids[i], &gOwners[owners[i]])->file, &gFiles[owners[i]]) << i;
  }
  EXPECT_EQ(FindGZipFile(table, kIntMax, &gOwners[1]), nullptr);
  Empty(table);
}

}  // namespace
}  // namespace kwz
