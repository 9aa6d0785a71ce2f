// GZipFileKWZ over files damaged in every way the gzip layer tells apart, over files made by other
// tools, and files of ours that gzip(1) and Python's gzip read back.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "tests/plugin/gzip_file_test.h"

#if !defined(_WIN32)
#include "tests/support/peer_programs.h"
#endif

namespace kwztest {
namespace {

struct DamagedCase {
  const char* what;
  std::function<std::string(const std::string& gzip)> damage;
  std::optional<std::string> data;  // what Read gives before its first nil; nullopt: anything
  std::int32_t lastError;           // after that nil
  std::int32_t errorCode;
  const char* message;  // nullptr: nil
};

// The damage as one byte changed.
std::string Flipped(const std::string& bytes, std::size_t at) {
  return bytes.substr(0, at) + static_cast<char>(bytes.at(at) ^ 0x55) + bytes.substr(at + 1);
}

// What the file says once Read has given its first nil, and what a read after that gives.
void ExpectTheEndsAnswers(ObjectRef& file, const DamagedCase& c, const fs::path& path) {
  EXPECT_EQ(LastError(file), c.lastError);
  EXPECT_EQ(file.Get<std::int32_t>("ErrorCode"), c.errorCode);
  const StringRef message = file.Get<StringRef>("ErrorMessage");
  if (c.message != nullptr) {
    // The gzip layer names the file in its texts.
    EXPECT_EQ(message.Bytes(), path.string() + ": " + c.message);
    EXPECT_EQ(message.Encoding(), kwz::kEncodingASCII);
  } else if (c.errorCode == Z_OK) {
    EXPECT_TRUE(message.IsNil());
  } else {
    EXPECT_FALSE(message.IsNil());
  }
  EXPECT_EQ(LastError(file), -1);
  EXPECT_TRUE(file.Call<StringRef>("Read", std::int32_t{10}).IsNil());
  EXPECT_EQ(LastError(file), c.lastError) << "the end, again";
  EXPECT_EQ(file.Call<std::int32_t>("ReadByte"), -1);
}

TEST_F(GZipFileTest, DamagedTruncatedAndForeignFilesGiveTheGzipLayersAnswers) {
  const std::string content = SampleText(30000, 6);
  const std::string gzip = GzipBytes(content);
  const std::string plain = "plain text, no gzip header at all\n";
  const DamagedCase kCases[] = {
      // All the data there is, then the end with -5 where a complete file ends with 0.
      {"truncated trailer", [](const std::string& g) { return g.substr(0, g.size() - 5); }, content,
       Z_BUF_ERROR, Z_BUF_ERROR, "unexpected end of file"},
      {"truncated in the data", [](const std::string& g) { return g.substr(0, g.size() / 2); },
       std::nullopt, Z_BUF_ERROR, Z_BUF_ERROR, "unexpected end of file"},
      {"header only", [](const std::string& g) { return g.substr(0, 10); }, "", Z_BUF_ERROR,
       Z_BUF_ERROR, "unexpected end of file"},
      {"damaged CRC", [](const std::string& g) { return Flipped(g, g.size() - 8); }, std::nullopt,
       -1, Z_DATA_ERROR, "incorrect data check"},
      {"damaged length", [](const std::string& g) { return Flipped(g, g.size() - 2); },
       std::nullopt, -1, Z_DATA_ERROR, "incorrect length check"},
      {"damaged method", [](const std::string& g) { return Flipped(g, 2); }, "", -1, Z_DATA_ERROR,
       "unknown compression method"},
      {"damaged data", [](const std::string& g) { return Flipped(Flipped(g, 200), 201); },
       std::nullopt, -1, Z_DATA_ERROR, nullptr},
      // Read as the plain bytes they are.
      {"not gzip", [plain](const std::string&) { return plain; }, plain, 0, Z_OK, nullptr},
      {"empty file", [](const std::string&) { return std::string(); }, "", 0, Z_OK, nullptr},
      // Dropped without a word.
      {"trailing bytes", [](const std::string& g) { return g + std::string("\0\0garbage", 9); },
       content, 0, Z_OK, nullptr},
      {"two members", [](const std::string& g) { return g + g; }, content + content, 0, Z_OK,
       nullptr},
  };
  for (const DamagedCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path path = PathOf("damaged.gz");
    WriteFile(path, c.damage(gzip));
    ObjectRef file = NewFile();
    ASSERT_TRUE(Open(file, path, "rb"));
    const std::string got = ReadAll(file, 1000);
    if (c.data) {
      EXPECT_EQ(got, *c.data);
    } else {
      EXPECT_LE(got.size(), content.size());
    }
    ExpectTheEndsAnswers(file, c, path);
    file.Call("Close");
    EXPECT_EQ(LastError(file), c.errorCode == Z_BUF_ERROR ? Z_BUF_ERROR : Z_OK);

    // Rewind starts over after every end but corrupt data, which the gzip layer will not read
    // again: its answer is -1 there.
    file.Set("Lasterror", 0);
    ASSERT_TRUE(Open(file, path, "rb"));
    EXPECT_EQ(ReadAll(file, 1000), got);
    file.Call("Rewind");
    EXPECT_EQ(LastError(file), c.errorCode == Z_DATA_ERROR ? -1 : Z_OK);
    if (c.errorCode != Z_DATA_ERROR) {
      EXPECT_EQ(ReadAll(file, 1000), got);
    }
    file.Call("Close");
  }
}

struct Fixture {
  const char* file;
  const char* madeBy;
};
// Made by tests/data/gzip/make_fixtures.py; each holds the bytes of text.txt.
const Fixture kFixtures[] = {
    {"gzip9_named.gz", "gzip -9 -N, with a stored name"},
    {"pigz_blocks.gz", "pigz with small blocks"},
    {"python_mtime.gz", "Python's gzip, with a name and an mtime"},
    {"all_header_fields.gz", "by hand: FEXTRA, FNAME, FCOMMENT, FHCRC"},
    {"append_member.gz", "Python's gzip, a second member in append mode"},
    {"multi_member.gz", "gzip, Python (an empty member) and pigz, concatenated"},
    {"trailing_bytes.gz", "gzip, followed by zeros and text"},
};

class GZipFixtureTest : public GZipFileTest, public ::testing::WithParamInterface<Fixture> {
 protected:
  // A copy in the test's folder, so that every target opens it by a path of its own kind.
  fs::path Copy() {
    const fs::path path = PathOf(GetParam().file);
    fs::copy_file(TestData(std::string("gzip/") + GetParam().file), path);
    return path;
  }
};

TEST_P(GZipFixtureTest, ReadGivesTheRightBytes) {
  const std::string text = ReadFile(TestData("gzip/text.txt"));
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, Copy(), "rb"));
  // Pieces of uneven sizes, and single bytes between them, cross every member and block border.
  std::string got;
  for (std::int32_t piece = 1;; piece = (piece * 7 + 3) % 20000) {
    const StringRef part = file.Call<StringRef>("Read", piece + 1);
    if (part.IsNil()) break;
    got += part.Bytes();
    const std::int32_t byte = file.Call<std::int32_t>("ReadByte");
    if (byte == -1) break;
    got += static_cast<char>(byte);
  }
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text);
  EXPECT_TRUE(file.Get<bool>("EOF"));
  EXPECT_EQ(file.Get<std::int32_t>("ErrorCode"), Z_OK);
  file.Call("Close");
  EXPECT_EQ(LastError(file), Z_OK);
}

