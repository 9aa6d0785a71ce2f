// GZipFileKWZ as the host sees it, and what every member answers on an object that holds no file.
#include "tests/plugin/gzip_file_test.h"

#include <functional>
#include <optional>

namespace kwztest {
namespace {

// What a member answers on an object that has no file: a new one, one whose Open was refused, one
// whose Handle names nothing. Lasterror after it; none where it is left as it was.
struct NoFileCase {
  const char* what;
  std::function<void(ObjectRef&)> check;
  std::optional<std::int32_t> lastErrorAfter;
};

const NoFileCase kNoFileCases[] = {
    {"EOF", [](ObjectRef& f) { EXPECT_TRUE(f.Get<bool>("EOF")); }, kRefused},
    {"ErrorCode", [](ObjectRef& f) { EXPECT_EQ(f.Get<std::int32_t>("ErrorCode"), -1); }, kRefused},
    {"ErrorMessage", [](ObjectRef& f) { EXPECT_TRUE(f.Get<StringRef>("ErrorMessage").IsNil()); },
     kRefused},
    {"Position", [](ObjectRef& f) { EXPECT_EQ(f.Get<std::int32_t>("Position"), -1); },
     std::nullopt},
    {"set Position", [](ObjectRef& f) { f.Set("Position", 5); }, std::nullopt},
    {"ReadByte", [](ObjectRef& f) { EXPECT_EQ(f.Call<std::int32_t>("ReadByte"), -1); }, kRefused},
    {"Read", [](ObjectRef& f) { EXPECT_TRUE(f.Call<StringRef>("Read", std::int32_t{10}).IsNil()); },
     kRefused},
    {"Write of nil", [](ObjectRef& f) { f.Call("Write", StringRef()); }, kRefused},
    {"Write", [](ObjectRef& f) { f.Call("Write", f.host().String("abc")); }, kRefused},
    {"WriteByte 1", [](ObjectRef& f) { f.Call("WriteByte", std::int32_t{1}); }, kRefused},
    {"WriteByte 65", [](ObjectRef& f) { f.Call("WriteByte", std::int32_t{65}); }, kRefused},
    {"SetParameter 9, 0",
     [](ObjectRef& f) { f.Call("SetParameter", std::int32_t{9}, std::int32_t{0}); }, kRefused},
    {"SetParameter 1, 0",
     [](ObjectRef& f) { f.Call("SetParameter", std::int32_t{1}, std::int32_t{0}); }, kRefused},
    {"Flush Z_SYNC_FLUSH", [](ObjectRef& f) { f.Call("Flush", std::int32_t{Z_SYNC_FLUSH}); },
     kRefused},
    {"Flush Z_FINISH", [](ObjectRef& f) { f.Call("Flush", std::int32_t{Z_FINISH}); }, kRefused},
    {"Rewind", [](ObjectRef& f) { f.Call("Rewind"); }, kRefused},
};

TEST_F(GZipFileTest, DeclarationsAndDirectFieldsAreTheHostContract) {
  const refhost::ClassInfo* info = host().FindClass(kClass);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dataSize, 8u) << "an id, not a pointer, on every target";
  ExpectContractRows(*info, *FindClass(kClass));
  EXPECT_EQ(info->destructor, info->methods[1].function) << "the destructor is Close";
}

// The zlib the plug-in was built against must use the file-offset width its header declares, or
// every seek and tell would pass a misread offset. On Windows the gzip layer counts positions in
// z_off_t itself, so there it must be 64 bits wide.
TEST(GZipFileBuild, ZlibLibraryAgreesWithItsHeaderOnOffsetWidth) {
  const uLong flags = zlibCompileFlags();
  const unsigned reported = static_cast<unsigned>((flags >> 6) & 3);
  const unsigned header = sizeof(z_off_t) == 2   ? 0
                          : sizeof(z_off_t) == 4 ? 1
                          : sizeof(z_off_t) == 8 ? 2
                                                 : 3;
  EXPECT_EQ(reported, header);
#if defined(_WIN32)
  EXPECT_EQ(sizeof(z_off_t), 8u) << "positions would wrap at 4 GiB";
#endif
}

TEST_F(GZipFileTest, NewObjectAnswersAsHavingNoFile) {
  for (const NoFileCase& c : kNoFileCases) {
    SCOPED_TRACE(c.what);
    ObjectRef file = NewFile();
    EXPECT_EQ(Handle(file), 0);
    EXPECT_EQ(LastError(file), 0);
    c.check(file);
    EXPECT_EQ(LastError(file), c.lastErrorAfter.value_or(0));
    EXPECT_EQ(Handle(file), 0);
  }
  ObjectRef file = NewFile();
  file.Call("Close");
  EXPECT_EQ(LastError(file), 0) << "closing nothing succeeds";
  EXPECT_EQ(Handle(file), 0);
}

}  // namespace

void ExpectNoFileAnswers(ObjectRef& file) {
  for (const NoFileCase& c : kNoFileCases) {
    SCOPED_TRACE(c.what);
    file.Set("Lasterror", 7);
    c.check(file);
    EXPECT_EQ(LastError(file), c.lastErrorAfter.value_or(7));
  }
}

}  // namespace kwztest
