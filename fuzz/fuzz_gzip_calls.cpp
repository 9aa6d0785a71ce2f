// GZipFileKWZ driven by fuzzed call sequences on two objects: Open with fuzzed modes and every
// kind of bad path, every I/O member with any argument, writes of any value into `Handle` and
// `Lasterror` (including another object's or a closed file's id), Close and the destructor at any
// point. Each answer must be one the class documents, `Handle` must be 0 exactly when no file is
// open, and no member may touch a file that its object does not hold open.
//
// Input: a byte choosing the file's first contents (empty, the rest of the input as bytes, or
// made into a gzip file), then op codes, each followed by its arguments.
#include <zlib.h>

#include <array>
#include <optional>
#include <set>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/gzip_files.h"

namespace {

using kwzfuzz::FuzzInput;
using refhost::ObjectRef;
using refhost::StringRef;

constexpr const char* kClass = "GZipFileKWZ";
// Counts and seek targets beyond this only make the runs slower: a seek forward on a file being
// written makes the gzip layer write that many zero bytes.
constexpr std::int32_t kLimit = 1 << 20;

const char* const kModes[] = {"rb",  "wb",  "ab", "r",  "w", "a", "wb9", "wb1h", "wbR",
                              "wbF", "w9h", "wT", "r+", "x", "",  "rw",  "wb0"};

class Interpreter {
 public:
  Interpreter(refhost::Host& host, FuzzInput& in, const std::string& contents)
      : host_(host), in_(in) {
    dataPath_ = kwzfuzz::WriteScratchFile("data.gz", contents);
    otherPath_ = kwzfuzz::WriteScratchFile("other.gz", kwzfuzz::GzipBytes("other", 6));
    objects_[0].emplace(host.NewObject(kClass));
    objects_[1].emplace(host.NewObject(kClass));
  }

  // Every file that was ever open is closed through its id, so that no file a program lost track
  // of (by writing over `Handle`) stays open past this input; an id that names nothing by now is
  // refused.
  ~Interpreter() {
    for (std::int32_t id : opened_) {
      object().Set("Handle", id);
      object().Call("Close");
      KWZ_FUZZ_CHECK(object().Get<std::int32_t>("Handle") == 0);
    }
  }

  void Step() {
    switch (in_.Byte() % 17) {
      case 0:
        Open();
        break;
      case 1:
        Close();
        break;
      case 2:
        Write();
        break;
      case 3:
        Read();
        break;
      case 4:
        object().Call("WriteByte", in_.AnyInteger());
        KWZ_FUZZ_CHECK(LastError() == 0 || LastError() == -1);
        break;
      case 5: {
        const std::int32_t byte = object().Call<std::int32_t>("ReadByte");
        KWZ_FUZZ_CHECK(byte >= -1 && byte <= 255);
        KWZ_FUZZ_CHECK(LastError() == -1);
        break;
      }
      case 6: {
        const std::int32_t level = in_.AnyLevel();
        object().Call("SetParameter", level, in_.AnyInteger());
        break;
      }
      case 7:
        object().Call("Flush", in_.AnyInteger());
        break;
      case 8:
        object().Call("Rewind");
        break;
      case 9: {
        const std::int32_t before = LastError();
        KWZ_FUZZ_CHECK(object().Get<std::int32_t>("Position") >= -1);
        object().Set("Position", kwzfuzz::Bounded(in_.AnyInteger(), kLimit));
        KWZ_FUZZ_CHECK(LastError() == before);
        break;
      }
      case 10:
        Status();
        break;
      case 11:
        WriteHandle();
        break;
      case 12:
        object().Set("Lasterror", in_.AnyInteger());
        break;
      case 13:
        current_ = 1 - current_;
        break;
      case 14:
        objects_[current_].reset();
        objects_[current_].emplace(host_.NewObject(kClass));
        break;
      case 15: {
        const std::int32_t start = in_.AnyInteger();
        object().Call<std::int32_t>("CRC32", start, StringRef());
        object().Call<std::int32_t>("Adler32", start, host_.String(in_.Take(in_.Byte())));
        KWZ_FUZZ_CHECK(!object().Get<StringRef>("Version").IsNil());
        break;
      }
      default: {
        // Open then read or write at once, so that sequences reach open files often.
        Open();
        if (Handle() != 0) Read();
        break;
      }
    }
    KWZ_FUZZ_CHECK(host_.UnreleasedPluginStrings() == 0);
  }

 private:
  ObjectRef& object() { return *objects_[current_]; }
  std::int32_t LastError() { return object().Get<std::int32_t>("Lasterror"); }
  std::int32_t Handle() { return object().Get<std::int32_t>("Handle"); }

