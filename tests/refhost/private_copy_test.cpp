// Where the reference host puts the copies of a plug-in that it loads: a folder another user made
// first, under a name the host once used, must never receive one, since whoever owns it could put
// a library of their own in the copy's place.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "refhost/reference_host.h"

#if defined(_WIN32)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "tests/refhost/private_copy_peer.h"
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
long long Hour() {
  return std::chrono::duration_cast<std::chrono::hours>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A folder's name as the host names its own; its owner holds a mutex of the same name.
std::string FolderName(long long hour, DWORD pid, const std::string& tag) {
  return "kwz-reference-host-owned-" + std::to_string(hour) + "-" + std::to_string(pid) + "-" + tag;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Far longer than any peer takes to hold a name or to load twice: past it, the peer hangs.
constexpr DWORD kHangGuardMs = 120000;

// private_copy_peer, started by the test and ended by it if it still runs when the test is done.
class Peer {
 public:
  explicit Peer(const std::string& arguments, DWORD flags = 0) {
    std::string line = Quoted(BesideExecutable(KWZ_PRIVATE_COPY_PEER_FILE)) + " " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // Inherited handles let what the peer prints reach the test's output.
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                       &startup, &process_) == 0) {
      ADD_FAILURE() << "cannot start " << line << ": error " << GetLastError();
    }
  }
  ~Peer() {
    if (process_.hProcess == nullptr) return;
    if (Running()) TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  DWORD Pid() const { return process_.dwProcessId; }
  HANDLE Process() const { return process_.hProcess; }
  void Resume() const { ResumeThread(process_.hThread); }
  bool Running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
  // The exit status, or none when the peer is still running after far longer than it needs: it
  // hangs, and the destructor ends it.
  std::optional<DWORD> Finish() const {
    if (WaitForSingleObject(process_.hProcess, kHangGuardMs) != WAIT_OBJECT_0) return std::nullopt;
    DWORD status = 0;
    GetExitCodeProcess(process_.hProcess, &status);
    return status;
  }

 private:
  PROCESS_INFORMATION process_{};
};

// A temporary folder of the test's own for a peer's copies, so that its cleaning sees only the
// folders planted there and never another run's.
class PeerTemporary {
 public:
  PeerTemporary()
      : path_(fs::temp_directory_path() /
              ("kwz-private-copy-test-" + std::to_string(GetCurrentProcessId()))) {
    fs::remove_all(path_);
    fs::create_directory(path_);
  }
  ~PeerTemporary() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  PeerTemporary(const PeerTemporary&) = delete;
  PeerTemporary& operator=(const PeerTemporary&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

constexpr DWORD kGoneProcess = 0xFFFFFFF0;  // no process has an id this high

// What decides whether a cleaner removes a folder of an earlier hour is whether anyone holds its
// name, never its process id: wine hands a gone process's id to the next one within seconds, so
// a folder named for a running process may be garbage, and one named for no process may be in
// use. The cleaner is a peer whose first copy runs after the planting, under its own temporary
// folder; the names it could reuse are its own id and one no process has.
struct FolderCase {
  const char* what;
  int hoursAgo;
  bool namedForTheCleaner;  // else for a process id no process has
  bool held;                // by a peer that holds the mutex of the folder's name
  bool kept;
};
constexpr FolderCase kFolders[] = {
    {"an earlier hour's, named for no process, held by another", 1, false, true, true},
    {"an earlier hour's, named for the cleaner itself, held by no one", 1, true, false, false},
    {"this hour's, held by no one: one being made now", 0, false, false, true},
};

struct FolderOutcome {
  bool planted = false;  // all planted, the holders holding, and the cleaner done
  bool hourTurned = false;
  bool kept[std::size(kFolders)] = {};
};

FolderOutcome PlantAndClean(const fs::path& temporary, const std::string& plugin) {
  FolderOutcome outcome;
  const long long hour = Hour();
  const std::string tag = "planted" + std::to_string(GetCurrentProcessId());
  const std::string events = "kwz-private-copy-test-" + std::to_string(GetCurrentProcessId());
  // Suspended until the planting is done, so that its id can be planted too.
  const Peer cleaner("load " + Quoted(temporary.string()) + " " + Quoted(plugin), CREATE_SUSPENDED);
  std::string names[std::size(kFolders)];
  std::unique_ptr<Peer> holders[std::size(kFolders)];
  HANDLE heldEvent = CreateEventA(nullptr, TRUE, FALSE, (events + "-held").c_str());
  HANDLE releaseEvent = CreateEventA(nullptr, TRUE, FALSE, (events + "-release").c_str());
  for (std::size_t i = 0; i < std::size(kFolders); ++i) {
    const FolderCase& c = kFolders[i];
    names[i] = FolderName(hour - c.hoursAgo, c.namedForTheCleaner ? cleaner.Pid() : kGoneProcess,
                          tag + "-" + std::to_string(i));
    fs::create_directory(temporary / names[i]);
    if (!c.held) continue;
    ResetEvent(heldEvent);
    holders[i] =
        std::make_unique<Peer>("hold " + names[i] + " " + events + "-held " + events + "-release");
    const HANDLE either[] = {heldEvent, holders[i]->Process()};
    if (WaitForMultipleObjects(2, either, FALSE, kHangGuardMs) != WAIT_OBJECT_0) {
      ADD_FAILURE() << c.what << ": the holder never said it holds " << names[i];
    }
    // This process never made that mutex: if it opens, another process holds it.
    HANDLE owner = OpenMutexA(SYNCHRONIZE, FALSE, names[i].c_str());
    if (owner == nullptr) ADD_FAILURE() << c.what << ": no one holds " << names[i];
    CloseHandle(owner);
  }
  if (!::testing::Test::HasFailure()) {
    outcome.planted = true;
    cleaner.Resume();
    const std::optional<DWORD> status = cleaner.Finish();
    if (status != std::optional<DWORD>(static_cast<DWORD>(kPeerLoaded))) {
      ADD_FAILURE() << "the cleaner " << (status ? "failed" : "hangs");
      outcome.planted = false;
    }
    for (std::size_t i = 0; i < std::size(kFolders); ++i) {
      outcome.kept[i] = fs::is_directory(temporary / names[i]);
      if (holders[i] != nullptr && !holders[i]->Running()) {
        ADD_FAILURE() << kFolders[i].what << ": the holder ended before the cleaner was done";
      }
    }
  }
  SetEvent(releaseEvent);
  for (const std::unique_ptr<Peer>& holder : holders) {
    if (holder != nullptr) {
      EXPECT_EQ(holder->Finish(), std::optional<DWORD>(static_cast<DWORD>(kPeerLoaded)));
    }
  }
  CloseHandle(heldEvent);
  CloseHandle(releaseEvent);
  outcome.hourTurned = Hour() != hour;
  return outcome;
}

TEST(PrivateCopyTest, FoldersOfEarlierHoursGoOnceNoOneHoldsTheirName) {
  const PeerTemporary temporary;
  const std::string plugin = BesideExecutable(KWZ_RULE_BREAKER_FILE);
  FolderOutcome outcome = PlantAndClean(temporary.path(), plugin);
  // A turn of the hour between planting and cleaning makes this hour's folder an earlier one's.
  if (outcome.hourTurned) {
    fs::remove_all(temporary.path());
    fs::create_directory(temporary.path());
    outcome = PlantAndClean(temporary.path(), plugin);
  }
  ASSERT_TRUE(outcome.planted);
  for (std::size_t i = 0; i < std::size(kFolders); ++i) {
    EXPECT_EQ(outcome.kept[i], kFolders[i].kept) << kFolders[i].what;
  }
}

// Every program clears the old folders at its first copy, so after the turn of an hour several
// that start together clear the same ones at once, each finding files gone that it listed: every
// one of them must finish, and the folders go. The test is only a test of that once the cleaners
// were seen clearing at the same time.
TEST(PrivateCopyTest, CleanersOfTheSameFoldersAtOnceAllFinish) {
  constexpr int kCleaners = 4;
  constexpr int kOldFolders = 6;
  constexpr int kFilesEach = 200;
  const std::string plugin = BesideExecutable(KWZ_RULE_BREAKER_FILE);
  bool together = false;
  for (int attempt = 0; attempt < 3 && !together; ++attempt) {
    const PeerTemporary temporary;
    std::vector<fs::path> folders;
    for (int i = 0; i < kOldFolders; ++i) {
      folders.push_back(
          temporary.path() /
          FolderName(Hour() - 1, kGoneProcess,
                     "crowd" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(i)));
      fs::create_directory(folders.back());
      for (int f = 0; f < kFilesEach; ++f) {
        std::FILE* file =
            std::fopen((folders.back() / (std::to_string(f) + "-copy.dll")).string().c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
      }
    }
    std::vector<std::unique_ptr<Peer> > cleaners;
    for (int c = 0; c < kCleaners; ++c) {
      cleaners.push_back(std::make_unique<Peer>(
          "load " + Quoted(temporary.path().string()) + " " + Quoted(plugin), CREATE_SUSPENDED));
    }
    for (const auto& cleaner : cleaners) cleaner->Resume();
    long long latestStart = 0;
    long long earliestEnd = std::numeric_limits<long long>::max();
    for (const auto& cleaner : cleaners) {
      const std::optional<DWORD> status = cleaner->Finish();
      ASSERT_TRUE(status.has_value()) << "a cleaner hangs";
      ASSERT_EQ(*status, static_cast<DWORD>(kPeerLoaded));
      const fs::path times =
          temporary.path() / ("sweep-" + std::to_string(cleaner->Pid()) + ".txt");
      std::FILE* file = std::fopen(times.string().c_str(), "r");
      ASSERT_NE(file, nullptr) << times;
      long long began = 0;
      long long ended = 0;
      const int read = std::fscanf(file, "%lld %lld", &began, &ended);
      std::fclose(file);
      ASSERT_EQ(read, 2) << times;
      latestStart = std::max(latestStart, began);
      earliestEnd = std::min(earliestEnd, ended);
    }
    for (const fs::path& folder : folders) EXPECT_FALSE(fs::exists(folder)) << folder;
    together = latestStart < earliestEnd;
  }
  EXPECT_TRUE(together) << "the cleaners never cleared at the same time";
}

// The folder is made once per process and every later copy goes into it, so one that vanished
// under a running program must fail that program's next load, at once and as a HostError; a
// folder that only lost its files takes the next copy as before.
struct VanishCase {
  const char* how;
  int status;
};
constexpr VanishCase kVanished[] = {
    {"emptied", kPeerLoaded},
    {"gone", kPeerRefused},
};

TEST(PrivateCopyTest, ALoadAfterThePrivateFolderVanishedFailsOrLoadsButNeverHangs) {
  const std::string plugin = BesideExecutable(KWZ_RULE_BREAKER_FILE);
  for (const VanishCase& c : kVanished) {
    SCOPED_TRACE(c.how);
    const PeerTemporary temporary;
    const Peer peer("vanish " + Quoted(temporary.path().string()) + " " + Quoted(plugin) + " " +
                    c.how);
    const std::optional<DWORD> status = peer.Finish();
    ASSERT_TRUE(status.has_value()) << "the load hangs";
    EXPECT_EQ(*status, static_cast<DWORD>(c.status));
  }
}
#endif

}  // namespace
}  // namespace refhost
