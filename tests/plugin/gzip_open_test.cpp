// GZipFileKWZ.Open: what it refuses and creates nothing for, what it takes, and what becomes of
// the file an object held before.
#include <functional>
#include <optional>

#include "tests/plugin/gzip_file_test.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kwztest {
namespace {

// Runs every outcome against both clearers, ten pairs, each on a fresh object and a fresh path.
// The same Open call is made twice, before and after the clearing, so its success the second time
// shows that the value left in Lasterror was the only thing in the way.
TEST_F(GZipFileTest, OpenRefusesAfterAFailedOutcomeUntilCloseOrAssigningZero) {
  struct Outcome {
    const char* what;
    std::function<void(ObjectRef&)> leave;
    std::int32_t lastError;
  };
  const Outcome kOutcomes[] = {
      {"a no-file answer", [](ObjectRef& f) { EXPECT_TRUE(f.Get<bool>("EOF")); }, kRefused},
      {"-1 written", [](ObjectRef& f) { f.Set("Lasterror", -1); }, -1},
      {"1 written", [](ObjectRef& f) { f.Set("Lasterror", 1); }, 1},
      {"the least integer written", [](ObjectRef& f) { f.Set("Lasterror", kIntMin); }, kIntMin},
      {"the greatest integer written", [](ObjectRef& f) { f.Set("Lasterror", kIntMax); }, kIntMax},
  };
  const std::function<void(ObjectRef&)> kClearers[] = {
      [](ObjectRef& f) { f.Call("Close"); },
      [](ObjectRef& f) { f.Set("Lasterror", 0); },
  };
  // Numbers the paths from new0.gz to new9.gz. Each pass ends by creating its file, so a shared
  // name would make the next pass's check that nothing exists fail.
  int n = 0;
  for (const Outcome& outcome : kOutcomes) {
    for (std::size_t i = 0; i < std::size(kClearers); ++i) {
      SCOPED_TRACE(testing::Message()
                   << outcome.what << ", cleared by " << (i == 0 ? "Close" : "Lasterror = 0"));
      const fs::path path = PathOf("new" + std::to_string(n++) + ".gz");
      ObjectRef file = NewFile();
      outcome.leave(file);
      EXPECT_FALSE(Open(file, path, "wb"));
      EXPECT_EQ(Handle(file), 0);
      EXPECT_EQ(LastError(file), outcome.lastError) << "refused without a change";
      EXPECT_FALSE(fs::exists(path)) << "a refused Open must not create the file";
      kClearers[i](file);
      EXPECT_EQ(LastError(file), 0);
      ASSERT_TRUE(Open(file, path, "wb"));
      EXPECT_NE(Handle(file), 0);
      EXPECT_EQ(LastError(file), 0);
    }
  }
}

// Modes the gzip layer takes: a nil one reads, and it reads past letters it does not know.
TEST_F(GZipFileTest, OpenTakesNilModesLevelsAndLongModes) {
  struct AcceptedOpen {
    const char* what;
    std::optional<std::string> mode;  // none: nil
    bool writes;
  };
  // The long mode is 2 + 1022 = 1024 characters, all of them known letters or repeats. In "w9h"
  // the digit is the compression level and h asks for Huffman coding only.
  const AcceptedOpen kCases[] = {
      {"nil mode reads", std::nullopt, false},
      {"1 KiB mode", "rb" + std::string(1022, 'b'), false},
      {"level and strategy", std::string("w9h"), true},
  };
  const std::string content = "read or written with an unusual mode";
  for (const AcceptedOpen& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path path = c.writes ? PathOf("written.gz") : GzipFile("data.gz", content);
    ObjectRef file = NewFile();
    // The mode goes in as a StringRef, since a mode of none has to reach the plugin as nil and not
    // as an empty string; an empty mode is refused in the test of refused opens.
    ASSERT_TRUE(file.Call<bool>("Open", Item(path), c.mode ? Str(*c.mode) : StringRef()));
    EXPECT_NE(Handle(file), 0);
    EXPECT_EQ(LastError(file), 0);
    EXPECT_EQ(host().UnreleasedPluginStrings(), 0u);
    if (c.writes) {
      file.Call("Write", Str(content));
      file.Call("Close");
      EXPECT_EQ(LastError(file), 0);
      EXPECT_EQ(GunzipFile(path), content);
    } else {
      EXPECT_EQ(ReadAll(file), content);
      // Proves the direction that the mode chose: a file opened for reading refuses even one byte,
      // and the -1 replaces the 0 that reading to the end left.
      file.Call("Write", Str("x"));
      EXPECT_EQ(LastError(file), -1) << "opened for reading";
    }
  }
}

struct RefusedOpen {
  const char* what;
  // None and empty are different cases: none passes a nil folder item, while an empty name passes
  // an item whose path is empty, not the test folder's own path.
  std::optional<std::string> name;  // within the test folder, may hold a zero byte; none: nil
  std::optional<std::string> mode;  // none: nil
  bool existing;  // the name is an existing gzip file, whose bytes must stay as they are
};

TEST_F(GZipFileTest, RefusedOpenGivesFalseAndCreatesOrTruncatesNothing) {
  const std::string kept = "kept as it is";
  // Strings holding a zero byte are built with an explicit length, because the plain constructor
  // would stop at that byte: "old.gz\0.other" is 6 + 1 + 6 = 13. If the plugin passed such a path
  // on as a C string, "wb" would truncate old.gz, and "new\0.gz" would create a file called new. A
  // mode cut the same way, "w\0b" to "w", would also truncate old.gz.
  const RefusedOpen kCases[] = {
      {"nil file", std::nullopt, std::string("rb"), false},
      {"nil file and mode", std::nullopt, std::nullopt, false},
      {"missing file", std::string("missing.gz"), std::string("rb"), false},
      {"missing folder", std::string("no-folder/new.gz"), std::string("wb"), false},
      {"directory, read", std::string("dir"), std::string("rb"), false},
      {"directory, write", std::string("dir"), std::string("wb"), false},
      {"directory, append", std::string("dir"), std::string("ab"), false},
      {"empty mode", std::string("new.gz"), std::string(""), false},
      {"mode without r, w or a", std::string("new.gz"), std::string("x9"), false},
      {"exclusive alone", std::string("old.gz"), std::string("x"), true},
      {"exclusive on an existing file", std::string("old.gz"), std::string("wx"), true},
      {"1 KiB mode without a direction", std::string("old.gz"), std::string(1024, 'z'), true},
      {"read and write", std::string("old.gz"), std::string("r+"), true},
      {"write and read", std::string("old.gz"), std::string("w+"), true},
      {"zero byte in the mode", std::string("old.gz"), std::string("w\0b", 3), true},
      {"zero byte ending the mode", std::string("old.gz"), std::string("r\0", 2), true},
      {"zero byte inside a reading mode", std::string("old.gz"), std::string("r\0w", 3), true},
      {"zero byte in the path", std::string("old.gz\0.other", 13), std::string("wb"), true},
      {"zero byte ending the path", std::string("old.gz\0", 7), std::string("wb"), true},
      {"zero byte in a path read", std::string("old.gz\0x", 8), std::string("rb"), true},
      {"zero byte before a new name", std::string("new\0.gz", 7), std::string("wb"), false},
      {"4 KiB path read", std::string(4096, 'p'), std::string("rb"), false},
      {"4 KiB path written", std::string(4096, 'p'), std::string("wb"), false},
      {"empty path, written", std::string(), std::string("wb"), false},
      {"empty path, read", std::string(), std::string("rb"), false},
  };
  // Must exist before the loop, both for the cases that open a directory and so that it is part of
  // each count of entries.
  fs::create_directories(PathOf("dir"));
  for (const RefusedOpen& c : kCases) {
    SCOPED_TRACE(c.what);
    // Written again for each case and before the entries are counted, so that damage done by one
    // case cannot show up as a failure of the next.
    const fs::path old = GzipFile("old.gz", kept);
    const std::size_t entries = static_cast<std::size_t>(
        std::distance(fs::directory_iterator(PathOf("")), fs::directory_iterator()));
    // The host's count runs on through all cases, so the value before the call is kept and
    // compared with the one after it.
    const int pathLookups = host().Calls("REALpathFromFolderItem");
    ObjectRef file = NewFile();
    FolderItemRef item;
    // The name is appended as text, which carries zero bytes and the 4096 characters over
    // unchanged. PathOf("") therefore has to end with a separator for the name to land inside the
    // test folder.
    if (c.name)
      item = host().FolderItem(c.name->empty() ? std::string() : PathOf("").string() + *c.name);
    EXPECT_FALSE(file.Call<bool>("Open", item, c.mode ? Str(*c.mode) : StringRef()));
    EXPECT_EQ(Handle(file), 0);
    EXPECT_EQ(LastError(file), -1);
    EXPECT_EQ(host().UnreleasedPluginStrings(), 0u);
    if (!c.name) {
      EXPECT_EQ(host().Calls("REALpathFromFolderItem"), pathLookups) << "no item, no path asked";
    }
    // Checked for every case, including those that name another file, by unpacking the content: a
    // truncated or rewritten old.gz would not give it back.
    EXPECT_EQ(GunzipFile(old), kept);
    EXPECT_EQ(std::distance(fs::directory_iterator(PathOf("")), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(entries))
        << "nothing created";
    EXPECT_TRUE(fs::is_directory(PathOf("dir")));
    ExpectNoFileAnswers(file);
  }
}

TEST_F(GZipFileTest, UnreadableAndUnwritableFilesAreRefused) {
#if defined(_WIN32)
  GTEST_SKIP() << "no POSIX permissions on this target";
#else
  // Root may open a file whatever its mode bits say, so the refusals expected below would not
  // happen.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const fs::path path = GzipFile("locked.gz", "locked");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  for (const char* mode : {"rb", "wb", "ab"}) {
    SCOPED_TRACE(mode);
    // A new object for each mode, because the -1 left by one refusal would make the next Open
    // refuse before the permissions were ever tried.
    ObjectRef file = NewFile();
    EXPECT_FALSE(Open(file, path, mode));
    EXPECT_EQ(LastError(file), -1);
  }
  // Gives the owner access again, without which the check below could not read the file. That
  // check shows that the "wb" and "ab" attempts left the content alone.
  chmod(path.c_str(), 0600);
  EXPECT_EQ(GunzipFile(path), "locked");
#endif
}

// The function is withheld through the host's options, so it is absent from the start and not
// taken away in the middle of a test.
class GZipFileWithoutPathsTest : public GZipFileTest {
 protected:
  refhost::Options HostOptions() const override { return Withholding("REALpathFromFolderItem"); }
};

TEST_F(GZipFileWithoutPathsTest, HostWithoutFolderItemPathsIsRefused) {
  ObjectRef file = NewFile();
  EXPECT_FALSE(Open(file, PathOf("new.gz"), "wb"));
  EXPECT_EQ(LastError(file), -1);
  EXPECT_FALSE(fs::exists(PathOf("new.gz")));
}

// The bytes are gone from the file: nil with -1 says so, where nil with 0 would pass for the end.
TEST_F(GZipFileTest, ReadWhoseStringTheHostCannotBuildFails) {
  const std::string content = SampleText(3000, 9);
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, GzipFile("data.gz", content), "rb"));
  // Withheld only after Open, so that the failure falls on Read alone.
  host().Withhold("REALBuildString");
  EXPECT_TRUE(file.Call<StringRef>("Read", std::int32_t{1000}).IsNil());
  EXPECT_EQ(LastError(file), -1);
  host().Supply("REALBuildString");
  // The failed Read used up bytes 0 to 999 of the 3000. This one asks for 5000 and gets the 2000
  // that are left, which shows that reading goes on behind the lost piece and that the -1 does not
  // block it.
  EXPECT_EQ(file.Call<StringRef>("Read", std::int32_t{5000}).Bytes(), content.substr(1000));
  EXPECT_EQ(LastError(file), 0);
  EXPECT_TRUE(file.Call<StringRef>("Read", std::int32_t{10}).IsNil());
  EXPECT_EQ(LastError(file), 0) << "the end of a complete file";
}

