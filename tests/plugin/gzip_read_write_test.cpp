// GZipFileKWZ's Write, WriteByte, Read, ReadByte and Position on a file of their own direction.
#include <limits>

#include "tests/plugin/gzip_file_test.h"

namespace kwztest {
namespace {

// The gzip layer counts 0 bytes written both for no bytes and for a file being read; every write
// to a file being read fails, the empty one too.
TEST_F(GZipFileTest, WriteOfNothingAnswersAsEveryWriteInItsDirection) {
  struct Case {
    const char* mode;
    // Lasterror after each write in this mode, whatever the write holds.
    std::int32_t expected;
  };
  const Case kCases[] = {{"rb", -1}, {"r", -1}, {"wb", 0}, {"ab", 0}, {"wb9", 0}, {"wT", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    // Made anew for each case, since the path is shared and the writing modes truncate or extend
    // what the case before left there.
    const fs::path path = GzipFile("data.gz", "data");
    ObjectRef file = NewFile();
    ASSERT_TRUE(Open(file, path, c.mode));
    // The empty write comes both before and after a write with bytes, so its answer is shown not
    // to depend on what went before.
    for (const char* data : {"", "abc", ""}) {
      SCOPED_TRACE(data);
      file.Call("Write", Str(data));
      EXPECT_EQ(LastError(file), c.expected);
    }
    // The refused writes must not have disturbed the reader: the whole content is still there to
    // read.
    if (c.mode[0] == 'r') {
      EXPECT_EQ(ReadAll(file), "data");
    }
    file.Call("Close");
    EXPECT_EQ(LastError(file), Z_OK);
  }
}

TEST_F(GZipFileTest, WriteOfNilFailsAndOfNothingSucceeds) {
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, PathOf("empty.gz"), "wb"));
  // A default StringRef is nil, which is told apart from an empty string: nil gives -1, "" gives
  // 0. The empty write comes second to show that the failure does not stick to the file.
  file.Call("Write", StringRef());
  EXPECT_EQ(LastError(file), -1);
  file.Call("Write", Str(""));
  EXPECT_EQ(LastError(file), 0);
  file.Call("Close");
  EXPECT_EQ(LastError(file), 0);
  EXPECT_EQ(GunzipFile(PathOf("empty.gz")), "");
}

TEST_F(GZipFileTest, WriteByteWritesTheLowEightBits) {
  struct Case {
    std::int32_t value;
    char byte;
  };
  // The byte written is the value modulo 256: 321 is 256 + 65, so 'A'; -1 has all bits set, so
  // 0xFF; the least integer ends in eight zero bits and the greatest in eight ones.
  const Case kCases[] = {{321, 'A'},  {0, '\0'},        {-1, '\xFF'},    {255, '\xFF'},
                         {256, '\0'}, {256 + 'z', 'z'}, {kIntMin, '\0'}, {kIntMax, '\xFF'}};
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, PathOf("bytes.gz"), "wb"));
  std::string expected;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    // 7 is a marker that the call has to overwrite; without it a 0 left by the previous write
    // would pass for this one's answer.
    file.Set("Lasterror", 7);
    file.Call("WriteByte", c.value);
    EXPECT_EQ(LastError(file), 0);
    expected += c.byte;
  }
  file.Call("Close");
  EXPECT_EQ(LastError(file), 0);
  EXPECT_EQ(GunzipFile(PathOf("bytes.gz")), expected);
}

TEST_F(GZipFileTest, LargeWritesArriveWhole) {
  // Half that hardly compresses and half that does, handed over in a single Write of 600000 bytes.
  const std::string data = RandomBytes(300000, 5) + SampleText(300000, 5);
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, PathOf("large.gz"), "wb9"));
  file.Call("Write", Str(data));
  EXPECT_EQ(LastError(file), 0);
  file.Call("Close");
  EXPECT_EQ(GunzipFile(PathOf("large.gz")), data);
}

TEST_F(GZipFileTest, ReadPastTheEndGivesWhatIsLeftThenNil) {
  const std::string content = SampleText(50);
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, GzipFile("fifty.gz", content), "rb"));
  EXPECT_EQ(file.Call<StringRef>("Read", std::int32_t{20}).Bytes(), content.substr(0, 20));
  EXPECT_FALSE(file.Get<bool>("EOF"));
  file.Set("Lasterror", 7);
  // Only 30 of the 50 bytes are left, so asking for 100 gives a short string and Lasterror 0, not
  // nil.
  const StringRef rest = file.Call<StringRef>("Read", std::int32_t{100});
  EXPECT_EQ(rest.Bytes(), content.substr(20));
  EXPECT_EQ(rest.Encoding(), kwz::kEncodingBinary);
  EXPECT_EQ(LastError(file), 0);
  file.Set("Lasterror", 7);
  EXPECT_TRUE(file.Call<StringRef>("Read", std::int32_t{100}).IsNil());
  EXPECT_EQ(LastError(file), 0) << "the end of the data is no error";
  EXPECT_TRUE(file.Get<bool>("EOF"));
  // Reading EOF has itself set Lasterror to -1, so Lasterror must be looked at before EOF, as
  // above; afterwards the read's own result is gone.
  EXPECT_EQ(LastError(file), -1);

  // EOF turns true only once a read tried to go past the end: reading exactly to it is not enough.
  file.Call("Rewind");
  EXPECT_EQ(file.Call<StringRef>("Read", std::int32_t{50}).Bytes(), content);
  EXPECT_FALSE(file.Get<bool>("EOF"));
  EXPECT_TRUE(file.Call<StringRef>("Read", std::int32_t{1}).IsNil());
  EXPECT_TRUE(file.Get<bool>("EOF"));
}

