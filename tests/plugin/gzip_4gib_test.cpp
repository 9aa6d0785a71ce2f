// GZipFileKWZ on contents that cross 4 GiB. Position answers while it fits a host integer and -1
// after; a seek to a host integer lands on exactly that offset. A gzip layer that counts in 32 bits
// shows here: its position wraps at 4 GiB, so a seek back lands 4 GiB further on, Position reads
// small numbers again, and a refused backward seek while writing passes for a forward one and
// writes zeros. The contents are zeros but for a few pieces (tests/support/sparse_content.h).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/plugin/plugin_test.h"
#include "tests/support/sparse_content.h"

namespace kwztest {
namespace {

namespace fs = std::filesystem;
using refhost::ObjectRef;
using refhost::StringRef;

constexpr std::int64_t k3GiB = std::int64_t{3} << 30;
constexpr std::int64_t k4GiB = std::int64_t{1} << 32;
constexpr std::int32_t kNone = -1;  // Position past what a host integer holds

// Moved through in pieces this large: big enough to keep the calls few, small enough for a 32-bit
// process to hold a few at once.
constexpr std::int64_t kPiece = std::int64_t{8} << 20;

// The bytes of `content` from `at` on, at most `count` of them.
std::string Expected(const SparseContent& content, std::int64_t at, std::int64_t count) {
  const auto start = static_cast<std::uint64_t>(at);
  const std::uint64_t end = std::min(content.length, start + static_cast<std::uint64_t>(count));
  std::string out(end > start ? static_cast<std::size_t>(end - start) : 0, '\0');
  for (const SparsePiece& piece : content.pieces) {
    for (std::size_t i = 0; i < piece.bytes.size(); ++i) {
      const std::uint64_t offset = piece.offset + i;
      if (offset < start || offset >= end) continue;
      out[static_cast<std::size_t>(offset - start)] = piece.bytes[i];
    }
  }
  return out;
}

enum class Op {
  kSeek,      // Position = argument
  kRead,      // Read(argument): the content's next bytes
  kReadTo,    // Read in pieces up to offset argument: the content's bytes all the way
  kReadByte,  // ReadByte: argument
  kWrite,     // Write(text)
  kZerosTo,   // Write zeros in pieces up to offset argument
};

// One step of a walk through one open file, and the Position it leaves. A seek lands exactly when
// the Position it leaves is its argument; otherwise the gzip layer refused it and nothing moved.
struct Step {
  const char* what;
  Op op;
  std::int64_t argument;
  std::string text;
  std::int32_t position;
};

class GZip4GiBTest : public PluginTest {
 protected:
  ObjectRef Open(const fs::path& path, std::string_view mode) {
    ObjectRef file = host().NewObject(kGzipFile);
    EXPECT_TRUE(file.Call<bool>("Open", host().FolderItem(path.string()), Str(mode)));
    return file;
  }

  // Runs `steps` on `file`; `content` is what a reader meets, `at` where the file stands.
  void Walk(ObjectRef& file, const std::vector<Step>& steps, const SparseContent& content,
            std::int64_t at) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      switch (step.op) {
        case Op::kSeek:
          file.Set("Position", static_cast<std::int32_t>(step.argument));
          if (step.position == step.argument) at = step.argument;
          break;
        case Op::kRead:
          ExpectRead(file, content, at, step.argument);
          at += step.argument;
          break;
        case Op::kReadTo:
          for (; at < step.argument; at += std::min(kPiece, step.argument - at)) {
            if (!ExpectRead(file, content, at, std::min(kPiece, step.argument - at))) return;
          }
          break;
        case Op::kReadByte:
          EXPECT_EQ(file.Call<std::int32_t>("ReadByte"), step.argument);
          at += 1;
          break;
        case Op::kWrite:
          file.Call("Write", Str(step.text));
          EXPECT_EQ(file.Get<std::int32_t>("Lasterror"), 0);
          at += static_cast<std::int64_t>(step.text.size());
          break;
        case Op::kZerosTo: {
          const StringRef zeros = Str(std::string(static_cast<std::size_t>(kPiece), '\0'));
          for (; at < step.argument; at += std::min(kPiece, step.argument - at)) {
            const std::int64_t count = std::min(kPiece, step.argument - at);
            if (count == kPiece) {
              file.Call("Write", zeros);
            } else {
              file.Call("Write", Str(std::string(static_cast<std::size_t>(count), '\0')));
            }
            ASSERT_EQ(file.Get<std::int32_t>("Lasterror"), 0) << "at " << at;
          }
          break;
        }
      }
      EXPECT_EQ(file.Get<std::int32_t>("Position"), step.position);
    }
  }

