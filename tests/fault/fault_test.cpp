// Allocation failures, through the test-only build of the plug-in whose hook makes chosen
// allocations fail. Each member must give its documented answer and free what it took; the
// sanitizer and valgrind runs of this program prove the freeing, these tests the answers.
#include <zlib.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host_api/fault_injection.h"
#include "tests/plugin/plugin_test.h"

namespace kwztest {
namespace {

namespace fs = std::filesystem;
using refhost::ObjectRef;
using refhost::StringRef;

using kwz::FaultSite;
const char* const kCompactPlanVariable = kwz::FaultPlanVariable(FaultSite::kCompactMethodTable);

// The hook of the load of the plug-in that `host` made. Every Host is a load of its own (the first
// of the file itself, later ones of private copies), so the hook is found through an address
// inside that load, never by a global name.
struct FaultHook {
  kwz::FaultPlanFn plan = nullptr;
  kwz::FaultCallsFn calls = nullptr;
};

FaultHook FindHook(const refhost::Host& host) {
  FaultHook hook;
  if (host.GlobalMethods().empty()) return hook;
  const auto* inside = reinterpret_cast<const void*>(host.GlobalMethods().front().function);
#if defined(_WIN32)
  // The module is the one the host loaded; its reference stays the host's alone.
  HMODULE module = nullptr;
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(inside), &module) == 0) {
    return hook;
  }
  hook.plan = reinterpret_cast<kwz::FaultPlanFn>(
      reinterpret_cast<void*>(GetProcAddress(module, kwz::kFaultPlanExport)));
  hook.calls = reinterpret_cast<kwz::FaultCallsFn>(
      reinterpret_cast<void*>(GetProcAddress(module, kwz::kFaultCallsExport)));
#else
  Dl_info info{};
  if (dladdr(inside, &info) == 0 || info.dli_fname == nullptr) return hook;
  // Already loaded under this name (its file is gone): RTLD_NOLOAD finds the loaded copy.
  void* library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return hook;
  hook.plan = reinterpret_cast<kwz::FaultPlanFn>(dlsym(library, kwz::kFaultPlanExport));
  hook.calls = reinterpret_cast<kwz::FaultCallsFn>(dlsym(library, kwz::kFaultCallsExport));
  dlclose(library);  // drops only the reference taken here
#endif
  return hook;
}

constexpr long long kEveryCall = 1LL << 60;

class FaultTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    hook_ = FindHook(host());
    ASSERT_NE(hook_.plan, nullptr) << PluginPath() << " is not the fault-injection build";
    ASSERT_NE(hook_.calls, nullptr);
  }
  void TearDown() override {
    if (hook_.plan != nullptr) hook_.plan(FaultSite::kZeroedAllocation, 0, 0);
    PluginTest::TearDown();
  }
  // Zero-filled allocations numbered `first` to `first + count - 1` from now fail.
  void FailZeroed(long long first, long long count = 1) {
    hook_.plan(FaultSite::kZeroedAllocation, first, count);
  }
  void FailNothing() { hook_.plan(FaultSite::kZeroedAllocation, 0, 0); }
  long long ZeroedCalls() const { return hook_.calls(FaultSite::kZeroedAllocation); }
  const FaultHook& hook() const { return hook_; }

 private:
  FaultHook hook_;
};

// A streaming object whose constructor could not have its buffers.
struct MissingBuffers {
  const char* name;
  long long first, count;  // the constructor's allocations that fail: input first, then output
  bool inputMissing, outputMissing;
};
constexpr MissingBuffers kMissingBuffers[] = {
    {"input", 1, 1, true, false},
    {"output", 2, 1, false, true},
    {"both", 1, 2, true, true},
};

bool IsCompressor(const ObjectRef& object) { return object.info().name == "ZLibCompressKWZ"; }
void InitZip(ObjectRef& object) {
  if (IsCompressor(object)) {
    object.Call("InitZip", std::int32_t{6});
  } else {
    object.Call("InitZip");
  }
}