  refhost::FolderItemRef Item() {
    switch (in_.Byte() % 8) {
      case 0:
        return refhost::FolderItemRef();
      case 1:
        return host_.FolderItem(otherPath_);
      case 2:
        return host_.FolderItem(kwzfuzz::ScratchFolder() + "/missing/file.gz");
      case 3:
        return host_.FolderItem(kwzfuzz::ScratchFolder());
      case 4:
        return host_.FolderItem(dataPath_ + std::string(1, '\0') + "tail");
      case 5:
        return host_.FolderItem(kwzfuzz::ScratchFolder() + "/" + std::string(4096, 'n'));
      default:
        return host_.FolderItem(dataPath_);
    }
  }

  std::optional<std::string> Mode() {
    const std::uint8_t pick = in_.Byte();
    if (pick < 16) return std::nullopt;
    if (pick < 200) return std::string(kModes[pick % std::size(kModes)]);
    return in_.Take(in_.Byte() % 16);
  }

  void Open() {
    const refhost::FolderItemRef item = Item();
    const std::optional<std::string> mode = Mode();
    const bool wasOpen = Handle() != 0;
    const std::int32_t before = LastError();
    const bool opened = object().Call<bool>("Open", item, mode ? host_.String(*mode) : StringRef());
    if (opened) {
      KWZ_FUZZ_CHECK(Handle() != 0);
      KWZ_FUZZ_CHECK(LastError() == 0);
      opened_.insert(Handle());
    } else {
      KWZ_FUZZ_CHECK(Handle() == 0);
      // Refused without a word while the last outcome is not cleared; else -1 or the close's code.
      if (!wasOpen && before != 0) KWZ_FUZZ_CHECK(LastError() == before);
      if (!wasOpen && before == 0) KWZ_FUZZ_CHECK(LastError() == -1);
    }
  }

  void Close() {
    object().Call("Close");
    KWZ_FUZZ_CHECK(Handle() == 0);
  }

  void Write() {
    const std::uint8_t kind = in_.Byte();
    const std::optional<std::string> data =
        kind % 8 == 0 ? std::nullopt : std::optional<std::string>(in_.Take(kind));
    object().Call("Write", data ? host_.String(*data) : StringRef());
    KWZ_FUZZ_CHECK(LastError() == 0 || LastError() == -1);
    if (!data) KWZ_FUZZ_CHECK(LastError() == -1);
  }

  void Read() {
    const std::int32_t count = kwzfuzz::Bounded(in_.AnyInteger(), kLimit);
    const StringRef got = object().Call<StringRef>("Read", count);
    if (count <= 0) KWZ_FUZZ_CHECK(got.IsNil() && LastError() == -1);
    KWZ_FUZZ_CHECK(got.Bytes().size() <= static_cast<std::size_t>(count > 0 ? count : 0));
    KWZ_FUZZ_CHECK(LastError() == 0 || LastError() == -1);
    if (!got.IsNil()) {
      KWZ_FUZZ_CHECK(LastError() == 0);
      KWZ_FUZZ_CHECK(got.Encoding() == kwz::kEncodingBinary);
    }
  }

  void Status() {
    const bool open = Handle() != 0;
    const bool eof = object().Get<bool>("EOF");
    KWZ_FUZZ_CHECK(LastError() == -1);
    const std::int32_t code = object().Get<std::int32_t>("ErrorCode");
    KWZ_FUZZ_CHECK(LastError() == -1);
    const StringRef message = object().Get<StringRef>("ErrorMessage");
    KWZ_FUZZ_CHECK(LastError() == -1);
    KWZ_FUZZ_CHECK(message.IsNil() || message.Encoding() == kwz::kEncodingASCII);
    if (!open) KWZ_FUZZ_CHECK(eof && code == -1 && message.IsNil());
  }

  // Any value, the other object's, or an id that was open once and may be closed by now.
  void WriteHandle() {
    const std::uint8_t pick = in_.Byte();
    std::int32_t value = 0;
    if (pick % 4 == 0) {
      value = objects_[1 - current_]->Get<std::int32_t>("Handle");
    } else if (pick % 4 == 1 && !opened_.empty()) {
      value = *std::next(opened_.begin(), static_cast<long>(in_.Byte() % opened_.size()));
    } else {
      value = in_.AnyInteger();
    }
    object().Set("Handle", value);
  }

  refhost::Host& host_;
  FuzzInput& in_;
  std::string dataPath_;
  std::string otherPath_;
  std::array<std::optional<ObjectRef>, 2> objects_;
  std::size_t current_ = 0;
  std::set<std::int32_t> opened_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  refhost::Host& host = kwzfuzz::FuzzHost();
  {
    const std::uint8_t kind = in.Byte();
    const std::string start = in.Take(std::size_t{in.U16()} % 2048);
    const std::string contents = kind % 3 == 0   ? std::string()
                                 : kind % 3 == 1 ? start
                                                 : kwzfuzz::GzipBytes(start, 6);
    Interpreter interpreter(host, in, contents);
    for (int steps = 0; !in.empty() && steps < 500; ++steps) interpreter.Step();
  }
  kwzfuzz::CheckHostClean(host);
  KWZ_FUZZ_CHECK(host.UnreleasedPluginStrings() == 0);
  return 0;
}
