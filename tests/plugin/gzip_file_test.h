// The GZipFileKWZ tests' fixture: a fresh load of the plug-in and a folder of its own for every
// test, and the calls they all make.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tests/plugin/plugin_test.h"

namespace kwztest {

namespace fs = std::filesystem;
using refhost::FolderItemRef;
using refhost::ObjectRef;
using refhost::StringRef;

inline constexpr const char* kClass = kGzipFile;

// Every test works in a folder of its own.
class GZipFileTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::make_unique<TempFolder>(std::string("gzip-") + test->test_suite_name() + "-" +
                                           test->name());
  }
  void TearDown() override {
    PluginTest::TearDown();
    folder_.reset();
  }

  fs::path PathOf(const std::string& name) const { return *folder_ / name; }
  FolderItemRef Item(const fs::path& path) { return host().FolderItem(path.string()); }
  ObjectRef NewFile() { return host().NewObject(kClass); }
  bool Open(ObjectRef& object, const fs::path& path, std::string_view mode) {
    return object.Call<bool>("Open", Item(path), Str(mode));
  }
  // Reads to the end in pieces of `piece` bytes; stops at the first nil.
  std::string ReadAll(ObjectRef& object, std::int32_t piece = 4096) {
    std::string out;
    for (;;) {
      const StringRef got = object.Call<StringRef>("Read", piece);
      if (got.IsNil()) return out;
      EXPECT_EQ(got.Encoding(), kwz::kEncodingBinary);
      out += got.Bytes();
    }
  }
  // A gzip file holding `data`, written by the test's own zlib.
  fs::path GzipFile(const std::string& name, const std::string& data) {
    const fs::path path = PathOf(name);
    WriteGzipFile(path, data);
    return path;
  }

 private:
  std::unique_ptr<TempFolder> folder_;
};

inline std::int32_t LastError(ObjectRef& object) { return object.Get<std::int32_t>("Lasterror"); }
inline std::int32_t Handle(ObjectRef& object) { return object.Get<std::int32_t>("Handle"); }

// Every no-file answer in turn on one object, from a Lasterror of 7 each time, so that a member
// that leaves it alone shows.
void ExpectNoFileAnswers(ObjectRef& file);

}  // namespace kwztest