class StreamBufferFaultTest : public FaultTest,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(StreamBufferFaultTest, MissingBufferIsNullAndEveryMemberAnswersAsWithoutIt) {
  for (const MissingBuffers& c : kMissingBuffers) {
    SCOPED_TRACE(c.name);
    FailZeroed(c.first, c.count);
    ObjectRef object = host().NewObject(GetParam());
    EXPECT_EQ(ZeroedCalls(), 2) << "the constructor obtains exactly its two buffers";
    FailNothing();
    EXPECT_EQ(object.Get<std::int32_t>("Error"), 0) << "a failed allocation is not reported";

    EXPECT_EQ(object.Call<bool>("SetInput", Str("abc")), !c.inputMissing);
    InitZip(object);
    EXPECT_EQ(object.Get<std::int32_t>("Error"), Z_OK);
    object.Call("ProcessZip");
    if (c.outputMissing) {
      EXPECT_EQ(object.Get<std::int32_t>("Error"), Z_STREAM_ERROR);
      EXPECT_TRUE(object.Call<StringRef>("GetOutput").IsNil());
      EXPECT_EQ(object.Call<std::int32_t>("OutputSize"), 0);
      object.Call("EndZip");
      // The compressor's EndZip asks deflate to finish, which it refuses without room; the
      // decompressor's only ends the stream, which needs no buffer.
      EXPECT_EQ(object.Get<std::int32_t>("Error"), IsCompressor(object) ? Z_STREAM_ERROR : Z_OK);
      EXPECT_TRUE(object.Call<StringRef>("GetOutput").IsNil());
    } else if (IsCompressor(object)) {
      // Without input a compressor still makes the stream of no data.
      EXPECT_EQ(object.Get<std::int32_t>("Error"), Z_OK);
      object.Call("EndZip");
      EXPECT_EQ(object.Get<std::int32_t>("Error"), Z_OK);
      EXPECT_EQ(object.Call<StringRef>("GetOutput").Bytes(),
                std::string("\x78\x9C\x03\x00\x00\x00\x00\x01", 8));
    } else {
      EXPECT_EQ(object.Get<std::int32_t>("Error"), Z_BUF_ERROR) << "nothing to inflate";
      object.Call("EndZip");
      EXPECT_EQ(object.Get<std::int32_t>("Error"), Z_OK);
    }
    EXPECT_EQ(object.Call<std::int32_t>("InputAvail"), 0);
    // Close releases the buffer that was had, and the destructor after it finds nothing.
    object.Call("Close");
    object.Call("Close");
  }
}

TEST_P(StreamBufferFaultTest, ObjectsMadeAfterAFailureHaveBothBuffers) {
  FailZeroed(1, 2);
  ObjectRef broken = host().NewObject(GetParam());
  FailNothing();
  ObjectRef whole = host().NewObject(GetParam());
  EXPECT_FALSE(broken.Call<bool>("SetInput", Str("abc")));
  EXPECT_TRUE(whole.Call<bool>("SetInput", Str("abc")));
}

INSTANTIATE_TEST_SUITE_P(BothStreams, StreamBufferFaultTest,
                         ::testing::Values("ZLibCompressKWZ", "ZLibDecompressKWZ"));

TEST_F(FaultTest, OneShotFunctionsGiveNilWhenTheirBufferCannotBeHad) {
  const std::string text = SampleText(5000);
  const std::string packed = ZlibCompress(text);
  const auto size = static_cast<std::int32_t>(text.size());

  FailZeroed(1);
  EXPECT_TRUE(host().CallGlobal<StringRef>("CompressZLibKWZ", Str(text), std::int32_t{6}).IsNil());
  EXPECT_EQ(ZeroedCalls(), 1);
  FailZeroed(1);
  EXPECT_TRUE(host().CallGlobal<StringRef>("DecompressZLibKWZ", Str(packed), size).IsNil());
  EXPECT_EQ(ZeroedCalls(), 1);
  EXPECT_EQ(host().Calls("REALBuildString"), 0) << "no result string is begun";

  // The failure is not remembered: the next calls work.
  FailNothing();
  EXPECT_FALSE(host().CallGlobal<StringRef>("CompressZLibKWZ", Str(text), std::int32_t{6}).IsNil());
  EXPECT_EQ(host().CallGlobal<StringRef>("DecompressZLibKWZ", Str(packed), size).Bytes(), text);
}