TEST_P(GZipFixtureTest, PositionLandsOnTheRightByte) {
  const std::string text = ReadFile(TestData("gzip/text.txt"));
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, Copy(), "rb"));
  // Member borders of the multi-member files lie at 20000 and 30000.
  for (std::int32_t offset : {0, 1, 19999, 20000, 29999, 30000, 69999, 35000, 5, 40000, 20001}) {
    SCOPED_TRACE(offset);
    file.Set("Position", offset);
    EXPECT_EQ(file.Call<std::int32_t>("ReadByte"),
              static_cast<unsigned char>(text[static_cast<std::size_t>(offset)]));
    EXPECT_EQ(file.Call<StringRef>("Read", std::int32_t{100}).Bytes(),
              text.substr(static_cast<std::size_t>(offset) + 1, 100));
  }
  file.Set("Position", 70000);
  EXPECT_EQ(file.Call<std::int32_t>("ReadByte"), -1);
  EXPECT_TRUE(file.Get<bool>("EOF"));
}

INSTANTIATE_TEST_SUITE_P(Peers, GZipFixtureTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& param) {
                           std::string name = param.param.file;
                           return name.substr(0, name.find('.'));
                         });

#if !defined(_WIN32)
using kwzsupport::PeerHere;
using kwzsupport::PeerOutput;
using kwzsupport::ShellQuoted;

