// A gzip file cut where the gzip layer's reading has just filled its output buffer with the last
// input it had: zlib's gzip layer as released takes such a file for a complete one, ours reports
// the unexpected end, as for every other cut. The cut is found in generated data, the released
// layer (linked beside ours with zlib's z_ prefix) shows the fault on it, and a raw inflate of the
// deflate data, framed by the test itself, tells what the file really holds.
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/plugin/plugin_test.h"

// zlib's gzip layer as released, from the same source without our change (kwz_zlib_unpatched).
extern "C" {
gzFile z_gzopen(const char* path, const char* mode);
int z_gzread(gzFile file, voidp buffer, unsigned length);
z_off_t z_gzseek(gzFile file, z_off_t offset, int whence);
const char* z_gzerror(gzFile file, int* status);
int z_gzclose_r(gzFile file);
}

namespace kwztest {
namespace {

namespace fs = std::filesystem;
using refhost::ObjectRef;
using refhost::StringRef;

// The gzip layer decompresses into a buffer of twice its 8 KiB input size when it is read in
// pieces smaller than that.
constexpr std::size_t kLayerOutput = 16384;
constexpr std::int32_t kPiece = 4096;
constexpr std::size_t kHeader = 10;  // deflateInit2's gzip header: no name, no extra fields

// The oracle: what a gzip file of one member really holds, by a raw inflate of the bytes between
// the fixed header and the trailer, which it checks itself.
struct Inflated {
  std::string data;  // everything the deflate data gives
  bool complete;     // the deflate data ends, and a matching CRC-32 and length follow it
};

Inflated RawInflate(const std::string& file) {
  Inflated result{{}, false};
  if (file.size() < kHeader) return result;
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + kHeader));
  s.avail_in = static_cast<uInt>(file.size() - kHeader);
  int status = Z_OK;
  char piece[65536];
  do {
    s.next_out = reinterpret_cast<Bytef*>(piece);
    s.avail_out = sizeof piece;
    status = inflate(&s, Z_NO_FLUSH);
    result.data.append(piece, sizeof piece - s.avail_out);
  } while (status == Z_OK);
  const std::size_t end = kHeader + s.total_in;
  inflateEnd(&s);
  if (status != Z_STREAM_END || file.size() < end + 8) return result;
  const auto word = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(file[at + i]);
    return value;
  };
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(result.data.data()),
                         static_cast<uInt>(result.data.size()));
  result.complete =
      word(end) == crc && word(end + 4) == static_cast<std::uint32_t>(result.data.size());
  return result;
}

// Where the raw inflate of the deflate data has produced each multiple of the gzip layer's output
// buffer: the file offsets near which a cut ends the input as that buffer fills.
std::vector<std::size_t> OutputBufferEdges(const std::string& file) {
  std::vector<std::size_t> edges;
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + kHeader));
  s.avail_in = static_cast<uInt>(file.size() - kHeader);
  std::string out(kLayerOutput, '\0');
  int status = Z_OK;
  while (status == Z_OK) {
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    status = inflate(&s, Z_NO_FLUSH);
    if (s.avail_out == 0) edges.push_back(kHeader + s.total_in);
  }
  inflateEnd(&s);
  return edges;
}

struct LayerRead {
  std::string data;
  int status;  // the layer's status after its last read; Z_OK for a file it takes as complete
};

// Reads a file to its end through the released gzip layer, as GZipFileKWZ reads it: in pieces,
// or after a seek to `seek`.
LayerRead ReleasedLayerRead(const fs::path& path, std::optional<z_off_t> seek = std::nullopt) {
  LayerRead result{{}, Z_ERRNO};
  gzFile file = z_gzopen(path.string().c_str(), "rb");
  if (file == nullptr) return result;
  if (seek) z_gzseek(file, *seek, SEEK_SET);
  char piece[kPiece];
  int got = 0;
  while ((got = z_gzread(file, piece, sizeof piece)) > 0) {
    result.data.append(piece, static_cast<std::size_t>(got));
  }
  z_gzerror(file, &result.status);
  if (got < 0 && result.status == Z_OK) result.status = Z_ERRNO;
  z_gzclose_r(file);
  return result;
}

class GZipTruncationTest : public PluginTest {
 protected:
  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_ / name;
    WriteFile(path, bytes);
    return path;
  }
  ObjectRef OpenForReading(const fs::path& path) {
    ObjectRef file = host().NewObject("GZipFileKWZ");
    EXPECT_TRUE(file.Call<bool>("Open", host().FolderItem(path.string()), Str("rb")));
    return file;
  }

 private:
  TempFolder folder_{"truncation"};
};

