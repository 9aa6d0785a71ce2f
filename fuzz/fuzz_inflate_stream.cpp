// ZLibDecompressKWZ fed fuzzed bytes in fuzzed piece sizes, drained with GetOutput, against zlib's
// own inflate of the same bytes in one piece: the same content, the same outcome in `Error`, the
// same text in `ErrorMessage`, the same count of bytes produced, and of bytes consumed by a
// complete stream. Every input is read in every format: by InitZip, and by InitZipFormat as a
// gzip member, as raw deflate and as zlib or gzip told by the header.
//
// Input: a flags byte, then one to eight piece sizes (two bytes each, 1 to 65536), then the data.
// Flags: bit 0 drains after every ProcessZip (else only when the output buffer is full); bits 1-3
// give the number of piece sizes less one; bit 4 first compresses the data with zlib, repeated by
// the count in bits 5-7, so that long valid streams that overflow the output buffer are reached
// (in the format being read: a gzip member for the automatic format on every second input).
#include <zlib.h>

#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/support/calling_orders.h"
#include "tests/support/contract_for_tests.h"

namespace {

using kwzfuzz::FuzzInput;
using refhost::ObjectRef;
using refhost::StringRef;

constexpr auto kFull = static_cast<std::int32_t>(kwzsupport::kOutputCapacity);

class Decompressor {
 public:
  // `format` -1 opens the stream with InitZip, any other with InitZipFormat.
  Decompressor(refhost::Host& host, bool drainAlways, std::int32_t format)
      : host_(host), object_(host.NewObject(kwzsupport::kDecompressor)), drainAlways_(drainAlways) {
    if (format < 0) {
      object_.Call("InitZip");
    } else {
      object_.Call("InitZipFormat", format);
    }
    KWZ_FUZZ_CHECK(Error() == Z_OK);
  }

  std::int32_t Error() { return object_.Get<std::int32_t>("Error"); }

  // One ProcessZip, with the drains the policy asks for around it.
  void Process() {
    if (!drainAlways_ && object_.Call<std::int32_t>("OutputSize") == kFull) Drain();
    object_.Call("ProcessZip");
    const std::int32_t waiting = object_.Call<std::int32_t>("OutputSize");
    KWZ_FUZZ_CHECK(waiting >= 0 && waiting <= kFull);
    if (drainAlways_) Drain();
  }

  void Drain() { content_ += kwzsupport::Take(object_); }

  bool Feed(const std::string& piece) {
    KWZ_FUZZ_CHECK(object_.Call<bool>("SetInput", host_.String(piece)));
    KWZ_FUZZ_CHECK(object_.Call<std::int32_t>("InputAvail") ==
                   static_cast<std::int32_t>(piece.size()));
    // Each ProcessZip consumes input or fills the output buffer, so this ends.
    std::size_t rounds = 0;
    while (object_.Call<std::int32_t>("InputAvail") > 0 && Error() == Z_OK) {
      Process();
      KWZ_FUZZ_CHECK(++rounds < 100000);
    }
    return Error() == Z_OK;
  }

  // With all input given: out comes what found no room before, until the stream ends or nothing
  // more can be done.
  void Finish() {
    std::size_t rounds = 0;
    while (Error() == Z_OK) {
      Process();
      KWZ_FUZZ_CHECK(++rounds < 100000);
    }
    Drain();
  }

  ObjectRef& object() { return object_; }
  const std::string& content() const { return content_; }

 private:
  refhost::Host& host_;
  ObjectRef object_;
  bool drainAlways_;
  std::string content_;
};

struct Format {
  std::int32_t format;  // InitZipFormat's, -1 for InitZip
  int windowBits;       // zlib's for the same data
};
constexpr Format kFormats[] = {
    {-1, MAX_WBITS}, {1, MAX_WBITS + 16}, {2, -MAX_WBITS}, {3, MAX_WBITS + 32}};

void RunFormat(refhost::Host& host, std::uint8_t flags, const std::vector<std::size_t>& pieces,
               std::string stream, const Format& format) {
  if (flags & 0x10) {
    std::string data;
    for (int i = 0; i <= (flags >> 5) * 16; ++i) data += stream;
    int bits = format.windowBits;
    if (format.format == 3) bits = stream.size() % 2 == 0 ? MAX_WBITS : MAX_WBITS + 16;
    stream = bits == MAX_WBITS ? kwzfuzz::ZlibCompress(data, 9)
                               : kwzsupport::ZlibDeflateFormat(data, 9, bits);
  }

  Decompressor plugin(host, (flags & 1) != 0, format.format);
  std::size_t at = 0;
  for (std::size_t i = 0; at < stream.size(); ++i) {
    const std::string piece = stream.substr(at, pieces[i % pieces.size()]);
    at += piece.size();
    if (!plugin.Feed(piece)) break;
  }
  plugin.Finish();
  const std::int32_t error = plugin.Error();
  const std::uint32_t consumed = plugin.object().Get<std::uint32_t>("TotalInput");
  const std::uint32_t produced = plugin.object().Get<std::uint32_t>("TotalOutput");
  const StringRef message = plugin.object().Get<StringRef>("ErrorMessage");

  const kwzsupport::Inflated expected = kwzsupport::ZlibInflateFormat(stream, format.windowBits);
  KWZ_FUZZ_CHECK(error == expected.result);
  KWZ_FUZZ_CHECK(plugin.content() == expected.content);
  KWZ_FUZZ_CHECK(message.Bytes() == expected.message);
  // Only a complete stream fixes how much input is consumed: where inflate stops inside a damaged
  // or unfinished one depends on how the input arrived.
  if (expected.result == Z_STREAM_END) {
    KWZ_FUZZ_CHECK(consumed == static_cast<std::uint32_t>(expected.consumed));
  } else {
    KWZ_FUZZ_CHECK(consumed <= stream.size());
  }
  KWZ_FUZZ_CHECK(produced == static_cast<std::uint32_t>(expected.content.size()));

  plugin.object().Call("EndZip");
  KWZ_FUZZ_CHECK(plugin.Error() == Z_OK);
}

void Run(refhost::Host& host, FuzzInput& in) {
  const std::uint8_t flags = in.Byte();
  std::vector<std::size_t> pieces(1 + ((flags >> 1) & 7));
  for (std::size_t& piece : pieces) piece = std::size_t{in.U16()} + 1;
  const std::string stream = in.Rest();
  for (const Format& format : kFormats) RunFormat(host, flags, pieces, stream, format);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kwzfuzz::RunOneInput(data, size, Run);
}
