// The reference host itself: what it refuses and what it tracks, since every other test relies
// on it to catch a plug-in that breaks the contract.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/plugin/plugin_test.h"
#include "tests/support/sparse_content.h"
#if !defined(_WIN32) && UINTPTR_MAX == 0xFFFFFFFFu && __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace kwztest {
namespace {

using refhost::HostError;
using refhost::StringRef;

class ReferenceHostTest : public PluginTest {};

TEST_F(ReferenceHostTest, CallsThatDoNotFitTheDeclarationAreRefused) {
  EXPECT_THROW(host().CallGlobal<StringRef>("CompressZLibKWZ", Str("x")), HostError);
  EXPECT_THROW(host().CallGlobal<std::int32_t>("CompressZLibKWZ", Str("x"), 6), HostError);
  EXPECT_THROW((host().BindGlobal<StringRef, StringRef>("CompressZLibKWZ")), HostError);
  EXPECT_THROW(host().CallGlobal<std::int32_t>("NoSuchMethod"), HostError);
  refhost::ObjectRef object = host().NewObject("ZLibCompressKWZ");
  EXPECT_THROW(object.Call<bool>("SetInput", std::int32_t{1}), HostError);
  EXPECT_THROW((object.Bind<void, StringRef>("InitZip")), HostError);
  EXPECT_THROW(object.Set("ErrorMessage", 1), HostError) << "read-only string property";
}

TEST_F(ReferenceHostTest, NamesAreMatchedWithoutRegardToCase) {
  EXPECT_EQ(host().CallGlobal<std::uint32_t>("crc32stringkwz", 0u, Str("123456789")), 0xCBF43926u);
  refhost::ObjectRef object = host().NewObject("ZLibCompressKWZ");
  EXPECT_EQ(object.Call<std::int32_t>("inputavail"), 0);
}

TEST_F(ReferenceHostTest, BoundCallsAdoptTheirResultsAndCheckTheObject) {
  const auto compress = host().BindGlobal<StringRef, StringRef, std::int32_t>("CompressZLibKWZ");
  {
    const StringRef packed = compress(Str("bound call"), 6);
    EXPECT_EQ(packed.Bytes(), ZlibCompress("bound call", 6));
    EXPECT_EQ(host().LiveStrings(), 1u);
  }
  EXPECT_EQ(host().LiveStrings(), 0u);

  refhost::ObjectRef compressor = host().NewObject("ZLibCompressKWZ");
  refhost::ObjectRef decompressor = host().NewObject("ZLibDecompressKWZ");
  const auto inputAvail = compressor.Bind<std::int32_t>("InputAvail");
  EXPECT_EQ(inputAvail(compressor), 0);
  EXPECT_THROW(inputAvail(decompressor), HostError) << "another class's object";
  compressor.Destroy();
  EXPECT_THROW(inputAvail(compressor), HostError) << "a destroyed object";
}

// A call made from the declaration alone reaches the member as a typed call does, and a string
// result is the host's to release like any other.
TEST_F(ReferenceHostTest, CallsFromTheDeclarationAloneReachTheMember) {
  const auto word = [](const void* p) { return reinterpret_cast<kwz::HostWord>(p); };
  const refhost::MethodInfo* compress = host().FindGlobal("CompressZLibKWZ");
  ASSERT_NE(compress, nullptr);
  const StringRef text = Str("declared call");
  {
    const StringRef packed = host().CallDeclared(*compress, nullptr, {word(text.get()), 9});
    EXPECT_EQ(packed.Bytes(), ZlibCompress("declared call", 9));
    EXPECT_EQ(host().LiveStrings(), 2u);
  }
  EXPECT_EQ(host().LiveStrings(), 1u);
  EXPECT_THROW(host().CallDeclared(*compress, nullptr, {word(text.get())}), HostError);

  refhost::ObjectRef object = host().NewObject("ZLibCompressKWZ");
  const refhost::MethodInfo* setInput = object.info().FindMethod("SetInput");
  ASSERT_NE(setInput, nullptr);
  EXPECT_TRUE(host().CallDeclared(*setInput, object.get(), {word(text.get())}).IsNil())
      << "a boolean result is dropped";
  EXPECT_EQ(object.Call<std::int32_t>("InputAvail"), 13);
}

// A string the host finds no memory for is nil, as a host answers, and the plug-in's result with
// it: the host's allocation failure must not leave it as an exception through the plug-in's
// noexcept frames, which ends the process.
TEST_F(ReferenceHostTest, ResultStringTheHostHasNoMemoryForIsNil) {
  const std::string content = SampleText(5000, 3);
  const StringRef packed = Str(ZlibDeflate(content, 6, 31));
  const TempFolder folder("host-string-room");
  WriteGzipFile(folder / "data.gz", content);
  refhost::ObjectRef file = host().NewObject(kGzipFile);
  ASSERT_TRUE(file.Call<bool>("Open", host().FolderItem((folder / "data.gz").string()), Str("rb")));

  host().LimitStringRoom(content.size() - 1);
  EXPECT_TRUE(host().CallGlobal<StringRef>("DecompressGZipKWZ", packed, 0).IsNil());
  EXPECT_EQ(host().RefusedStrings(), 1);
  EXPECT_TRUE(file.Call<StringRef>("Read", static_cast<std::int32_t>(content.size())).IsNil());
  EXPECT_EQ(file.Get<std::int32_t>("Lasterror"), -1) << "bytes read and lost are no end of data";
  EXPECT_EQ(host().RefusedStrings(), 2);

  host().LimitStringRoom(content.size());
  EXPECT_EQ(host().CallGlobal<StringRef>("DecompressGZipKWZ", packed, 0).Bytes(), content);
  EXPECT_EQ(host().RefusedStrings(), 2);
}

// The same with an allocation that truly fails: 2 GiB of content that the plug-in holds, and no
// second 2 GiB block beside it in the 4 GiB address space of a 32-bit Linux process. Under wine the
// largest block is about 0.6 GiB and the next one a little smaller, too close to place the two
// blocks reliably; the option above shows the refusal there.
TEST_F(ReferenceHostTest, ResultStringPastTheAddressSpaceIsNil) {
#if !defined(_WIN32) && UINTPTR_MAX == 0xFFFFFFFFu
  const std::uint64_t size = kIntMax;
#if __has_include(<valgrind/valgrind.h>)
  // memcheck's own mappings leave no 2 GiB block for the plug-in either.
  if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "NOTE: under valgrind the plug-in has no room for it";
#endif
#else
  const std::uint64_t size = 0;
  GTEST_SKIP() << "the 32-bit Linux build only";
#endif
  const TempFolder folder("host-no-memory");
  WriteSparseGzipFile(folder / "zeros.gz", SparseContent{{}, size});
  const StringRef packed = Str(ReadFile(folder / "zeros.gz"));
  const int built = host().Calls("REALBuildString");
  EXPECT_TRUE(host().CallGlobal<StringRef>("DecompressGZipKWZ", packed, 0).IsNil());
  EXPECT_EQ(host().Calls("REALBuildString"), built + 1) << "the plug-in held the content";
  EXPECT_EQ(host().RefusedStrings(), 1) << "the host found the memory after all";
}

// Every program of the project finds its plug-in through this one rule, so a program run with
// the variable set, set empty or unset loads what a user would expect.
TEST(DefaultPluginPathTest, TheVariableWinsUnlessItIsEmpty) {
  const char* saved = std::getenv("KWZ_PLUGIN");
  const std::optional<std::string> restore =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  const auto set = [](const std::optional<std::string>& value) {
#if defined(_WIN32)
    _putenv_s("KWZ_PLUGIN", value ? value->c_str() : "");
#else
    if (value) {
      setenv("KWZ_PLUGIN", value->c_str(), 1);
    } else {
      unsetenv("KWZ_PLUGIN");
    }
#endif
  };
  const std::string beside = refhost::BesideExecutable("Some.plugin");
  const struct {
    std::optional<std::string> variable;
    std::string expected;
  } cases[] = {
      {"/elsewhere/Other.plugin", "/elsewhere/Other.plugin"},
      {"", beside},
      {std::nullopt, beside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable.value_or("(unset)"));
    set(c.variable);
    EXPECT_EQ(refhost::DefaultPluginPath("Some.plugin"), c.expected);
  }
  set(restore);
}

}  // namespace
}  // namespace kwztest