// Here no string can be built from the start, so Open itself also has to work without one.
class GZipFileWithoutStringsTest : public GZipFileTest {
 protected:
  refhost::Options HostOptions() const override { return Withholding("REALBuildString"); }
};

// The reference's read loops against a host that builds no string: each ends, and neither shows
// the failure as a file read to its end. The ReadByte loop needs no string, and tells a truncated
// end through ErrorCode alone. Once the host builds strings again, the same loops read it all.
TEST_F(GZipFileWithoutStringsTest, ReferenceReadLoopsEndAndReportTheFailure) {
  const std::string content = SampleText(3000, 4);
  const fs::path whole = GzipFile("whole.gz", content);
  const std::string bytes = GzipBytes(content, 9);
  const fs::path cut = PathOf("cut.gz");
  // A gzip trailer is 8 bytes, so taking off 12 removes it and the last 4 bytes of the compressed
  // data as well. Some of the content may then be lost, not just its check.
  WriteFile(cut, bytes.substr(0, bytes.size() - 12));

  // The whole file reads complete; the cut one ends with the unexpected end.
  const auto expectEnds = [&](const GzipRead& wholeRead, const GzipRead& cutRead) {
    EXPECT_TRUE(wholeRead.complete);
    EXPECT_EQ(wholeRead.content, content);
    EXPECT_FALSE(cutRead.complete);
    EXPECT_EQ(cutRead.ended, Z_BUF_ERROR);
  };
  ObjectRef file = NewFile();
  GzipRead read = ReadGzipFile(host(), file, whole.string());
  ASSERT_TRUE(read.opened);
  EXPECT_FALSE(read.complete);
  EXPECT_EQ(read.ended, -1) << "the bytes read could not be delivered";
  EXPECT_EQ(read.content, "");

  read = ReadGzipFileByBytes(host(), file, whole.string());
  GzipRead cutRead = ReadGzipFileByBytes(host(), file, cut.string());
  expectEnds(read, cutRead);
  read = cutRead;
  EXPECT_EQ(read.message, "") << "the host built no text";
  // Only a prefix is required, since how many bytes come out before the cut depends on the
  // compressed data.
  EXPECT_EQ(content.compare(0, read.content.size(), read.content), 0);

  // The text exists, but nil would pass for "no error": Lasterror says that the host had no room.
  ASSERT_TRUE(Open(file, cut, "rb"));
  // Reads up to the cut, where -1 ends the loop, to leave the file open in its error state for the
  // ErrorMessage checks.
  while (file.Call<std::int32_t>("ReadByte") >= 0) {
  }
  EXPECT_TRUE(file.Get<StringRef>("ErrorMessage").IsNil());
  EXPECT_EQ(LastError(file), Z_MEM_ERROR);
  host().Supply("REALBuildString");
  // The same file is asked again: the failed attempt did not use up the error, and the text
  // arrives as soon as the host can build it.
  const StringRef message = file.Get<StringRef>("ErrorMessage");
  EXPECT_NE(message.Bytes().find("unexpected end of file"), std::string::npos) << message.Bytes();
  EXPECT_EQ(LastError(file), -1);
  file.Call("Close");
  // Close of a file read up to a cut leaves Z_BUF_ERROR in Lasterror, and the next Open would
  // refuse because of it.
  file.Set("Lasterror", 0);

  read = ReadGzipFile(host(), file, whole.string());
  cutRead = ReadGzipFile(host(), file, cut.string());
  expectEnds(read, cutRead);
  EXPECT_NE(cutRead.message.find("unexpected end of file"), std::string::npos) << cutRead.message;
}

