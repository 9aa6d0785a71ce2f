// GZipFileKWZ's Handle and the open-file table behind it: a value written into Handle reaches no
// file its object does not hold, and every file has its own entry for as long as it is open.
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "tests/plugin/gzip_file_test.h"

namespace kwztest {
namespace {

// More files than the table once held in all, so that no fixed limit passes unseen.
constexpr std::size_t kManyFiles = 300;

// Ids written by a program, kept after their file closed, or shown by another object, name no file
// of this object: with no file open at all, and with many files open that they must not reach.
TEST_F(GZipFileTest, HandleThatNamesNoFileOfItsObjectNeverReachesTheGzipLayer) {
  const fs::path path = GzipFile("data.gz", "data");
  const auto expectNoFile = [&](std::int32_t value) {
    SCOPED_TRACE(value);
    ObjectRef file = NewFile();
    file.Set("Handle", value);
    ExpectNoFileAnswers(file);
    EXPECT_EQ(Handle(file), value) << "only closing clears it; a program reads what it wrote";
    // Closing names nothing the gzip layer knows, which it answers with its stream error.
    file.Call("Close");
    EXPECT_EQ(Handle(file), 0);
    EXPECT_EQ(LastError(file), Z_STREAM_ERROR);

    // Open closes the file the object had first, and that close fails the same way.
    for (const auto& [target, mode] :
         {std::pair{PathOf("never.gz"), "wb"}, std::pair{path, "rb"}}) {
      SCOPED_TRACE(mode);
      ObjectRef opener = NewFile();
      opener.Set("Handle", value);
      EXPECT_FALSE(Open(opener, target, mode));
      EXPECT_EQ(Handle(opener), 0);
      EXPECT_EQ(LastError(opener), Z_STREAM_ERROR);
    }
    EXPECT_FALSE(fs::exists(PathOf("never.gz")));

    ObjectRef dropped = NewFile();
    dropped.Set("Handle", value);
    dropped.Destroy();
  };
  for (const std::int32_t value : {kIntMin, -1, 1, 2, 255, 256, 12345, kIntMax}) {
    expectNoFile(value);
  }

  ObjectRef first = NewFile();
  ASSERT_TRUE(Open(first, path, "rb"));
  const std::int32_t stale = Handle(first);
  first.Call("Close");
  std::vector<ObjectRef> live;
  live.reserve(kManyFiles);
  for (std::size_t i = 0; i < kManyFiles; ++i) {
    live.push_back(NewFile());
    ASSERT_TRUE(Open(live.back(), path, "rb")) << i;
  }
  for (const std::int32_t value : {stale, Handle(live[0]), Handle(live[kManyFiles / 2]),
                                   Handle(live.back()), 12345, -1, kIntMin, kIntMax}) {
    expectNoFile(value);
  }
  for (ObjectRef& file : live) {
    EXPECT_EQ(ReadAll(file), "data") << "another object's file was touched";
    file.Call("Close");
    EXPECT_EQ(LastError(file), Z_OK) << "and it is still its owner's to close";
  }
}

// Ids are easy to guess (the first file has 1): written into a second object, one reaches nothing,
// and its owner reads, writes and closes the file as though nobody had tried.
TEST_F(GZipFileTest, AnotherObjectsIdReachesNothingAndItsOwnerGoesOn) {
  ObjectRef owner = NewFile();
  ObjectRef intruder = NewFile();
  ASSERT_TRUE(Open(owner, GzipFile("ten.gz", "0123456789"), "rb"));
  intruder.Set("Handle", Handle(owner));
  EXPECT_TRUE(intruder.Call<StringRef>("Read", std::int32_t{4}).IsNil());
  EXPECT_EQ(LastError(intruder), -1);
  intruder.Set("Position", 8);
  EXPECT_EQ(owner.Call<StringRef>("Read", std::int32_t{4}).Bytes(), "0123");
  intruder.Call("Close");
  EXPECT_EQ(LastError(intruder), Z_STREAM_ERROR);
  EXPECT_EQ(owner.Call<StringRef>("Read", std::int32_t{10}).Bytes(), "456789");
  owner.Call("Close");
  EXPECT_EQ(LastError(owner), Z_OK);

  ASSERT_TRUE(Open(owner, PathOf("own.gz"), "wb"));
  intruder.Set("Handle", Handle(owner));
  intruder.Call("Write", Str("intruder"));
  EXPECT_EQ(LastError(intruder), -1);
  intruder.Call("WriteByte", std::int32_t{'!'});
  EXPECT_EQ(LastError(intruder), -1);
  intruder.Call("Flush", std::int32_t{Z_FINISH});
  EXPECT_EQ(LastError(intruder), -1);
  intruder.Destroy();
  owner.Call("Write", Str("own"));
  EXPECT_EQ(LastError(owner), Z_OK);

  // The owner's own id, written over and back, names its file again.
  const std::int32_t id = Handle(owner);
  owner.Set("Handle", kIntMax);
  owner.Call("Write", Str(" lost"));
  EXPECT_EQ(LastError(owner), -1);
  owner.Set("Handle", id);
  owner.Call("Write", Str(" data"));
  EXPECT_EQ(LastError(owner), Z_OK);
  owner.Call("Close");
  EXPECT_EQ(LastError(owner), Z_OK);
  EXPECT_EQ(GunzipFile(PathOf("own.gz")), "own data");
}

// A file whose Handle was written over is not lost: Close, the destructor and an Open of another
// file close it, so that what was written reaches the disk, with the close's own answer.
TEST_F(GZipFileTest, OverwrittenHandleStillClosesTheFileItsObjectHolds) {
  enum class LetGo { kClose, kDestructor, kOpenOfAnother };
  const std::pair<LetGo, const char*> kLetGo[] = {{LetGo::kClose, "Close"},
                                                  {LetGo::kDestructor, "destructor"},
                                                  {LetGo::kOpenOfAnother, "Open of another file"}};
  const std::string content = SampleText(50000, 5);
  ObjectRef bystander = NewFile();
  ASSERT_TRUE(Open(bystander, GzipFile("bystander.gz", "bystander"), "rb"));
  for (const auto& [letGo, what] : kLetGo) {
    for (const std::int32_t overwrite : {0, 12345, kIntMin, Handle(bystander)}) {
      SCOPED_TRACE(std::string(what) + ", Handle " + std::to_string(overwrite));
      std::optional<ObjectRef> writer(NewFile());
      ASSERT_TRUE(Open(*writer, PathOf("written.gz"), "wb"));
      writer->Call("Write", Str(content));
      writer->Set("Handle", overwrite);
      writer->Call("Write", Str("reaches nothing"));
      EXPECT_EQ(LastError(*writer), -1);
      writer->Set("Lasterror", 0);
      switch (letGo) {
        case LetGo::kClose:
          writer->Call("Close");
          EXPECT_EQ(LastError(*writer), Z_OK);
          EXPECT_EQ(Handle(*writer), 0);
          break;
        case LetGo::kDestructor:
          writer.reset();
          break;
        case LetGo::kOpenOfAnother:
          EXPECT_TRUE(Open(*writer, PathOf("next.gz"), "wb"));
          EXPECT_EQ(LastError(*writer), Z_OK);
          writer->Call("Write", Str("next"));
          writer->Call("Close");
          EXPECT_EQ(GunzipFile(PathOf("next.gz")), "next");
          break;
      }
      EXPECT_EQ(GunzipFile(PathOf("written.gz")), content) << "complete on disk";
      fs::remove(PathOf("written.gz"));
    }
  }
  EXPECT_EQ(ReadAll(bystander), "bystander");
}

// Each object lets go of its file by writing 0 over Handle and then goes: the destructor closes
// the file and frees its entry, so that no object is ever refused for want of room.
TEST_F(GZipFileTest, ObjectsThatDropTheirHandlesLeaveNoEntryBehind) {
  for (std::size_t i = 0; i < kManyFiles; ++i) {
    ObjectRef file = NewFile();
    ASSERT_TRUE(Open(file, PathOf("f" + std::to_string(i) + ".gz"), "wb")) << i;
    file.Call("Write", Str("file " + std::to_string(i)));
    file.Set("Handle", 0);
  }
  ObjectRef last = NewFile();
  ASSERT_TRUE(Open(last, PathOf("last.gz"), "wb"));
  last.Call("Write", Str("last"));
  last.Call("Close");
  EXPECT_EQ(LastError(last), Z_OK);
  EXPECT_EQ(GunzipFile(PathOf("last.gz")), "last");
  for (std::size_t i = 0; i < kManyFiles; ++i) {
    EXPECT_EQ(GunzipFile(PathOf("f" + std::to_string(i) + ".gz")), "file " + std::to_string(i));
  }
}

// A refused open keeps nothing: after many of them the object holds no file, and opens as new.
TEST_F(GZipFileTest, RefusedOpensKeepNoPlaceInTheTable) {
  ObjectRef file = NewFile();
  for (std::size_t i = 0; i < kManyFiles; ++i) {
    file.Set("Lasterror", 0);
    ASSERT_FALSE(Open(file, PathOf("missing") / "file.gz", "rb")) << i;
    ASSERT_EQ(LastError(file), -1);
    ASSERT_EQ(Handle(file), 0);
  }
  file.Call("Close");
  EXPECT_EQ(LastError(file), Z_OK) << "nothing held, nothing closed";
  ASSERT_TRUE(Open(file, GzipFile("data.gz", "data"), "rb"));
  EXPECT_EQ(ReadAll(file), "data");
  file.Call("Close");
  EXPECT_EQ(LastError(file), Z_OK);
}

TEST_F(GZipFileTest, IdsAreNeverHandedOutTwice) {
  const fs::path path = GzipFile("data.gz", "data");
  std::set<std::int32_t> seen;
  ObjectRef held = NewFile();  // keeps one id taken, so that ids skip over it
  ASSERT_TRUE(Open(held, path, "rb"));
  seen.insert(Handle(held));
  for (std::size_t i = 0; i < 3 * kManyFiles; ++i) {
    ObjectRef file = NewFile();
    ASSERT_TRUE(Open(file, path, "rb"));
    const std::int32_t id = Handle(file);
    EXPECT_GT(id, 0);
    EXPECT_TRUE(seen.insert(id).second) << "id " << id << " handed out again";
  }
  EXPECT_EQ(ReadAll(held), "data");
}

// No fixed limit: the table grows with the files open, and every one is its own.
TEST_F(GZipFileTest, ManyFilesOpenAtOnceAreEachTheirOwn) {
  std::vector<ObjectRef> open;
  open.reserve(kManyFiles);
  for (std::size_t i = 0; i < kManyFiles; ++i) {
    open.push_back(NewFile());
    ASSERT_TRUE(Open(open.back(), PathOf("m" + std::to_string(i) + ".gz"), "wb")) << i;
  }
  for (std::size_t i = 0; i < kManyFiles; ++i) {
    open[i].Call("Write", Str("many " + std::to_string(i)));
    EXPECT_EQ(LastError(open[i]), Z_OK);
  }
  for (std::size_t i = kManyFiles; i-- > 0;) {
    open[i].Call("Close");
    EXPECT_EQ(LastError(open[i]), Z_OK);
    EXPECT_EQ(GunzipFile(PathOf("m" + std::to_string(i) + ".gz")), "many " + std::to_string(i));
  }
}

TEST_F(GZipFileTest, DroppingAnObjectCompletesTheFileItWasWriting) {
  const std::string first = SampleText(100000, 3);
  const std::string second = RandomBytes(3000, 3);
  for (const char* mode : {"wb", "ab"}) {
    SCOPED_TRACE(mode);
    ObjectRef file = NewFile();
    ASSERT_TRUE(Open(file, PathOf("dropped.gz"), mode));
    file.Call("Write", Str(mode[0] == 'w' ? first : second));
    EXPECT_EQ(LastError(file), 0);
  }
  EXPECT_EQ(GunzipFile(PathOf("dropped.gz")), first + second) << "two complete members";
}

}  // namespace
}  // namespace kwztest
