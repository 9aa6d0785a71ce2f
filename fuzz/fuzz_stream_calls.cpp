// A streaming class driven by fuzzed call sequences: every member in any order, any level and
// format, any flush mode, pieces of any size including nil, empty and oversized, writes of any
// value into the direct properties, Close and the destructor in the middle. Built twice, as
// fuzz_compress_calls and fuzz_decompress_calls (KWZ_FUZZ_COMPRESSOR 1 or 0).
//
// Besides what every member answers alone, a model follows the data: the bytes each ProcessZip,
// FlushZip and EndZip consumed, and every GetOutput since InitZip or InitZipFormat. When the
// compressor ends a stream, its output must inflate in its format to exactly the input consumed,
// with `CRC` the format's check value of it; after each flush the output so far must inflate to
// all the input consumed. When the decompressor reaches the end of a stream, its output must be
// zlib's inflation of the input it consumed, in the same format. `TotalInput` and `TotalOutput`
// must count the same bytes until a program writes them.
//
// Input: a byte for the feed (decompressor: bit 0 compresses the rest of the input first, so that
// valid streams are reached, as a gzip member with bit 1, as raw deflate with bit 2), then op
// codes, each followed by its arguments. Op codes from 0xF0 on are the members added last.
#include <zlib.h>

#include <optional>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/support/calling_orders.h"
#include "tests/support/contract_for_tests.h"

#if !defined(KWZ_FUZZ_COMPRESSOR)
#error "KWZ_FUZZ_COMPRESSOR must be 1 or 0"
#endif

namespace {

using kwzfuzz::FuzzInput;
using refhost::ObjectRef;
using refhost::StringRef;

constexpr bool kCompressor = KWZ_FUZZ_COMPRESSOR != 0;
constexpr const char* kClass = kCompressor ? kwzsupport::kCompressor : kwzsupport::kDecompressor;
using kwzsupport::kInputCapacity;

// InitZipFormat's formats (the decompressor's last one tells zlib from gzip), and zlib's
// windowBits for each; -1 for a format the class refuses.
constexpr std::int32_t kFormats = kCompressor ? 3 : 4;
int WindowBits(std::int32_t format) {
  switch (format) {
    case 0:
      return MAX_WBITS;
    case 1:
      return MAX_WBITS + 16;
    case 2:
      return -MAX_WBITS;
    case 3:
      return kCompressor ? -1 : MAX_WBITS + 32;
    default:
      return -1;
  }
}
constexpr auto kMostInput = static_cast<std::int32_t>(kInputCapacity);
constexpr auto kMostOutput = static_cast<std::int32_t>(kwzsupport::kOutputCapacity);

bool IsKnownResult(std::int32_t error) {
  switch (error) {
    case Z_OK:
    case Z_STREAM_ERROR:
    case Z_MEM_ERROR:
    case Z_BUF_ERROR:
    case Z_VERSION_ERROR:
      return true;
    case Z_STREAM_END:
    case Z_NEED_DICT:
    case Z_DATA_ERROR:
      return !kCompressor;
    default:
      return false;
  }
}

// What the program knows of the object: whether it was closed, the piece waiting, and the data
// since the last InitZip that zlib accepted.
struct Model {
  bool closed = false;
  bool streaming = false;  // an InitZip was accepted and nothing since ended the stream
  bool countersWritten = false;
  bool checked = false;  // the end of this stream has been checked
  std::string piece;     // the last piece SetInput took
  std::int32_t waiting = 0;
  std::string consumed;  // input zlib took since InitZip
  std::string produced;  // output fetched since InitZip
  std::int32_t format = 0;
  bool finishing = false;  // the compressor's EndZip has begun and not yet ended the stream
};

class Interpreter {
 public:
  Interpreter(refhost::Host& host, FuzzInput& in, std::string feed)
      : host_(host), in_(in), feed_(std::move(feed)) {
    objects_.push_back(host.NewObject(kClass));
  }

