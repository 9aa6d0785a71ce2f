// GZipFileKWZ driven by fuzzed call sequences on two objects: Open with fuzzed modes and every
// kind of bad path, every I/O member with any argument, writes of any value into `Handle` and
// `Lasterror` (including another object's or a closed file's id), Close and the destructor at any
// point. Each answer must be one the class documents, `Handle` must be 0 after every close, and no
// member may touch a file that its object does not hold: while `Handle` names anything but the
// object's own file, every member answers as with no file open, and Close, the destructor and
// Open still close the file the object holds.
//
// Input: a byte choosing the file's first contents (empty, the rest of the input as bytes, or
// made into a gzip file), then op codes, each followed by its arguments.
#include <zlib.h>

#include <array>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "contract/contract.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/gzip_files.h"

namespace {

using kwzfuzz::FuzzInput;
using refhost::ObjectRef;
using refhost::StringRef;

constexpr const char* kClass = kwzcontract::kGzipFile;
// Counts and seek targets beyond this only make the runs slower: a seek forward on a file being
// written makes the gzip layer write that many zero bytes.
constexpr std::int32_t kLimit = 1 << 20;

const char* const kModes[] = {"rb",  "wb",  "ab", "r",  "w", "a", "wb9", "wb1h", "wbR",
                              "wbF", "w9h", "wT", "r+", "x", "",  "rw",  "wb0"};

class Interpreter {
 public:
  Interpreter(refhost::Host& host, FuzzInput& in, const std::string& contents, bool raw)
      : host_(host), in_(in) {
    dataPath_ = kwzfuzz::WriteScratchFile("data.gz", contents);
    if (raw) rawPaths_.insert(dataPath_);
    otherPath_ = kwzfuzz::WriteScratchFile("other.gz", kwzfuzz::GzipBytes("other", 6));
    objects_[0].emplace(host.NewObject(kClass));
    objects_[1].emplace(host.NewObject(kClass));
  }

  // The objects go, and with them every file they hold, also those whose `Handle` was written
  // over: a file left open by a writer would read as cut short now.
  ~Interpreter() {
    for (std::size_t i = 0; i < objects_.size(); ++i) Drop(i);
    for (const std::string& path : {dataPath_, otherPath_}) {
      ObjectRef reader = host_.NewObject(kClass);
      KWZ_FUZZ_CHECK(reader.Call<bool>("Open", host_.FolderItem(path), host_.String("rb")));
      for (int round = 0; round < 100000; ++round) {
        const StringRef got = reader.Call<StringRef>("Read", kLimit);
        const std::int32_t result = reader.Get<std::int32_t>("Lasterror");
        if (!got.IsNil()) continue;
        KWZ_FUZZ_CHECK(result == 0 || result == -1 || (result == Z_BUF_ERROR && RawGzip(path)));
        break;
      }
    }
  }

  void Step() {
    using Call = void (Interpreter::*)();
    static constexpr Call kSteps[] = {
        &Interpreter::Open,          &Interpreter::Close,        &Interpreter::Write,
        &Interpreter::Read,          &Interpreter::WriteByte,    &Interpreter::ReadByte,
        &Interpreter::SetParameter,  &Interpreter::Flush,        &Interpreter::Rewind,
        &Interpreter::Position,      &Interpreter::Status,       &Interpreter::WriteHandle,
        &Interpreter::SetLastError,  &Interpreter::SwitchObject, &Interpreter::ReplaceObject,
        &Interpreter::SharedMembers, &Interpreter::OpenAndUse,
    };
    (this->*kSteps[in_.Byte() % std::size(kSteps)])();
    KWZ_FUZZ_CHECK(host_.UnreleasedPluginStrings() == 0);
  }