TEST_F(GZipFileTest, OpenOverAnOpenFileCompletesItFirst) {
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, PathOf("first.gz"), "wb"));
  // Kept to show that the second Open really replaced the file and did not go on with the first.
  const std::int32_t first = Handle(file);
  file.Call("Write", Str("first file"));
  ASSERT_TRUE(Open(file, PathOf("second.gz"), "wb"));
  EXPECT_NE(Handle(file), first);
  EXPECT_EQ(LastError(file), 0);
  // Read back while the object holds the second file and before any call to Close, so only the
  // second Open can have written the end of the first.
  EXPECT_EQ(GunzipFile(PathOf("first.gz")), "first file") << "closed and complete";
  file.Call("Write", Str("second file"));
  file.Call("Close");
  EXPECT_EQ(LastError(file), 0);
  file.Call("Close");
  EXPECT_EQ(LastError(file), 0) << "a second Close";
  EXPECT_EQ(GunzipFile(PathOf("second.gz")), "second file");
}

// The gzip layer reports a truncated file when it is closed after reading up to the cut.
TEST_F(GZipFileTest, OpenOverAFileWhoseCloseFailsEndsWithNoFile) {
  const std::string content = SampleText(5000);
  const std::string whole = GzipBytes(content);
  // Cuts 5 of the trailer's 8 bytes. The compressed data stays whole, so all the content is read,
  // and the error appears only at the end.
  WriteFile(PathOf("cut.gz"), whole.substr(0, whole.size() - 5));
  const fs::path other = GzipFile("other.gz", "other");
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, PathOf("cut.gz"), "rb"));
  EXPECT_EQ(ReadAll(file), content);
  EXPECT_EQ(LastError(file), Z_BUF_ERROR) << "the end of a truncated file";

  EXPECT_FALSE(Open(file, other, "rb"));
  // This is the check that shows the old file was closed: Lasterror already held Z_BUF_ERROR
  // before the call, so its value alone would not tell.
  EXPECT_EQ(Handle(file), 0);
  EXPECT_EQ(LastError(file), Z_BUF_ERROR) << "the failed close's code";
  EXPECT_FALSE(Open(file, other, "rb")) << "refused until the outcome is cleared";
  // With no file held, Close has nothing that could fail and sets Lasterror to 0, which lets the
  // next Open through.
  file.Call("Close");
  ASSERT_TRUE(Open(file, other, "rb"));
  EXPECT_EQ(ReadAll(file), "other");
}