struct Written {
  fs::path path;
  std::string content;
};

// gzip(1) tests the file and gives back its content, and so does Python's gzip, where each is.
void ExpectPeersRead(const Written& w, bool haveGzip, bool havePython) {
  SCOPED_TRACE(w.path.filename().string());
  if (haveGzip) {
    EXPECT_TRUE(PeerOutput("gzip -t " + ShellQuoted(w.path)).has_value()) << "gzip -t";
    const auto out = PeerOutput("gzip -dc " + ShellQuoted(w.path));
    ASSERT_TRUE(out.has_value()) << "gzip -dc";
    EXPECT_TRUE(*out == w.content) << "gzip -dc";
  }
  if (havePython) {
    const auto out = PeerOutput(
        "python3 -c 'import gzip, sys; sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())' " +
        ShellQuoted(w.path));
    ASSERT_TRUE(out.has_value()) << "python3";
    EXPECT_TRUE(*out == w.content) << "python3";
  }
}
#endif

TEST_F(GZipFileTest, FilesWeWritePassGzipAndPython) {
#if defined(_WIN32)
  GTEST_SKIP() << "peer tools run on Linux only";
#else
  const bool haveGzip = PeerHere("gzip --version");
  const bool havePython = PeerHere("python3 -c 'import gzip'");
  if (!haveGzip && !havePython) GTEST_SKIP() << "neither gzip nor python3";

  const std::string a = SampleText(70000, 11), b = RandomBytes(10000, 11);
  std::vector<Written> files;
  {
    ObjectRef file = NewFile();
    ASSERT_TRUE(Open(file, PathOf("mixed.gz"), "wb9"));
    file.Call("Write", Str(a));
    file.Call("WriteByte", std::int32_t{'#'});
    file.Call("SetParameter", std::int32_t{1}, std::int32_t{Z_FILTERED});
    file.Call("Flush", std::int32_t{Z_SYNC_FLUSH});
    file.Call("Write", Str(b));
    file.Call("Close");
    ASSERT_EQ(LastError(file), 0);
    files.push_back({PathOf("mixed.gz"), a + "#" + b});

    ASSERT_TRUE(Open(file, PathOf("appended.gz"), "wb"));
    file.Call("Write", Str(b));
    file.Call("Close");
    ASSERT_TRUE(Open(file, PathOf("appended.gz"), "ab"));
    file.Call("Write", Str(a));
    file.Call("Close");
    files.push_back({PathOf("appended.gz"), b + a});

    ASSERT_TRUE(Open(file, PathOf("empty.gz"), "wb"));
    file.Call("Write", Str(""));
    file.Call("Close");
    files.push_back({PathOf("empty.gz"), ""});

    ASSERT_TRUE(Open(file, PathOf("dropped.gz"), "wb"));
    file.Call("Write", Str(a));
  }  // dropped while open
  files.push_back({PathOf("dropped.gz"), a});

  for (const Written& w : files) ExpectPeersRead(w, haveGzip, havePython);
#endif
}

}  // namespace
}  // namespace kwztest