TEST_F(GZipFileTest, ReadOfNoBytesOrFewerIsRefusedAndConsumesNothing) {
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, GzipFile("data.gz", "abcdef"), "rb"));
  for (std::int32_t count : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(count);
    file.Set("Lasterror", 7);
    EXPECT_TRUE(file.Call<StringRef>("Read", count).IsNil());
    EXPECT_EQ(LastError(file), -1);
  }
  // All six bytes are still there, so none of the refused counts moved the position.
  EXPECT_EQ(ReadAll(file), "abcdef");
}

// 2 GiB cannot be had in a 32-bit Windows process, where this must give nil and consume nothing;
// where it can be had (64-bit targets, a 32-bit Linux process on a 64-bit kernel) the read simply
// succeeds.
TEST_F(GZipFileTest, ReadOfMoreThanCanBeAllocatedGivesNil) {
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, GzipFile("data.gz", "abcdef"), "rb"));
  const StringRef huge = file.Call<StringRef>("Read", std::numeric_limits<std::int32_t>::max());
  // Either outcome passes, but a nil must come with -1 and leave the six bytes unread; a success
  // is a short read of those six.
  if (huge.IsNil()) {
    EXPECT_EQ(LastError(file), -1);
    EXPECT_EQ(ReadAll(file), "abcdef");
  } else {
    EXPECT_EQ(huge.Bytes(), "abcdef");
    EXPECT_EQ(LastError(file), 0);
  }
}

TEST_F(GZipFileTest, ReadByteLeavesLasterrorAtMinusOne) {
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, GzipFile("two.gz", "A\xFF"), "rb"));
  // Byte 0xFF comes back as 255, not sign-extended to -1, which stays free to mean the end. As
  // Lasterror is -1 after a good byte too, only the returned value tells the two apart.
  for (std::int32_t expected : {65, 255, -1, -1}) {
    file.Set("Lasterror", 7);
    EXPECT_EQ(file.Call<std::int32_t>("ReadByte"), expected);
    EXPECT_EQ(LastError(file), -1);
  }
  EXPECT_TRUE(file.Get<bool>("EOF"));
}

TEST_F(GZipFileTest, ReadByteAndReadShareOnePosition) {
  const std::string content = SampleText(20000, 9);
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, GzipFile("data.gz", content), "rb"));
  std::string got;
  // Each round takes 1 + 777 = 778 bytes. After 25 rounds 19450 are read, and the last round gets
  // 1 + 549, so the loop stops exactly at the end without meeting a nil.
  while (got.size() < content.size()) {
    const std::int32_t byte = file.Call<std::int32_t>("ReadByte");
    ASSERT_NE(byte, -1);
    got += static_cast<char>(byte);
    got += file.Call<StringRef>("Read", std::int32_t{777}).Bytes();
    EXPECT_EQ(file.Get<std::int32_t>("Position"), static_cast<std::int32_t>(got.size()));
  }
  EXPECT_EQ(got, content);
}

TEST_F(GZipFileTest, PositionReadsAndSeeksInTheUncompressedData) {
  const std::string content = SampleText(100000, 4);
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, GzipFile("data.gz", content), "rb"));
  file.Set("Lasterror", 7);
  EXPECT_EQ(file.Get<std::int32_t>("Position"), 0);
  // The offsets jump both ways, touch the first and the last byte (0 and 99999), and go back by a
  // single byte from 65536 to 65535.
  for (std::int32_t offset : {500, 99999, 10, 0, 65536, 65535, 3}) {
    SCOPED_TRACE(offset);
    file.Set("Position", offset);
    EXPECT_EQ(file.Get<std::int32_t>("Position"), offset);
    // ReadByte answers 0 to 255, while plain char may be signed, hence the cast before comparing.
    EXPECT_EQ(file.Call<std::int32_t>("ReadByte"),
              static_cast<unsigned char>(content[static_cast<std::size_t>(offset)]));
    EXPECT_EQ(file.Get<std::int32_t>("Position"), offset + 1);
    file.Set("Lasterror", 7);
    file.Set("Position", offset);
    EXPECT_EQ(LastError(file), 7) << "Position leaves Lasterror alone";
  }
  file.Set("Position", 40);
  EXPECT_EQ(file.Call<std::int32_t>("ReadByte"), static_cast<unsigned char>(content[40]));
  // The position is 41 here, one past the byte just read at 40, and has to stay there.
  file.Set("Position", -5);
  EXPECT_EQ(file.Get<std::int32_t>("Position"), 41) << "a refused seek stays where it was";
  EXPECT_EQ(file.Call<std::int32_t>("ReadByte"), static_cast<unsigned char>(content[41]));
  file.Call("Rewind");
  EXPECT_EQ(LastError(file), Z_OK);
  EXPECT_EQ(file.Get<std::int32_t>("Position"), 0);
  EXPECT_EQ(ReadAll(file, 30000), content);
  EXPECT_EQ(file.Get<std::int32_t>("Position"), 100000);
}

