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
#include <string>
#include <vector>

#include "contract/contract.h"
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

// What one input asks for, its flags byte read into names.
struct Plan {
  bool gzip;     // the contents are first made into a gzip file by zlib
  bool nilMode;  // the file is opened with a nil mode, which reads
  bool cut;      // the gzip file zlib made is then cut at `cutValue`
  std::vector<Operation> operations;
  std::uint32_t cutValue;
  std::string original;  // the contents as the input gives them
};

Plan ReadPlan(FuzzInput& in) {
  const std::uint8_t flags = in.Byte();
  Plan plan;
  plan.gzip = (flags & 5) != 0;
  plan.nilMode = (flags & 2) != 0;
  plan.cut = (flags & 4) != 0;
  plan.operations.resize(in.Byte() % 32);
  for (Operation& op : plan.operations) {
    op.code = in.Byte();
    op.value = kwzfuzz::Bounded(in.AnyInteger(), kLimit);
  }
  plan.cutValue = plan.cut ? in.U32() : 0;
  plan.original = in.Rest();
  return plan;
}

// The file's contents; `*cutInside` tells whether reading must end with the unexpected end: a cut
// that leaves the two magic bytes (a lone first byte is read as plain bytes) and not all of the
// member.
std::string Contents(const Plan& plan, bool* cutInside) {
  std::string contents = plan.gzip ? kwzfuzz::GzipBytes(plan.original, 6) : plan.original;
  *cutInside = false;
  if (plan.cut) {
    const std::size_t cut = plan.cutValue % (contents.size() + 1);
    *cutInside = cut >= 2 && cut < contents.size();
    contents.resize(cut);
  }
  return contents;
}

void CheckRead(ObjectRef& file, gzFile expected, std::int32_t count) {
  const StringRef got = file.Call<StringRef>("Read", count);
  if (count <= 0) {
    KWZ_FUZZ_CHECK(got.IsNil());
    KWZ_FUZZ_CHECK(file.Get<std::int32_t>("Lasterror") == -1);
    return;
  }
  std::string want(static_cast<std::size_t>(count), '\0');
  const int n = gzread(expected, want.data(), static_cast<unsigned>(count));
  want.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  KWZ_FUZZ_CHECK(got.Bytes() == want);
  KWZ_FUZZ_CHECK(got.IsNil() == (n <= 0));
  KWZ_FUZZ_CHECK(file.Get<std::int32_t>("Lasterror") == ReadStatus(expected, n));
}

void CheckError(ObjectRef& file, gzFile expected) {
  int status = Z_OK;
  const char* text = gzerror(expected, &status);
  KWZ_FUZZ_CHECK(file.Get<std::int32_t>("ErrorCode") == status);
  const StringRef message = file.Get<StringRef>("ErrorMessage");
  KWZ_FUZZ_CHECK(message.Bytes() == (text != nullptr ? text : ""));
}

// One operation on both readers, and the position after it.
void CheckOperation(ObjectRef& file, gzFile expected, const Operation& op) {
  switch (op.code % 6) {
    case 0:
      CheckRead(file, expected, op.value);
      break;
    case 1:
      KWZ_FUZZ_CHECK(file.Call<std::int32_t>("ReadByte") == gzgetc(expected));
      KWZ_FUZZ_CHECK(file.Get<std::int32_t>("Lasterror") == -1);
      break;
    case 2:
      file.Set("Position", op.value);
      // A negative seek is refused before the gzip layer, which would drop a pending one first.
      if (op.value >= 0) gzseek(expected, op.value, SEEK_SET);
      break;
    case 3:
      file.Call("Rewind");
      KWZ_FUZZ_CHECK(file.Get<std::int32_t>("Lasterror") == gzrewind(expected));
      break;
    case 4:
      KWZ_FUZZ_CHECK(file.Get<bool>("EOF") == (gzeof(expected) == 1));
      break;
    default:
      CheckError(file, expected);
      break;
  }
  const z_off_t position = gztell(expected);
  KWZ_FUZZ_CHECK(
      file.Get<std::int32_t>("Position") ==
      (position >= 0 && position <= 0x7FFFFFFF ? static_cast<std::int32_t>(position) : -1));
}

// Both readers from the start to the end of a cut file: a prefix of the original, all of it
// unless the cut lies inside the member, and the unexpected end exactly then.
void CheckReadAfterCut(ObjectRef& file, gzFile expected, const Plan& plan,
                       const std::string& contents, bool cutInside) {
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
  const std::string& original = plan.original;
  KWZ_FUZZ_CHECK(delivered.size() <= original.size() || contents.size() < 2);
  if (contents.size() >= 2) KWZ_FUZZ_CHECK(original.compare(0, delivered.size(), delivered) == 0);
  if (!cutInside && contents.size() >= 2) KWZ_FUZZ_CHECK(delivered == original);
  KWZ_FUZZ_CHECK(file.Get<std::int32_t>("Lasterror") == (cutInside ? Z_BUF_ERROR : 0));
  KWZ_FUZZ_CHECK(file.Get<std::int32_t>("ErrorCode") == (cutInside ? Z_BUF_ERROR : 0));
}

void Run(refhost::Host& host, FuzzInput& in) {
  const Plan plan = ReadPlan(in);
  bool cutInside = false;
  const std::string contents = Contents(plan, &cutInside);
  const std::string path = kwzfuzz::WriteScratchFile("read.gz", contents);

  gzFile expected = gzopen(path.c_str(), "rb");
  KWZ_FUZZ_CHECK(expected != nullptr);
  ObjectRef file = host.NewObject(kwzcontract::kGzipFile);
  const bool opened = file.Call<bool>("Open", host.FolderItem(path),
                                      plan.nilMode ? StringRef() : host.String("rb"));
  KWZ_FUZZ_CHECK(opened);
  KWZ_FUZZ_CHECK(file.Get<std::int32_t>("Lasterror") == 0);

  for (const Operation& op : plan.operations) CheckOperation(file, expected, op);
  if (plan.cut) CheckReadAfterCut(file, expected, plan, contents, cutInside);
  const int closed = gzclose(expected);
  if (plan.cut) KWZ_FUZZ_CHECK(closed == (cutInside ? Z_BUF_ERROR : Z_OK));
  file.Call("Close");
  KWZ_FUZZ_CHECK(file.Get<std::int32_t>("Lasterror") == closed);
  KWZ_FUZZ_CHECK(file.Get<std::int32_t>("Handle") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kwzfuzz::RunOneInput(data, size, Run);
}