  void Step() {
    const std::uint8_t op = in_.Byte();
    if (op >= 0xF0) {
      if (kCompressor && (op & 1) != 0) {
        FlushZip();
      } else {
        InitZip(true);
      }
      CheckCounts();
      return;
    }
    switch (op % 12) {
      case 0:
        InitZip();
        break;
      case 1:
        SetInput();
        break;
      case 2:
        Work("ProcessZip");
        break;
      case 3:
        GetOutput();
        break;
      case 4:
        Work("EndZip");
        break;
      case 5:
        Close();
        break;
      case 6:
        WriteCounter("TotalInput");
        break;
      case 7:
        WriteCounter("TotalOutput");
        break;
      case 8:
        object().Set("Error", in_.AnyInteger());
        break;
      case 9:
        Read();
        break;
      case 10:
        Replace();
        break;
      default:
        Work("ProcessZip");
        GetOutput();
        break;
    }
    CheckCounts();
  }

 private:
  ObjectRef& object() { return objects_.back(); }
  std::int32_t Error() { return object().Get<std::int32_t>("Error"); }

  // InitZip, or InitZipFormat with a format in range or any integer.
  void InitZip(bool withFormat = false) {
    std::int32_t format = 0;
    if (withFormat) {
      const std::uint8_t kind = in_.Byte();
      format = kind < 0xF0 ? kind % kFormats : in_.AnyInteger();
    }
    const std::int32_t level = kCompressor ? in_.AnyLevel() : 0;
    if (kCompressor && withFormat) {
      object().Call("InitZipFormat", level, format);
    } else if (kCompressor) {
      object().Call("InitZip", level);
    } else if (withFormat) {
      object().Call("InitZipFormat", format);
    } else {
      object().Call("InitZip");
    }
    const std::int32_t error = Error();
    if (WindowBits(format) == -1) KWZ_FUZZ_CHECK(error == Z_STREAM_ERROR);
    KWZ_FUZZ_CHECK(IsKnownResult(error));
    // Input and output not yet taken are dropped.
    KWZ_FUZZ_CHECK(object().Call<std::int32_t>("InputAvail") == 0);
    KWZ_FUZZ_CHECK(object().Call<std::int32_t>("OutputSize") == 0);
    model_.waiting = 0;
    model_.streaming = error == Z_OK && !model_.closed;
    model_.countersWritten = false;
    model_.checked = false;
    model_.consumed.clear();
    model_.produced.clear();
    model_.format = format;
    model_.finishing = false;
    if (error == Z_OK) {
      KWZ_FUZZ_CHECK(object().Get<std::int32_t>("TotalInput") == 0);
      KWZ_FUZZ_CHECK(object().Get<std::int32_t>("TotalOutput") == 0);
      KWZ_FUZZ_CHECK(object().Get<StringRef>("ErrorMessage").IsNil());
      if (kCompressor) KWZ_FUZZ_CHECK(object().Get<std::uint32_t>("CRC") == CheckValue(""));
    }
  }

  // The check value the compressor keeps for the trailer of its format.
  std::uint32_t CheckValue(const std::string& input) const {
    if (model_.format == 1) return kwzsupport::Crc32(0, input);
    if (model_.format == 2) return 1;
    return kwzsupport::Adler32(1, input);
  }

  // A flush mode FlushZip takes, or any integer; after a flush that decodes, all input consumed
  // must come out of the output so far.
  void FlushZip() {
    const std::uint8_t kind = in_.Byte();
    const std::int32_t modes[] = {Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK};
    const std::int32_t mode = kind < 0xF0 ? modes[kind % 4] : in_.AnyInteger();
    const bool known =
        mode == Z_PARTIAL_FLUSH || mode == Z_SYNC_FLUSH || mode == Z_FULL_FLUSH || mode == Z_BLOCK;
    const std::int32_t waiting = object().Call<std::int32_t>("OutputSize");
    Work("FlushZip", mode);
    const std::int32_t error = Error();
    if (!known) {
      KWZ_FUZZ_CHECK(error == Z_STREAM_ERROR);
      KWZ_FUZZ_CHECK(object().Call<std::int32_t>("OutputSize") == waiting);
      return;
    }
    if (error == Z_BUF_ERROR) {
      KWZ_FUZZ_CHECK(object().Call<std::int32_t>("OutputSize") == kMostOutput);
    }
    if (error != Z_OK || mode == Z_BLOCK || !model_.streaming || model_.finishing) return;
    GetOutput();
    const kwzsupport::Inflated inflated =
        kwzsupport::ZlibInflateFormat(model_.produced, WindowBits(model_.format));
    KWZ_FUZZ_CHECK(inflated.content == model_.consumed);
  }