TEST_F(GZipFileTest, PositionWhileWritingCountsBytesAndSeeksForwardWithZeros) {
  ObjectRef file = NewFile();
  ASSERT_TRUE(Open(file, PathOf("holes.gz"), "wb"));
  file.Call("Write", Str("head"));
  EXPECT_EQ(file.Get<std::int32_t>("Position"), 4);
  // Four bytes are written, so seeking to 10 leaves a gap of six, which the next write fills with
  // zeros: 4 + 6 + 4 = 14.
  file.Set("Position", 10);
  file.Call("Write", Str("tail"));
  EXPECT_EQ(file.Get<std::int32_t>("Position"), 14);
  file.Set("Position", 2);
  EXPECT_EQ(file.Get<std::int32_t>("Position"), 14) << "a written file does not go back";
  file.Call("Close");
  // The length is given because the literal holds zero bytes; without it the string would end
  // after "head".
  EXPECT_EQ(GunzipFile(PathOf("holes.gz")), std::string("head\0\0\0\0\0\0tail", 14));
}

// The gzip layer drops a pending forward seek before it refuses a negative one or, while writing,
// a backward one: the gap asked for would vanish and the next write land at the old end, with
// Lasterror 0. A refused seek moves nothing; the accepted one before it stands.
TEST_F(GZipFileTest, RefusedSeekLeavesTheAcceptedOneStanding) {
  struct Case {
    const char* what;
    const char* mode;
    // The first seek, which must hold; the one in `refused` follows it with no read or write
    // between, while the first is still pending.
    std::int32_t accepted;
    std::int32_t refused;
  };
  // With 10 bytes written, 5 lies behind the written data, whereas 50 lies ahead of it but behind
  // the pending 100; both count as going back.
  const Case kCases[] = {
      {"writing, back behind what was written", "wb", 200, 5},
      {"writing, back but still ahead of what was written", "wb", 100, 50},
      {"writing, negative", "wb", 200, -5},
      {"writing, the least host integer", "wb", 200, kIntMin},
      {"writing plain bytes, back", "wT", 200, 5},
      {"appending, back", "ab", 200, 5},
      {"reading, negative", "rb", 500000, -5},
      {"reading, the least host integer", "rb", 500000, kIntMin},
  };
  // Random content makes 100 bytes from a wrong offset practically certain to differ, and 1 MiB
  // leaves room for the read at 500000.
  const std::string content = RandomBytes(1 << 20, 5);
  const std::string head = "0123456789";
  const std::string before = "kept";  // what the appended file held
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string mode = c.mode;
    const bool reading = mode == "rb";
    // Only "ab" keeps the "kept" already in the file; "wb" and "wT" start it afresh.
    const fs::path path = reading ? GzipFile("read.gz", content) : GzipFile("write.gz", before);
    ObjectRef file = NewFile();
    ASSERT_TRUE(Open(file, path, mode));
    if (!reading) file.Call("Write", Str(head));
    file.Set("Position", c.accepted);
    EXPECT_EQ(file.Get<std::int32_t>("Position"), c.accepted);
    file.Set("Position", c.refused);
    EXPECT_EQ(file.Get<std::int32_t>("Position"), c.accepted) << "the refused seek moved it";
    if (reading) {
      const std::size_t at = static_cast<std::size_t>(c.accepted);
      EXPECT_EQ(file.Call<StringRef>("Read", std::int32_t{100}).Bytes(), content.substr(at, 100));
      EXPECT_EQ(file.Get<std::int32_t>("Position"), c.accepted + 100);
      continue;
    }
    // This write carries out the pending seek, so X must land at the accepted offset: at 200,
    // Position becomes 201.
    file.Call("Write", Str("X"));
    EXPECT_EQ(LastError(file), Z_OK);
    EXPECT_EQ(file.Get<std::int32_t>("Position"), c.accepted + 1);
    file.Call("Close");
    ASSERT_EQ(LastError(file), Z_OK);
    // For 200 this is 10 bytes of head, 190 zeros and X, 201 in all.
    const std::string written =
        head + std::string(static_cast<std::size_t>(c.accepted) - head.size(), '\0') + "X";
    if (mode == "wT") {
      EXPECT_EQ(ReadFile(path), written);
    } else {
      // Positions while appending count from this opening, not from the start of the file, so
      // "kept" comes in front of the 201 bytes and shifts none of the offsets above.
      EXPECT_EQ(GunzipFile(path), mode == "ab" ? before + written : written);
    }
  }
}

}  // namespace
}  // namespace kwztest