TEST_F(GZipFileTest, CloseOfAFileThatCannotBeWrittenReportsTheGzipLayersError) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a device that refuses writes";
#else
  // Every write to this device fails for want of space, though opening it succeeds.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, "/dev/full", "wb"));
  file.Call("Write", Str("held in the gzip layer's buffer until the close"));
  EXPECT_EQ(LastError(file), 0);
  // Open has to close the held file first. That close writes the buffered data, meets the device's
  // error and reports it, and other.gz is never opened.
  EXPECT_FALSE(Open(file, GzipFile("other.gz", "x"), "rb"));
  EXPECT_EQ(Handle(file), 0);
  EXPECT_EQ(LastError(file), Z_ERRNO);

  // The flush that meets the failed write answers it; every flush after it is refused.
  file.Call("Close");
  ASSERT_TRUE(Open(file, "/dev/full", "wb"));
  file.Call("Write", Str("flushed at once"));
  // Forces the buffered text out, so the error appears here and not at the close as above.
  file.Call("Flush", std::int32_t{Z_SYNC_FLUSH});
  EXPECT_EQ(LastError(file), Z_ERRNO);
  file.Call("Flush", std::int32_t{Z_SYNC_FLUSH});
  EXPECT_EQ(LastError(file), Z_STREAM_ERROR);
  file.Call("Write", Str("more"));
  EXPECT_EQ(LastError(file), -1);
  file.Call("Close");
  // Close gives the error of the write that failed first, not the Z_STREAM_ERROR of the second
  // flush or the -1 of the refused Write.
  EXPECT_EQ(LastError(file), Z_ERRNO);
#endif
}

}  // namespace
}  // namespace kwztest