// Without libdeflate's decompressor, whose memory comes through libdeflate's own allocator hook,
// every one-shot decompressor answers as zlib alone does: the content of valid input, nil for
// what zlib rejects. The decompressor is made on first use, so the first call of each load meets
// the failure, and the next call after it tries again.
TEST_F(FaultTest, OneShotDecompressorsGiveZlibsAnswerWithoutLibdeflatesDecompressor) {
  const std::string text = SampleText(20000, 7);
  const auto size = static_cast<std::int32_t>(text.size());
  const std::string rejected = ReadFile(TestData("zlib_rejects/fixed_distance_30.zz"));
  const struct {
    const char* method;
    std::string input;
    std::int32_t number;  // the size or the limit
    bool decodes;
  } cases[] = {
      {"DecompressZLibKWZ", ZlibDeflate(text, 6, 15), size, true},
      {"DecompressZLibKWZ", rejected, 1 << 16, false},
      {"DecompressGZipKWZ", ZlibDeflate(text, 6, 31), 0, true},
      {"DecompressDeflateKWZ", ZlibDeflate(text, 1, -15), 0, true},
      {"DecompressDeflateKWZ", rejected.substr(2, rejected.size() - 6), 0, false},
      {"DecompressAnyKWZ", ZlibDeflate(text, 9, 15), 0, true},
      {"DecompressAnyKWZ", ZlibDeflate(text, 9, 31), 0, true},
      {"DecompressAnyKWZ", rejected, 0, false},
  };
  const auto expectAnswer = [&](const auto& c) {
    const StringRef got = host().CallGlobal<StringRef>(c.method, Str(c.input), c.number);
    if (c.decodes) {
      EXPECT_EQ(got.Bytes(), text);
    } else {
      EXPECT_TRUE(got.IsNil());
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    hook().plan(FaultSite::kDecompressor, 1, kEveryCall);
    expectAnswer(c);
    EXPECT_EQ(hook().calls(FaultSite::kDecompressor), 1) << "the site was not reached";
  }
  // Once it can be had, it is made once and kept.
  hook().plan(FaultSite::kDecompressor, 0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    expectAnswer(c);
  }
  EXPECT_EQ(hook().calls(FaultSite::kDecompressor), 1);
  hook().plan(FaultSite::kDecompressor, 0, 0);
}

// Without libdeflate's decompressor DecompressZLibKWZ is zlib's inflate into its room of `size` +
// 1024 bytes, which must answer as uncompress does: at the room's edge and one byte past it, with
// bytes after the stream, cut short, with a preset dictionary, and for no stream at all.
TEST_F(FaultTest, DecompressZLibThroughZlibAloneAnswersAsUncompress) {
  const std::string text = SampleText(20000, 3);
  const std::string packed = ZlibCompress(text);
  const std::string streams[] = {packed,
                                 packed + "bytes after the stream",
                                 packed.substr(0, packed.size() - 1),
                                 DictionaryStream("a dictionary", text),
                                 ZlibCompress(std::string()),
                                 std::string()};
  const auto length = static_cast<std::int32_t>(text.size());
  hook().plan(FaultSite::kDecompressor, 1, kEveryCall);
  for (const std::string& stream : streams) {
    for (const std::int32_t size : {length - 1025, length - 1024, length, 0}) {
      SCOPED_TRACE(::testing::Message() << stream.size() << "-byte stream, size " << size);
      const StringRef got = host().CallGlobal<StringRef>("DecompressZLibKWZ", Str(stream), size);
      const std::optional<std::string> zlib =
          TryUncompress(stream, static_cast<std::size_t>(size) + 1024);
      if (!zlib || zlib->empty()) {
        EXPECT_TRUE(got.IsNil());
      } else {
        EXPECT_EQ(got.Bytes(), *zlib);
      }
    }
  }
  EXPECT_GT(hook().calls(FaultSite::kDecompressor), 0) << "the site was not reached";
  hook().plan(FaultSite::kDecompressor, 0, 0);
}

#if !defined(_WIN32)
// AddressSanitizer's shadow takes terabytes of address space, and valgrind keeps its own, so a
// limit on it says nothing there.
bool AddressSpaceIsOurs() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  const char* preload = std::getenv("LD_PRELOAD");
  return preload == nullptr || std::string(preload).find("vgpreload") == std::string::npos;
#endif
}

class RoomFaultTest : public FaultTest {
 protected:
  struct Case {
    const char* label;
    const char* method;
    std::string input;
    std::optional<std::uint64_t> content;  // none: nil
    long long space;                       // the address space the call may take, in bytes
    long long passes;                      // the most passes over the input
    long long resident;                    // the most the resident set may grow, in bytes
  };
  // The call, with no limit, in a child process whose address space may grow by `space` bytes:
  // a room that cannot be had there is found, as a host with little address space left finds
  // it. The passes over the input are counted, the resident set's growth is measured.
  void ExpectInLimitedSpace(const Case& c) {
    SCOPED_TRACE(c.label);
    EXPECT_EXIT(RunInLimitedSpace(c), ::testing::ExitedWithCode(0), "");
  }