 private:
  // Read(count) at `at` gives the content's bytes there; false when it did not.
  bool ExpectRead(ObjectRef& file, const SparseContent& content, std::int64_t at,
                  std::int64_t count) {
    const std::string got = file.Call<StringRef>("Read", static_cast<std::int32_t>(count)).Bytes();
    const bool same = got == Expected(content, at, count);
    EXPECT_TRUE(same) << count << " bytes read at " << at;
    EXPECT_EQ(file.Get<std::int32_t>("Lasterror"), 0);
    return same;
  }
};

// ABCDEFGHIJKLMNOP, zeros up to 4 GiB + 100, then XYZ; two pieces straddle 2 GiB and 4 GiB.
const SparseContent kReadContent = {
    {{0, "ABCDEFGHIJKLMNOP"}, {kIntMax, "ab"}, {k4GiB - 2, "wxyz"}, {k4GiB + 100, "XYZ"}},
    k4GiB + 103};

// The same content as a gzip file and as plain bytes, which the gzip layer reads as they are:
// there its seeks move the system's file offset, which must be 64 bits wide too.
struct ReadFileKind {
  const char* name;
  void (*write)(const fs::path&, const SparseContent&);
};
const ReadFileKind kReadFileKinds[] = {
    {"gzip", &WriteSparseGzipFile},
    {"plain", &WriteSparsePlainFile},
};

class GZip4GiBReadTest : public GZip4GiBTest, public ::testing::WithParamInterface<ReadFileKind> {};

TEST_P(GZip4GiBReadTest, PositionsSeeksAndBytesStayExactPast4GiB) {
  const TempFolder folder("gzip-4gib-read");
  const fs::path path = folder / "sparse";
  GetParam().write(path, kReadContent);
  ObjectRef file = Open(path, "rb");

  // One pass through the data, then seeks back from its end.
  const std::vector<Step> steps = {
      {"the first bytes", Op::kRead, 16, "", 16},
      {"a seek to 2^31 - 2", Op::kSeek, kIntMax - 1, "", kIntMax - 1},
      {"a read up to 2^31 - 1", Op::kRead, 1, "", kIntMax},
      {"a read across 2^31", Op::kRead, 2, "", kNone},
      {"reads up to 4 GiB - 2", Op::kReadTo, k4GiB - 2, "", kNone},
      {"a read across 4 GiB", Op::kRead, 4, "", kNone},
      {"reads up to 4 GiB + 100", Op::kReadTo, k4GiB + 100, "", kNone},
      {"the XYZ after 4 GiB, up to the end", Op::kRead, 10, "", kNone},
      {"the end of the data", Op::kReadByte, -1, "", kNone},
  };
  Walk(file, steps, kReadContent, 0);
  // The gzip layer checked the trailer's CRC and length (modulo 2^32) at the end.
  EXPECT_EQ(file.Get<std::int32_t>("ErrorCode"), Z_OK);
  EXPECT_TRUE(file.Call<StringRef>("Read", std::int32_t{10}).IsNil());
  EXPECT_EQ(file.Get<std::int32_t>("Lasterror"), 0);
  EXPECT_TRUE(file.Get<bool>("EOF"));

  // Seeks back to offsets above what is left of the position modulo 4 GiB, which a 32-bit count
  // would take for seeks forward.
  const std::vector<Step> back = {
      {"a seek back to 1000 from the end", Op::kSeek, 1000, "", 1000},
      {"the byte at 1000", Op::kReadByte, 0, "", 1001},
      {"a seek back to 10", Op::kSeek, 10, "", 10},
      {"the K at 10", Op::kReadByte, 'K', "", 11},
  };
  Walk(file, back, kReadContent, static_cast<std::int64_t>(kReadContent.length));
}

