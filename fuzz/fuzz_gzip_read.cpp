// GZipFileKWZ reading fuzzed file contents with fuzzed read sizes, seeks and rewinds, side by side
// with zlib's own gzip layer reading the same file with the same calls: every byte, every
// position, every end-of-file and error status must be zlib's, and `Lasterror` what the class
// documents for it.
//
// A file cut short must never read as complete: with bit 2 the gzip file zlib made is cut at a
// fuzzed point, and after the operations both readers start again and read to the end, which must
// give a prefix of the original data and end with Z_BUF_ERROR wherever the cut lies inside the
// member. Which cuts those are is known from the file's own length, not from either reader.
//
// Input: a flags byte (bit 0: the contents are first made into a gzip file by zlib; bit 1: the
// file is opened with a nil mode, which reads; bit 2: as bit 0, and the file is then cut), the
// number of operations, the operations (a code and its argument), with bit 2 the cut (4 bytes),
// then the file contents.
#include <zlib.h>

#include <cstdio>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/gzip_files.h"

namespace {

using kwzfuzz::FuzzInput;
using refhost::ObjectRef;
using refhost::StringRef;

// Read sizes and seek targets beyond this only make the runs slower.
constexpr std::int32_t kLimit = 1 << 20;

constexpr unsigned kDrainPiece = 4096;

// The `Lasterror` a `Read` leaves when the gzip layer answered `n`: 0 for data, -1 for a
// failure, and at the end 0, or Z_BUF_ERROR when the input ended inside a member.
std::int32_t ReadStatus(gzFile expected, int n) {
  if (n > 0) return 0;
  if (n < 0) return -1;
  int status = Z_OK;
  gzerror(expected, &status);
  return status == Z_BUF_ERROR ? Z_BUF_ERROR : 0;
}

struct Operation {
  std::uint8_t code;
  std::int32_t value;
};

void Run(refhost::Host& host, FuzzInput& in) {
  const std::uint8_t flags = in.Byte();
  std::vector<Operation> operations(in.Byte() % 32);
  for (Operation& op : operations) {
    op.code = in.Byte();
    op.value = kwzfuzz::Bounded(in.AnyInteger(), kLimit);
  }
  const std::uint32_t cutValue = (flags & 4) ? in.U32() : 0;
  const std::string original = in.Rest();
  std::string contents = original;
  // Whether reading must end with the unexpected end: a cut that leaves the two magic bytes (a
  // lone first byte is read as plain bytes) and not all of the member.
  bool cutInside = false;
  if (flags & 5) contents = kwzfuzz::GzipBytes(original, 6);
  if (flags & 4) {
    const std::size_t cut = cutValue % (contents.size() + 1);
    cutInside = cut >= 2 && cut < contents.size();
    contents.resize(cut);
  }
  const std::string path = kwzfuzz::WriteScratchFile("read.gz", contents);

  gzFile expected = gzopen(path.c_str(), "rb");
  KWZ_FUZZ_CHECK(expected != nullptr);
  ObjectRef file = host.NewObject("GZipFileKWZ");
  const bool opened =
      file.Call<bool>("Open", host.FolderItem(path), (flags & 2) ? StringRef() : host.String("rb"));
  KWZ_FUZZ_CHECK(opened);
  KWZ_FUZZ_CHECK(file.Get<std::int32_t>("Lasterror") == 0);

  for (const Operation& op : operations) {
    switch (op.code % 6) {
      case 0: {
        const StringRef got = file.Call<StringRef>("Read", op.value);
        if (op.value <= 0) {
          KWZ_FUZZ_CHECK(got.IsNil());
          KWZ_FUZZ_CHECK(file.Get<std::int32_t>("Lasterror") == -1);
          break;
        }
        std::string want(static_cast<std::size_t>(op.value), '\0');
        const int n = gzread(expected, want.data(), static_cast<unsigned>(op.value));
        want.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        KWZ_FUZZ_CHECK(got.Bytes() == want);
        KWZ_FUZZ_CHECK(got.IsNil() == (n <= 0));
        KWZ_FUZZ_CHECK(file.Get<std::int32_t>("Lasterror") == ReadStatus(expected, n));
        break;
      }
      case 1:
        KWZ_FUZZ_CHECK(file.Call<std::int32_t>("ReadByte") == gzgetc(expected));
        KWZ_FUZZ_CHECK(file.Get<std::int32_t>("Lasterror") == -1);
        break;
      case 2:
        file.Set("Position", op.value);
        gzseek(expected, op.value, SEEK_SET);
        break;
      case 3:
        file.Call("Rewind");
        KWZ_FUZZ_CHECK(file.Get<std::int32_t>("Lasterror") == gzrewind(expected));
        break;
      case 4:
        KWZ_FUZZ_CHECK(file.Get<bool>("EOF") == (gzeof(expected) == 1));
        break;
      default: {
        int status = Z_OK;
        const char* text = gzerror(expected, &status);
        KWZ_FUZZ_CHECK(file.Get<std::int32_t>("ErrorCode") == status);
        const StringRef message = file.Get<StringRef>("ErrorMessage");
        KWZ_FUZZ_CHECK(message.Bytes() == (text != nullptr ? text : ""));
        break;
      }
    }
    const z_off_t position = gztell(expected);
    KWZ_FUZZ_CHECK(
        file.Get<std::int32_t>("Position") ==
        (position >= 0 && position <= 0x7FFFFFFF ? static_cast<std::int32_t>(position) : -1));
  }
  if (flags & 4) {
    KWZ_FUZZ_CHECK(gzrewind(expected) == 0);
    file.Call("Rewind");
    KWZ_FUZZ_CHECK(file.Get<std::int32_t>("Lasterror") == 0);
    std::string delivered;
    for (;;) {
      const StringRef got = file.Call<StringRef>("Read", kDrainPiece);
      std::string want(kDrainPiece, '\0');
      const int n = gzread(expected, want.data(), kDrainPiece);
      want.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      KWZ_FUZZ_CHECK(got.Bytes() == want);
      KWZ_FUZZ_CHECK(file.Get<std::int32_t>("Lasterror") == ReadStatus(expected, n));
      if (got.IsNil()) break;
      delivered += want;
    }
    KWZ_FUZZ_CHECK(delivered.size() <= original.size() || contents.size() < 2);
    if (contents.size() >= 2) KWZ_FUZZ_CHECK(original.compare(0, delivered.size(), delivered) == 0);
    if (!cutInside && contents.size() >= 2) KWZ_FUZZ_CHECK(delivered == original);
    KWZ_FUZZ_CHECK(file.Get<std::int32_t>("Lasterror") == (cutInside ? Z_BUF_ERROR : 0));
    KWZ_FUZZ_CHECK(file.Get<std::int32_t>("ErrorCode") == (cutInside ? Z_BUF_ERROR : 0));
  }
  const int closed = gzclose(expected);
  if (flags & 4) KWZ_FUZZ_CHECK(closed == (cutInside ? Z_BUF_ERROR : Z_OK));
  file.Call("Close");
  KWZ_FUZZ_CHECK(file.Get<std::int32_t>("Lasterror") == closed);
  KWZ_FUZZ_CHECK(file.Get<std::int32_t>("Handle") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  refhost::Host& host = kwzfuzz::FuzzHost();
  Run(host, in);
  kwzfuzz::CheckHostClean(host);
  KWZ_FUZZ_CHECK(host.UnreleasedPluginStrings() == 0);
  return 0;
}