 private:
  void WriteByte() {
    object().Call("WriteByte", in_.AnyInteger());
    KWZ_FUZZ_CHECK(LastError() == 0 || LastError() == -1);
    if (!Reaches()) KWZ_FUZZ_CHECK(LastError() == -1);
  }
  void ReadByte() {
    const std::int32_t byte = object().Call<std::int32_t>("ReadByte");
    KWZ_FUZZ_CHECK(byte >= -1 && byte <= 255);
    KWZ_FUZZ_CHECK(LastError() == -1);
    if (!Reaches()) KWZ_FUZZ_CHECK(byte == -1);
  }
  void SetParameter() {
    const std::int32_t level = in_.AnyLevel();
    object().Call("SetParameter", level, in_.AnyInteger());
    if (!Reaches()) KWZ_FUZZ_CHECK(LastError() == -1);
  }
  void Flush() {
    object().Call("Flush", in_.AnyInteger());
    if (!Reaches()) KWZ_FUZZ_CHECK(LastError() == -1);
  }
  void Rewind() {
    object().Call("Rewind");
    if (!Reaches()) KWZ_FUZZ_CHECK(LastError() == -1);
  }
  // Reading and seeking leave `Lasterror` alone.
  void Position() {
    const std::int32_t before = LastError();
    const std::int32_t position = object().Get<std::int32_t>("Position");
    KWZ_FUZZ_CHECK(position >= -1);
    if (!Reaches()) KWZ_FUZZ_CHECK(position == -1);
    object().Set("Position", kwzfuzz::Bounded(in_.AnyInteger(), kLimit));
    KWZ_FUZZ_CHECK(LastError() == before);
  }
  void SetLastError() { object().Set("Lasterror", in_.AnyInteger()); }
  void SwitchObject() { current_ = 1 - current_; }
  void ReplaceObject() {
    Drop(current_);
    objects_[current_].emplace(host_.NewObject(kClass));
  }
  void SharedMembers() {
    const std::int32_t start = in_.AnyInteger();
    object().Call<std::int32_t>("CRC32", start, StringRef());
    object().Call<std::int32_t>("Adler32", start, host_.String(in_.Take(in_.Byte())));
    KWZ_FUZZ_CHECK(!object().Get<StringRef>("Version").IsNil());
  }
  // Open then read or write at once, so that sequences reach open files often.
  void OpenAndUse() {
    Open();
    if (Handle() != 0) Read();
  }

  // What the model knows of the file an object holds: its id, its path and its direction.
  struct Held {
    std::int32_t id = 0;
    std::string path;
    bool writing = false;
    bool mayBeCut = false;  // read while another object held the same file for writing
  };

  ObjectRef& object() { return *objects_[current_]; }
  Held& held() { return held_[current_]; }
  std::int32_t LastError() { return object().Get<std::int32_t>("Lasterror"); }
  std::int32_t Handle() { return object().Get<std::int32_t>("Handle"); }
  // True when the current object's `Handle` names the file it holds.
  bool Reaches() { return held().id != 0 && Handle() == held().id; }

  // Destroys an object, which closes whatever file it holds, whatever `Handle` says.
  void Drop(std::size_t which) {
    objects_[which].reset();
    held_[which] = Held();
  }

  // A file whose bytes were not all made as whole gzip members: the fuzzer's own first contents,
  // bytes written as they are (mode letter T), or a file that two objects wrote at once, each at
  // its own offset, so that one's member lands over the other's. Such bytes can begin like a gzip
  // member and end inside it, which the gzip layer rightly reads as cut short.
  bool RawGzip(const std::string& path) const { return rawPaths_.count(path) != 0; }

  // The gzip layer takes the last of the letters r, w and a as the direction.
  static bool Writes(const std::optional<std::string>& mode) {
    bool writing = false;
    if (!mode) return false;
    for (const char letter : *mode) {
      if (letter == '\0') break;
      if (letter == 'r') writing = false;
      if (letter == 'w' || letter == 'a') writing = true;
    }
    return writing;
  }

  // Another object holds `path` open for writing: what it has written so far ends in the middle
  // of a member until it closes the file.
  bool WrittenByAnother(const std::string& path) {
    for (std::size_t i = 0; i < held_.size(); ++i) {
      if (i != current_ && held_[i].id != 0 && held_[i].writing && held_[i].path == path) {
        return true;
      }
    }
    return false;
  }

  // An item and the path of the file it names, "" for one that no open reaches.
  std::pair<refhost::FolderItemRef, std::string> Item() {
    switch (in_.Byte() % 8) {
      case 0:
        return {refhost::FolderItemRef(), ""};
      case 1:
        return {host_.FolderItem(otherPath_), otherPath_};
      case 2:
        return {host_.FolderItem(kwzfuzz::ScratchFolder() + "/missing/file.gz"), ""};
      case 3:
        return {host_.FolderItem(kwzfuzz::ScratchFolder()), ""};
      case 4:
        return {host_.FolderItem(dataPath_ + std::string(1, '\0') + "tail"), ""};
      case 5:
        return {host_.FolderItem(kwzfuzz::ScratchFolder() + "/" + std::string(4096, 'n')), ""};
      default:
        return {host_.FolderItem(dataPath_), dataPath_};
    }
  }