INSTANTIATE_TEST_SUITE_P(Files, GZip4GiBReadTest, ::testing::ValuesIn(kReadFileKinds),
                         [](const auto& param) { return std::string(param.param.name); });

// What the walks below leave, for tests/plugin/check_sparse_gzip.py to compare with what Python's
// gzip reads back. The first member ends at 4 GiB + 103; "ab" appends the second.
constexpr std::int64_t kFirstMember = k4GiB + 103;
const SparseContent kWrittenContent = {{{0, "ABCDEFGHIJKLMNOP"},
                                        {kIntMax - 2, "abcd"},
                                        {k4GiB - 2, "wxyz"},
                                        {k4GiB + 100, "XYZ"},
                                        {kFirstMember, "tail"},
                                        {kFirstMember + 1000, "END"}},
                                       kFirstMember + 1003};

// Leaves its file and the layout in gzip-4gib/ beside the test program, where the peer check
// finds them; they are made afresh on every run.
TEST_F(GZip4GiBTest, WritingPast4GiBWithAppendAndSeeksGivesTheContentPeersRead) {
  const fs::path folder = refhost::BesideExecutable("gzip-4gib");
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path path = folder / "written.gz";
  {
    ObjectRef file = Open(path, "wb1");
    const std::vector<Step> steps = {
        {"the first bytes", Op::kWrite, 0, "ABCDEFGHIJKLMNOP", 16},
        {"a seek forward, to 2^31 - 3", Op::kSeek, kIntMax - 2, "", kIntMax - 2},
        {"a write up to 2^31 - 1", Op::kWrite, 0, "ab", kIntMax},
        {"a write across 2^31", Op::kWrite, 0, "cd", kNone},
        {"zeros up to 3 GiB", Op::kZerosTo, k3GiB, "", kNone},
        {"a seek back at 3 GiB, refused", Op::kSeek, 100, "", kNone},
        {"zeros up to 4 GiB - 2", Op::kZerosTo, k4GiB - 2, "", kNone},
        {"a write across 4 GiB", Op::kWrite, 0, "wxyz", kNone},
        {"zeros up to 4 GiB + 100", Op::kZerosTo, k4GiB + 100, "", kNone},
        {"a write after 4 GiB", Op::kWrite, 0, "XYZ", kNone},
        {"a seek back after 4 GiB, refused", Op::kSeek, 1 << 30, "", kNone},
    };
    Walk(file, steps, kWrittenContent, 0);
    file.Call("Close");
    EXPECT_EQ(file.Get<std::int32_t>("Lasterror"), 0);
  }
  {
    // Positions count from the start of the appended member.
    ObjectRef file = Open(path, "ab");
    const std::vector<Step> steps = {
        {"the appended bytes", Op::kWrite, 0, "tail", 4},
        {"a seek forward in the appended member", Op::kSeek, 1000, "", 1000},
        {"bytes after the seek", Op::kWrite, 0, "END", 1003},
    };
    Walk(file, steps, kWrittenContent, 0);
    file.Call("Close");
    EXPECT_EQ(file.Get<std::int32_t>("Lasterror"), 0);
  }
  WriteSparseLayout(folder / "written.layout", kWrittenContent);
}

}  // namespace
}  // namespace kwztest