 private:
  [[noreturn]] void RunInLimitedSpace(const Case& c) {
    const auto size = static_cast<rlim_t>(ProcessStatusBytes("VmSize") + c.space);
    const rlimit space{size, size};
    if (setrlimit(RLIMIT_AS, &space) != 0) _exit(2);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long long before = ProcessStatusBytes("VmRSS");
    hook().plan(FaultSite::kFormatPass, 0, 0);
    const StringRef got = host().CallGlobal<StringRef>(c.method, Str(c.input), 0);
    const long long grown = ProcessStatusBytes("VmHWM") - before;
    const long long passes = hook().calls(FaultSite::kFormatPass);
    const bool right =
        c.content.has_value() ? !got.IsNil() && got.Bytes().size() == *c.content : got.IsNil();
    std::fprintf(stderr, "%s, %lld passes, resident set grown by %lld MiB\n",
                 right ? "zlib's answer" : "NOT ZLIB'S ANSWER", passes, grown >> 20);
    _exit(right && passes <= c.passes && grown <= c.resident ? 0 : 1);
  }
};
#else
class RoomFaultTest : public FaultTest {};
#endif

TEST_F(RoomFaultTest, RoomsFitTheAddressSpaceLeft) {
#if defined(_WIN32)
  GTEST_SKIP() << "the address space is limited by RLIMIT_AS in a forked child and the resident "
                  "set read from /proc/self/status after clear_refs, which only Linux has";
#else
  if (!AddressSpaceIsOurs()) GTEST_SKIP() << "the address space is not the process's own";
  constexpr long long kMiB = 1LL << 20;
  // Five gigabytes of zeros and no limit but the host's (2 GiB): the most the content can be
  // cannot be had in 640 MiB, the largest room that can is decoded into once, and zlib then counts
  // to the host's limit, through its small window.
  const Bomb bomb = MakeBomb(std::uint64_t{5} << 30);
  // 192 MiB in one gzip member with a header CRC, which zlib decides: its exact room and the
  // result fit the space, and would not beside the room of the member's length taken first.
  constexpr std::uint64_t kMember = std::uint64_t{192} << 20;
  const std::string zeros(kMember, '\0');
  const std::string head("\x1f\x8b\x08\x02\x00\x00\x00\x00\x00\xff", 10);
  const std::uint32_t headCrc = Crc32(0, head);
  const std::string member = head + LittleEndian(headCrc).substr(0, 2) +
                             ZlibDeflate(zeros, 1, -15) + LittleEndian(Crc32(0, zeros)) +
                             LittleEndian(kMember);
  // 200 MiB as a zlib stream, which tells no size: decoded once into a room of about its bound.
  const std::string stream = ZlibDeflate(std::string(std::size_t{200} << 20, '\0'), 9, 15);
  const Case cases[] = {
      {"a raw bomb", "DecompressDeflateKWZ", bomb.raw, std::nullopt, 640 * kMiB, 2, 600 * kMiB},
      {"a zlib bomb", "DecompressAnyKWZ", ZlibBomb(bomb), std::nullopt, 640 * kMiB, 2, 600 * kMiB},
      {"a header CRC", "DecompressGZipKWZ", member, kMember, 480 * kMiB, 3, 400 * kMiB},
      {"a zlib stream", "DecompressAnyKWZ", stream, std::uint64_t{200} << 20, 480 * kMiB, 1,
       420 * kMiB},
  };
  for (const Case& c : cases) ExpectInLimitedSpace(c);
#endif
}