  std::optional<std::string> Mode() {
    const std::uint8_t pick = in_.Byte();
    if (pick < 16) return std::nullopt;
    if (pick < 200) return std::string(kModes[pick % std::size(kModes)]);
    return in_.Take(in_.Byte() % 16);
  }

  void Open() {
    const auto [item, path] = Item();
    const std::optional<std::string> mode = Mode();
    const bool holds = held().id != 0;
    const bool named = Handle() != 0;
    const std::int32_t before = LastError();
    const bool opened = object().Call<bool>("Open", item, mode ? host_.String(*mode) : StringRef());
    held() = Held();
    if (opened) {
      KWZ_FUZZ_CHECK(Handle() != 0);
      KWZ_FUZZ_CHECK(LastError() == 0);
      KWZ_FUZZ_CHECK(!path.empty());
      opened_.insert(Handle());
      const bool writing = Writes(mode);
      held() = Held{Handle(), path, writing, !writing && WrittenByAnother(path)};
      if (writing) {
        // Readers of the same file may meet its end in the middle of what this object writes.
        for (std::size_t i = 0; i < held_.size(); ++i) {
          if (i != current_ && held_[i].path == path) held_[i].mayBeCut = true;
        }
        if (mode->find('T') != std::string::npos || WrittenByAnother(path)) rawPaths_.insert(path);
      }
    } else {
      KWZ_FUZZ_CHECK(Handle() == 0);
      if (!holds && named) {
        // A `Handle` that named no file of the object: closing it is the gzip layer's refusal.
        KWZ_FUZZ_CHECK(LastError() == Z_STREAM_ERROR);
      } else if (!holds) {
        // Refused without a word while the last outcome is not cleared; else -1.
        KWZ_FUZZ_CHECK(LastError() == (before != 0 ? before : -1));
      }
    }
  }

  void Close() {
    const bool holds = held().id != 0;
    const bool named = Handle() != 0;
    object().Call("Close");
    held() = Held();
    KWZ_FUZZ_CHECK(Handle() == 0);
    if (!holds) KWZ_FUZZ_CHECK(LastError() == (named ? Z_STREAM_ERROR : 0));
  }

  void Write() {
    const std::uint8_t kind = in_.Byte();
    const std::optional<std::string> data =
        kind % 8 == 0 ? std::nullopt : std::optional<std::string>(in_.Take(kind));
    object().Call("Write", data ? host_.String(*data) : StringRef());
    KWZ_FUZZ_CHECK(LastError() == 0 || LastError() == -1);
    if (!data || !Reaches() || !held().writing) KWZ_FUZZ_CHECK(LastError() == -1);
  }

  void Read() {
    const std::int32_t count = kwzfuzz::Bounded(in_.AnyInteger(), kLimit);
    const StringRef got = object().Call<StringRef>("Read", count);
    if (count <= 0 || !Reaches()) KWZ_FUZZ_CHECK(got.IsNil() && LastError() == -1);
    KWZ_FUZZ_CHECK(got.Bytes().size() <= static_cast<std::size_t>(count > 0 ? count : 0));
    // -5 is the end of a file cut short: one that another object was writing while this one read
    // it, or bytes that were never made as whole members.
    const bool mayBeCut = held().mayBeCut || RawGzip(held().path);
    KWZ_FUZZ_CHECK(LastError() == 0 || LastError() == -1 ||
                   (LastError() == Z_BUF_ERROR && got.IsNil() && mayBeCut));
    if (!got.IsNil()) {
      KWZ_FUZZ_CHECK(LastError() == 0);
      KWZ_FUZZ_CHECK(got.Encoding() == kwz::kEncodingBinary);
    }
  }

  void Status() {
    const bool open = Reaches();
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
  std::array<Held, 2> held_;
  std::size_t current_ = 0;
  std::set<std::int32_t> opened_;
  std::set<std::string> rawPaths_;
};

void Run(refhost::Host& host, FuzzInput& in) {
  const std::uint8_t kind = in.Byte();
  const std::string start = in.Take(std::size_t{in.U16()} % 2048);
  const std::string contents = kind % 3 == 0   ? std::string()
                               : kind % 3 == 1 ? start
                                               : kwzfuzz::GzipBytes(start, 6);
  Interpreter interpreter(host, in, contents, kind % 3 == 1);
  for (int steps = 0; !in.empty() && steps < 500; ++steps) interpreter.Step();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kwzfuzz::RunOneInput(data, size, Run);
}