TEST_F(GZipTruncationTest, CutAtTheLayersBufferEdgeIsReportedAsAnUnexpectedEnd) {
  const std::string content = SampleText(120000, 17);
  const std::string whole = GzipBytes(content);
  ASSERT_TRUE(RawInflate(whole).complete);
  ASSERT_EQ(RawInflate(whole).data, content);

  // The first cut near an edge that the released layer reads as a complete file.
  std::optional<std::size_t> edgeCut;
  for (const std::size_t edge : OutputBufferEdges(whole)) {
    for (std::size_t cut = edge - 16; cut <= edge + 16 && !edgeCut; ++cut) {
      if (cut >= whole.size() - 8) break;
      if (ReleasedLayerRead(Write("probe.gz", whole.substr(0, cut))).status == Z_OK) edgeCut = cut;
    }
    if (edgeCut) break;
  }
  ASSERT_TRUE(edgeCut.has_value()) << "no cut of this data hits the fault";
  SCOPED_TRACE("cut at " + std::to_string(*edgeCut) + " of " + std::to_string(whole.size()));
  const fs::path path = Write("cut.gz", whole.substr(0, *edgeCut));

  const Inflated truth = RawInflate(whole.substr(0, *edgeCut));
  ASSERT_FALSE(truth.complete);
  ASSERT_EQ(truth.data, content.substr(0, truth.data.size()));
  const LayerRead released = ReleasedLayerRead(path);
  EXPECT_EQ(released.status, Z_OK) << "the fault: a truncated file read as complete";
  EXPECT_EQ(released.data.size() % kLayerOutput, 0u);

  // Ours: every byte the deflate data holds, then the end reported.
  ObjectRef file = OpenForReading(path);
  std::string got;
  for (;;) {
    const StringRef piece = file.Call<StringRef>("Read", kPiece);
    if (piece.IsNil()) break;
    EXPECT_EQ(file.Get<std::int32_t>("Lasterror"), 0) << "a read that delivers data";
    got += piece.Bytes();
  }
  EXPECT_EQ(file.Get<std::int32_t>("Lasterror"), Z_BUF_ERROR);
  EXPECT_TRUE(got == truth.data) << got.size() << " bytes read, " << truth.data.size() << " held";
  EXPECT_EQ(file.Get<std::int32_t>("ErrorCode"), Z_BUF_ERROR);
  EXPECT_EQ(file.Get<StringRef>("ErrorMessage").Bytes(),
            path.string() + ": unexpected end of file");
  file.Call("Close");
  EXPECT_EQ(file.Get<std::int32_t>("Lasterror"), Z_BUF_ERROR);

  // A seek into the missing part, or to just behind the last byte held, finds the same end.
  for (const std::size_t target : {content.size(), truth.data.size()}) {
    SCOPED_TRACE("seek to " + std::to_string(target));
    EXPECT_EQ(ReleasedLayerRead(path, static_cast<z_off_t>(target)).status, Z_OK);
    file.Set("Lasterror", 0);
    ASSERT_TRUE(file.Call<bool>("Open", host().FolderItem(path.string()), Str("rb")));
    file.Set("Position", static_cast<std::int32_t>(target));
    EXPECT_TRUE(file.Call<StringRef>("Read", kPiece).IsNil());
    EXPECT_EQ(file.Get<std::int32_t>("Lasterror"), Z_BUF_ERROR);
    file.Call("Close");
    EXPECT_EQ(file.Get<std::int32_t>("Lasterror"), Z_BUF_ERROR);
  }
}

// Every cut of a small file, read through the plug-in, gives what the deflate data holds and ends
// with -5; the uncut file ends with 0.
TEST_F(GZipTruncationTest, EveryCutEndsWithTheUnexpectedEndAndAllItsData) {
  const std::string content = SampleText(3000, 5) + RandomBytes(500, 5);
  const std::string whole = GzipBytes(content);
  for (std::size_t cut = kHeader; cut <= whole.size(); ++cut) {
    const Inflated truth = RawInflate(whole.substr(0, cut));
    ObjectRef file = OpenForReading(Write("cut.gz", whole.substr(0, cut)));
    std::string got;
    for (StringRef piece; !(piece = file.Call<StringRef>("Read", std::int32_t{700})).IsNil();) {
      got += piece.Bytes();
    }
    const std::int32_t end = file.Get<std::int32_t>("Lasterror");
    if (got != truth.data || end != (truth.complete ? 0 : Z_BUF_ERROR)) {
      FAIL() << "cut at " << cut << ": " << got.size() << " of " << truth.data.size()
             << " bytes, Lasterror " << end;
    }
  }
}

}  // namespace
}  // namespace kwztest