// Each work buffer of the members for other formats, in turn: the rooms a decompression grows
// through, and zlib's counting window and exact room where libdeflate declines. A decompression
// whose first room cannot be had tries a smaller one, which holds these contents; zlib's window
// and exact room have no smaller stand-in.
TEST_F(FaultTest, FormatMembersGiveNilWhenAnyOfTheirBuffersCannotBeHad) {
  const std::string text = SampleText(5000);
  const std::string zeros(std::size_t{1} << 20, '\0');
  // A member whose header carries a CRC, which zlib decides.
  std::string checked("\x1f\x8b\x08\x02\x00\x00\x00\x00\x00\xff", 10);
  const std::uint32_t headerCrc = Crc32(0, checked);
  checked += static_cast<char>(headerCrc & 0xff);
  checked += static_cast<char>((headerCrc >> 8) & 0xff);
  const std::string member = ZlibDeflate(text, 6, 31);
  checked += member.substr(10);
  // The mebibyte of zeros fits the first room of a small input on Linux. Windows' first room is
  // smaller (448 KiB), so there the room of the most the content can be follows it, and without
  // either of the two the content is still had.
#if defined(_WIN32)
  const std::vector<bool> zerosRooms = {true, true};
#else
  const std::vector<bool> zerosRooms = {true};
#endif
  const struct {
    const char* method;
    std::string input;
    std::int32_t argument;
    std::string content;  // what the call gives without a fault
    // For each buffer the call takes, in order: whether the call still gives the content when that
    // buffer alone cannot be had (else nil).
    std::vector<bool> contentWithoutIt;
  } cases[] = {
      {"CompressGZipKWZ", text, 6, member, {false}},
      {"CompressDeflateKWZ", text, 9, ZlibDeflate(text, 9, -15), {false}},
      {"DecompressGZipKWZ", member, 0, text, {true}},
      {"DecompressDeflateKWZ", ZlibDeflate(zeros, 9, -15), 0, zeros, zerosRooms},
      {"DecompressAnyKWZ", ZlibDeflate(zeros, 1, 15), 0, zeros, zerosRooms},
      {"DecompressGZipKWZ", checked, 0, text, {true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    FailNothing();
    ASSERT_EQ(host().CallGlobal<StringRef>(c.method, Str(c.input), c.argument).Bytes(), c.content);
    const long long buffers = ZeroedCalls();
    ASSERT_EQ(buffers, static_cast<long long>(c.contentWithoutIt.size()));
    for (long long failing = 1; failing <= buffers; ++failing) {
      SCOPED_TRACE(testing::Message() << "buffer " << failing << " of " << buffers);
      // Every buffer from this one on: nothing can be had, and nothing is begun.
      const int built = host().Calls("REALBuildString");
      FailZeroed(failing, kEveryCall);
      EXPECT_TRUE(host().CallGlobal<StringRef>(c.method, Str(c.input), c.argument).IsNil());
      EXPECT_EQ(host().Calls("REALBuildString"), built) << "no result string is begun";
      // This one alone.
      FailZeroed(failing);
      const StringRef alone = host().CallGlobal<StringRef>(c.method, Str(c.input), c.argument);
      if (c.contentWithoutIt[static_cast<std::size_t>(failing - 1)]) {
        EXPECT_EQ(alone.Bytes(), c.content);
      } else {
        EXPECT_TRUE(alone.IsNil());
      }
    }
  }
  FailNothing();
  EXPECT_TRUE(host()
                  .CallGlobal<StringRef>("DecompressAnyKWZ", Str(ZlibDeflate(zeros, 1, 15)),
                                         std::int32_t{0})
                  .Bytes() == zeros);
}

class GZipFileFaultTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::make_unique<TempFolder>(std::string("fault-") + test->name());
  }
  void TearDown() override {
    FaultTest::TearDown();
    folder_.reset();
  }
  fs::path GzipFile(const std::string& data) {
    const fs::path path = *folder_ / "data.gz";
    WriteGzipFile(path, data);
    return path;
  }
  bool Open(ObjectRef& object, const fs::path& path, const char* mode) {
    return object.Call<bool>("Open", host().FolderItem(path.string()), Str(mode));
  }
  const fs::path& folder() const { return folder_->path(); }

 private:
  std::unique_ptr<TempFolder> folder_;
};

TEST_F(GZipFileFaultTest, ReadWithoutItsBufferGivesNilAndMinusOneAndConsumesNothing) {
  const std::string text = SampleText(3000);
  const fs::path path = GzipFile(text);
  ObjectRef file = host().NewObject("GZipFileKWZ");
  ASSERT_TRUE(Open(file, path, "rb"));

  FailZeroed(1);
  EXPECT_TRUE(file.Call<StringRef>("Read", std::int32_t{100}).IsNil());
  EXPECT_EQ(ZeroedCalls(), 1);
  EXPECT_EQ(file.Get<std::int32_t>("Lasterror"), -1);
  EXPECT_EQ(file.Get<std::int32_t>("Position"), 0);
  EXPECT_NE(file.Get<std::int32_t>("Handle"), 0) << "the file stays open";

  FailNothing();
  EXPECT_EQ(file.Call<StringRef>("Read", std::int32_t{100}).Bytes(), text.substr(0, 100));
  EXPECT_EQ(file.Get<std::int32_t>("Lasterror"), 0);
}