  // A piece of any size: nil, empty, exactly the capacity, one more, or bytes of the feed.
  void SetInput() {
    const std::uint8_t kind = in_.Byte();
    std::optional<std::string> piece;
    switch (kind % 8) {
      case 0:
        break;
      case 1:
        piece = std::string();
        break;
      case 2:
        piece = Next(kInputCapacity);
        break;
      case 3:
        piece = Next(kInputCapacity + 1);
        break;
      case 4:
        piece = Next(std::size_t{in_.U16()} + 1);
        break;
      default:
        piece = Next(std::size_t{in_.Byte()} + 1);
        break;
    }
    const std::int32_t before = object().Call<std::int32_t>("InputAvail");
    const bool taken = object().Call<bool>("SetInput", piece ? host_.String(*piece) : StringRef());
    const bool fits = piece && !piece->empty() && piece->size() <= kInputCapacity;
    KWZ_FUZZ_CHECK(taken == (fits && !model_.closed));
    if (taken) {
      model_.piece = *piece;
      model_.waiting = static_cast<std::int32_t>(piece->size());
      KWZ_FUZZ_CHECK(object().Call<std::int32_t>("InputAvail") == model_.waiting);
    } else {
      KWZ_FUZZ_CHECK(object().Call<std::int32_t>("InputAvail") == before);
    }
  }

  // The next `count` bytes of the feed, wrapping around, so that a stream arrives in order.
  std::string Next(std::size_t count) {
    std::string out;
    if (feed_.empty()) return std::string(count, 'x');
    while (out.size() < count) {
      const std::size_t n = std::min(count - out.size(), feed_.size() - feedAt_);
      out.append(feed_, feedAt_, n);
      feedAt_ = (feedAt_ + n) % feed_.size();
    }
    return out;
  }

  void Work(const char* member, std::optional<std::int32_t> mode = std::nullopt) {
    const std::int32_t before = object().Call<std::int32_t>("InputAvail");
    if (mode) {
      object().Call(member, *mode);
    } else {
      object().Call(member);
    }
    const std::int32_t error = Error();
    KWZ_FUZZ_CHECK(IsKnownResult(error));
    const std::int32_t after = object().Call<std::int32_t>("InputAvail");
    KWZ_FUZZ_CHECK(after >= 0 && after <= before);
    if (model_.closed) {
      KWZ_FUZZ_CHECK(error == Z_STREAM_ERROR || (!kCompressor && error == Z_OK));
      return;
    }
    if (after < before) {
      const std::size_t from = model_.piece.size() - static_cast<std::size_t>(before);
      model_.consumed.append(model_.piece, from, static_cast<std::size_t>(before - after));
    }
    model_.waiting = after;
    const bool ended = std::string(member) == "EndZip";
    if (kCompressor && ended && error == Z_BUF_ERROR && model_.streaming) model_.finishing = true;
    if (kCompressor && ended && error == Z_OK && model_.streaming) {
      model_.streaming = false;
      CheckCompressedStream();
    } else if (!kCompressor && ended) {
      model_.streaming = false;
    } else if (!kCompressor && error == Z_STREAM_END && model_.streaming && !model_.checked) {
      CheckInflatedStream();
    }
  }

  void GetOutput() {
    const std::string got = kwzsupport::Take(object());
    KWZ_FUZZ_CHECK(got.empty() || !model_.closed);
    model_.produced += got;
  }

  // The compressor's stream just ended: fetch its tail, then the whole output must inflate to the
  // input consumed.
  void CheckCompressedStream() {
    GetOutput();
    const kwzsupport::Inflated inflated =
        kwzsupport::ZlibInflateFormat(model_.produced, WindowBits(model_.format));
    KWZ_FUZZ_CHECK(inflated.result == Z_STREAM_END);
    KWZ_FUZZ_CHECK(inflated.content == model_.consumed);
    KWZ_FUZZ_CHECK(object().Get<std::uint32_t>("CRC") == CheckValue(model_.consumed));
    CheckTotals();
  }

