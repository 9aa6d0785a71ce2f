// Where the reference host puts the copies of a plug-in that it loads: a folder another user made
// first, under a name the host once used, must never receive one, since whoever owns it could put
// a library of their own in the copy's place.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/reference_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace refhost {
namespace {

namespace fs = std::filesystem;

#if !defined(_WIN32)
TEST(PrivateCopyTest, CopiesGoIntoAFolderOfTheirOwnNeverIntoOneMadeBefore) {
  const fs::path temporary =
      fs::temp_directory_path() / ("kwz-private-copy-test-" + std::to_string(getpid()));
  fs::remove_all(temporary);
  fs::create_directories(temporary);
  // Folders anyone could have made there first: the shared name of the host's copies, and one
  // named as the host names its own.
  const fs::path planted[] = {temporary / "kwz-reference-host",
                              temporary / "kwz-reference-host-XXXXXX"};
  for (const fs::path& folder : planted) {
    fs::create_directory(folder);
    chmod(folder.c_str(), 0777);
    // Another user's, when the test may say so.
    if (geteuid() == 0) {
      EXPECT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    }
  }
  // What that user can put in the way of a copy named by this hour, this process and a count:
  // a host that copied into the shared folder would fail on these, or load what is there.
  const long long hour = std::chrono::duration_cast<std::chrono::hours>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  for (int count = 0; count < 8; ++count) {
    fs::create_directory(planted[0] / (std::to_string(hour) + "-" + std::to_string(getpid()) + "-" +
                                       std::to_string(count) + "-" + KWZ_RULE_BREAKER_FILE));
  }
  const char* before = std::getenv("TMPDIR");
  const std::string previous = before != nullptr ? before : "";
  setenv("TMPDIR", temporary.c_str(), 1);
  // The second of two hosts in a row always loads a copy.
  for (int load = 0; load < 2; ++load) {
    Host host(BesideExecutable(KWZ_RULE_BREAKER_FILE));
    EXPECT_TRUE(host.Errors().empty());
  }
  if (before != nullptr) {
    setenv("TMPDIR", previous.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_TRUE(fs::is_empty(planted[1])) << planted[1] << " received a copy";
  for (const auto& entry : fs::directory_iterator(planted[0])) {
    EXPECT_TRUE(entry.is_directory() && fs::is_empty(entry.path())) << entry.path();
  }
  // Each copy's own folder goes with it once the library is loaded.
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(temporary)) entries += entry.is_directory();
  EXPECT_EQ(entries, std::size(planted));
  fs::remove_all(temporary);
}
#else
// Folders of an hour ago as the host names them, one for this very process and one for a
// process that no longer exists, planted before any host of this program copies a plug-in, so
// that its first copy is the one that clears old folders. A program that runs across the turn of
// an hour must keep its folder: removing it left the next copy spinning under wine.
fs::path EarlierHourFolder(DWORD pid) {
  const long long hour = std::chrono::duration_cast<std::chrono::hours>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  return fs::temp_directory_path() / ("kwz-reference-host-" + std::to_string(hour - 1) + "-" +
                                      std::to_string(pid) + "-planted");
}
constexpr DWORD kGoneProcess = 0xFFFFFFF0;  // no process has an id this high

class EarlierHourFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    fs::create_directory(EarlierHourFolder(GetCurrentProcessId()));
    fs::create_directory(EarlierHourFolder(kGoneProcess));
  }
  void TearDown() override {
    fs::remove_all(EarlierHourFolder(GetCurrentProcessId()));
    fs::remove_all(EarlierHourFolder(kGoneProcess));
  }
};
const ::testing::Environment* const kPlanted =
    ::testing::AddGlobalTestEnvironment(new EarlierHourFolders);

TEST(PrivateCopyTest, FoldersOfEarlierHoursStayWhileTheirProcessRuns) {
  // The second of two hosts in a row always loads a copy.
  for (int load = 0; load < 2; ++load) {
    Host host(BesideExecutable(KWZ_RULE_BREAKER_FILE));
    EXPECT_TRUE(host.Errors().empty());
  }
  EXPECT_TRUE(fs::is_directory(EarlierHourFolder(GetCurrentProcessId())))
      << "the folder of a running process was removed";
  EXPECT_FALSE(fs::exists(EarlierHourFolder(kGoneProcess)))
      << "the folder of an ended process was kept";
}
#endif

}  // namespace
}  // namespace refhost