TEST_F(GZipFileFaultTest, OpenThatCannotCopyItsTextsFailsAndReleasesThePath) {
  const fs::path path = GzipFile("abc");
  long long allocations = 0;
  {
    ObjectRef probe = host().NewObject("GZipFileKWZ");
    FailNothing();
    ASSERT_TRUE(Open(probe, path, "rb"));
    allocations = ZeroedCalls();
  }
  for (long long n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    ObjectRef file = host().NewObject("GZipFileKWZ");
    FailZeroed(n);
    EXPECT_FALSE(Open(file, path, "rb"));
    FailNothing();
    EXPECT_EQ(file.Get<std::int32_t>("Handle"), 0);
    EXPECT_EQ(file.Get<std::int32_t>("Lasterror"), -1);
    EXPECT_EQ(host().UnreleasedPluginStrings(), 0u) << "the path string is released";
    // Refused until the last outcome is cleared, then it opens.
    EXPECT_FALSE(Open(file, path, "rb"));
    file.Call("Close");
    EXPECT_TRUE(Open(file, path, "rb"));
    EXPECT_EQ(file.Call<StringRef>("Read", std::int32_t{10}).Bytes(), "abc");
  }
}

// Runs a complete use of the plug-in; it must survive any failed allocation and leave no host
// string behind. What it answers is checked by the tests above.
struct Scenario {
  const char* name;
  std::function<void(refhost::Host&, const fs::path&)> run;
};

void CompressorUse(refhost::Host& host, const fs::path&) {
  ObjectRef object = host.NewObject("ZLibCompressKWZ");
  object.Call("InitZip", std::int32_t{9});
  object.Call<bool>("SetInput", host.String(SampleText(70000).substr(0, 65536)));
  object.Call("ProcessZip");
  StringRef first = object.Call<StringRef>("GetOutput");
  object.Call("EndZip");
  StringRef last = object.Call<StringRef>("GetOutput");
  StringRef message = object.Get<StringRef>("ErrorMessage");
  object.Call("Close");
}

void DecompressorUse(refhost::Host& host, const fs::path&) {
  const std::string packed = ZlibCompress(SampleText(200000));
  ObjectRef object = host.NewObject("ZLibDecompressKWZ");
  object.Call("InitZip");
  object.Call<bool>("SetInput", host.String(packed));
  for (int i = 0; i < 4; ++i) {
    object.Call("ProcessZip");
    StringRef piece = object.Call<StringRef>("GetOutput");
  }
  object.Call("EndZip");
}

void OneShotUse(refhost::Host& host, const fs::path&) {
  StringRef packed =
      host.CallGlobal<StringRef>("CompressZLibKWZ", host.String("some text"), std::int32_t{-1});
  StringRef text = host.CallGlobal<StringRef>("DecompressZLibKWZ", packed, std::int32_t{9});
}

void GZipFileUse(refhost::Host& host, const fs::path& folder) {
  const refhost::FolderItemRef item = host.FolderItem((folder / "use.gz").string());
  ObjectRef file = host.NewObject("GZipFileKWZ");
  file.Call<bool>("Open", item, host.String("wb9"));
  file.Call("Write", host.String(SampleText(1000)));
  file.Call("WriteByte", std::int32_t{65});
  file.Call("Close");
  file.Call<bool>("Open", item, StringRef());
  StringRef piece = file.Call<StringRef>("Read", std::int32_t{500});
  file.Call<std::int32_t>("ReadByte");
  StringRef rest = file.Call<StringRef>("Read", std::int32_t{5000});
  StringRef message = file.Get<StringRef>("ErrorMessage");
}

const Scenario kScenarios[] = {
    {"compressor", &CompressorUse},
    {"decompressor", &DecompressorUse},
    {"one-shot", &OneShotUse},
    {"gzip", &GZipFileUse},
};