  void CheckInflatedStream() {
    model_.checked = true;
    GetOutput();
    const kwzsupport::Inflated inflated =
        kwzsupport::ZlibInflateFormat(model_.consumed, WindowBits(model_.format));
    KWZ_FUZZ_CHECK(inflated.result == Z_STREAM_END);
    KWZ_FUZZ_CHECK(inflated.content == model_.produced);
    CheckTotals();
  }

  void CheckTotals() {
    if (model_.countersWritten) return;
    KWZ_FUZZ_CHECK(object().Get<std::uint32_t>("TotalInput") ==
                   static_cast<std::uint32_t>(model_.consumed.size()));
    KWZ_FUZZ_CHECK(object().Get<std::uint32_t>("TotalOutput") ==
                   static_cast<std::uint32_t>(
                       model_.produced.size() +
                       static_cast<std::size_t>(object().Call<std::int32_t>("OutputSize"))));
  }

  void WriteCounter(const char* name) {
    const std::int32_t value = in_.AnyInteger();
    object().Set(name, value);
    KWZ_FUZZ_CHECK(object().Get<std::int32_t>(name) == value);
    model_.countersWritten = true;
  }

  void Close() {
    object().Call("Close");
    model_.closed = true;
    model_.streaming = false;
    model_.waiting = 0;
    KWZ_FUZZ_CHECK(object().Call<std::int32_t>("InputAvail") == 0);
    KWZ_FUZZ_CHECK(object().Call<StringRef>("GetOutput").IsNil());
  }

  void Read() {
    const StringRef message = object().Get<StringRef>("ErrorMessage");
    KWZ_FUZZ_CHECK(message.IsNil() || message.Encoding() == kwz::kEncodingMacRoman);
    KWZ_FUZZ_CHECK(!object().Get<StringRef>("Version").IsNil());
    if (kCompressor) object().Get<std::int32_t>("CRC");
    const std::string bytes = in_.Take(in_.Byte());
    const std::int32_t start = in_.AnyInteger();
    const bool nil = bytes.empty();
    const StringRef data = nil ? StringRef() : host_.String(bytes);
    KWZ_FUZZ_CHECK(object().Call<std::uint32_t>("CRC32", start, data) ==
                   kwzsupport::Crc32(static_cast<std::uint32_t>(start), bytes));
    object().Call<std::int32_t>("Adler32", start, data);
  }

  // The destructor in the middle of anything, and a fresh object after it.
  void Replace() {
    objects_.clear();
    objects_.push_back(host_.NewObject(kClass));
    model_ = Model();
  }

  void CheckCounts() {
    const std::int32_t avail = object().Call<std::int32_t>("InputAvail");
    const std::int32_t waiting = object().Call<std::int32_t>("OutputSize");
    KWZ_FUZZ_CHECK(avail >= 0 && avail <= kMostInput);
    KWZ_FUZZ_CHECK(waiting >= 0 && waiting <= kMostOutput);
  }

  refhost::Host& host_;
  FuzzInput& in_;
  std::string feed_;
  std::size_t feedAt_ = 0;
  std::vector<ObjectRef> objects_;
  Model model_;
};

void Run(refhost::Host& host, FuzzInput& in) {
  const std::uint8_t feedKind = in.Byte();
  // The feed is what SetInput hands over: the input's own tail, or, for the decompressor, a
  // valid stream made of it.
  const std::size_t feedLength = std::size_t{in.U16()} % 4096;
  std::string feed = in.Take(feedLength);
  if (!kCompressor && (feedKind & 1)) {
    const int bits = (feedKind & 2) ? MAX_WBITS + 16 : (feedKind & 4) ? -MAX_WBITS : MAX_WBITS;
    feed = kwzsupport::ZlibDeflateFormat(feed, 6, bits);
  }
  Interpreter interpreter(host, in, std::move(feed));
  for (int steps = 0; !in.empty() && steps < 2000; ++steps) interpreter.Step();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kwzfuzz::RunOneInput(data, size, Run);
}