TEST_F(GZipFileFaultTest, EveryAllocationOfEveryUseCanFail) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    FailNothing();
    scenario.run(host(), folder());
    const long long allocations = ZeroedCalls();
    EXPECT_GT(allocations, 0);
    // One failure at each allocation, then every allocation from it on.
    for (const long long count : {1LL, kEveryCall}) {
      for (long long n = 1; n <= allocations; ++n) {
        SCOPED_TRACE(::testing::Message() << "from allocation " << n << ", " << count);
        FailZeroed(n, count);
        scenario.run(host(), folder());
        EXPECT_EQ(host().LiveStrings(), 0u);
        EXPECT_EQ(host().UnreleasedPluginStrings(), 0u);
      }
    }
  }
}

// Sets the compact tables' plan for the loads that follow, or with null takes it away. The plug-in
// reads it through the same C run time as this program, on Windows too.
void SetCompactPlan(const char* plan) {
#if defined(_WIN32)
  _putenv_s(kCompactPlanVariable, plan != nullptr ? plan : "");
#else
  if (plan != nullptr) {
    setenv(kCompactPlanVariable, plan, 1);
  } else {
    unsetenv(kCompactPlanVariable);
  }
#endif
}

// The compact method tables for old hosts are made inside the entry point, so the plan comes from
// the environment, which the hook reads at its first call.
class CompactTableFaultTest : public ::testing::Test {
 protected:
  void TearDown() override { SetCompactPlan(nullptr); }
  std::unique_ptr<refhost::Host> Load(const char* plan, double version) {
    SetCompactPlan(plan);
    refhost::Options options;
    options.version = version;
    auto host = std::make_unique<refhost::Host>(PluginPath(), options);
    SetCompactPlan(nullptr);
    return host;
  }
};

struct CompactCase {
  const char* plan;  // which of the three tables cannot be had, in registration order
  std::set<std::string> registered;
};
const CompactCase kCompactCases[] = {
    {"1", {"GZipFileKWZ", "ZLibDecompressKWZ"}},
    {"2", {"ZLibCompressKWZ", "ZLibDecompressKWZ"}},
    {"3", {"ZLibCompressKWZ", "GZipFileKWZ"}},
    {"2,2", {"ZLibCompressKWZ"}},
    {"1,3", {}},
};

TEST_F(CompactTableFaultTest, ClassWithoutItsTableIsLeftOutAndRegistrationGoesOn) {
  for (const CompactCase& c : kCompactCases) {
    SCOPED_TRACE(c.plan);
    std::unique_ptr<refhost::Host> host = Load(c.plan, 5.8);
    std::set<std::string> registered;
    for (const refhost::RegistrationEvent& event : host->Events()) {
      if (event.kind != refhost::RegistrationEvent::Kind::kClass) continue;
      registered.insert(event.classRecord.name);
      EXPECT_EQ(event.methodRecordWords, 3u);
      EXPECT_EQ(event.methodWords.size(), 3 * event.classRecord.methodCount)
          << "a class reaches the host only with its 12-byte table";
    }
    EXPECT_EQ(registered, c.registered);
    EXPECT_EQ(host->Calls("PluginRegisterClass"), static_cast<int>(c.registered.size()));
    EXPECT_EQ(host->GlobalMethods().size(), std::size(kGlobalDeclarations))
        << "the global methods are registered all the same";
    for (const std::string& error : host->Errors()) ADD_FAILURE() << "host: " << error;
    // The classes that were handed over work.
    for (const std::string& name : c.registered) {
      ObjectRef object = host->NewObject(name);
      EXPECT_FALSE(object.Get<StringRef>("Version").IsNil());
      EXPECT_EQ(object.Call<std::int32_t>("CRC32", std::int32_t{0}, host->String("123456789")),
                static_cast<std::int32_t>(0xCBF43926u));
    }
    EXPECT_EQ(
        host->CallGlobal<StringRef>("DecompressZLibKWZ",
                                    host->CallGlobal<StringRef>(
                                        "CompressZLibKWZ", host->String("abc"), std::int32_t{6}),
                                    std::int32_t{3})
            .Bytes(),
        "abc");
  }
}

TEST_F(CompactTableFaultTest, HostsThatReadFullRecordsNeedNoCopy) {
  std::unique_ptr<refhost::Host> host = Load("1,3", 6.0);
  EXPECT_EQ(host->Classes().size(), 3u);
  for (const std::string& error : host->Errors()) ADD_FAILURE() << "host: " << error;
}

}  // namespace
}  // namespace kwztest
