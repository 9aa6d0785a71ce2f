// ZLibCompressKWZ and ZLibDecompressKWZ over 8 MiB, in 64 KiB pieces and in the calling orders a
// program uses, against a direct deflate or inflate loop with the same 64 KiB pieces and 128 KiB
// output buffer that copies out what each call produced, where the plug-in's GetOutput builds a
// host string.
#include <zlib.h>

#include <memory>
#include <vector>

#include "bench/bench_data.h"
#include "bench/pair.h"
#include "tests/support/calling_orders.h"
#include "tests/support/contract_for_tests.h"

namespace kwzbench {
namespace {

constexpr std::size_t kPiece = kwzsupport::kInputCapacity;
constexpr std::size_t kOutputRoom = kwzsupport::kOutputCapacity;
constexpr int kLevel = 6;

struct Pieces {
  std::string whole;
  std::vector<refhost::StringRef> strings;
};

std::shared_ptr<Pieces> Split(std::string whole) {
  auto p = std::make_shared<Pieces>();
  p->whole = std::move(whole);
  for (std::size_t at = 0; at < p->whole.size(); at += kPiece) {
    p->strings.push_back(TheHost().String(std::string_view(p->whole).substr(at, kPiece)));
  }
  return p;
}

// Appends to `sink` when one is given (for the check), and only counts otherwise.
std::size_t Take(const refhost::StringRef& s, std::string* sink) {
  if (sink != nullptr && !s.IsNil()) *sink += s.Bytes();
  return Consume(s);
}
std::size_t TakeBytes(const Bytef* bytes, std::size_t n, std::string* sink) {
  if (sink != nullptr) sink->append(reinterpret_cast<const char*>(bytes), n);
  return CopyOut(bytes, n);
}

std::size_t DirectDeflate(const std::string& data, std::vector<Bytef>& out, std::string* sink) {
  z_stream z{};
  deflateInit(&z, kLevel);
  std::size_t total = 0;
  const auto drain = [&]() {
    total += TakeBytes(out.data(), out.size() - z.avail_out, sink);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
  };
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (std::size_t at = 0; at < data.size(); at += kPiece) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    z.avail_in = static_cast<uInt>(std::min(kPiece, data.size() - at));
    do {
      deflate(&z, Z_NO_FLUSH);
      drain();
    } while (z.avail_in > 0);
  }
  while (deflate(&z, Z_FINISH) != Z_STREAM_END) drain();
  drain();
  deflateEnd(&z);
  return total;
}

// The compressor's calling order: each piece consumed by ProcessZip and GetOutput while Error
// stays 0; then the
// buffer emptied, EndZip, and the tail fetched (EndZip again while the tail does not fit).
std::size_t PluginDeflate(refhost::ObjectRef& o, const Pieces& p, std::string* sink) {
  std::size_t total = 0;
  o.Call("InitZip", std::int32_t{kLevel});
  for (const refhost::StringRef& piece : p.strings) {
    o.Call<bool>("SetInput", piece);
    kwzsupport::ProcessWaitingInput(
        o, [&] { total += Take(o.Call<refhost::StringRef>("GetOutput"), sink); });
  }
  total += Take(o.Call<refhost::StringRef>("GetOutput"), sink);
  o.Call("EndZip");
  while (o.Get<std::int32_t>("Error") == Z_BUF_ERROR) {
    total += Take(o.Call<refhost::StringRef>("GetOutput"), sink);
    o.Call("EndZip");
  }
  total += Take(o.Call<refhost::StringRef>("GetOutput"), sink);
  return total;
}

std::size_t DirectInflate(const std::string& packed, std::vector<Bytef>& out, std::string* sink) {
  z_stream z{};
  inflateInit(&z);
  std::size_t total = 0;
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const auto drain = [&]() {
    total += TakeBytes(out.data(), out.size() - z.avail_out, sink);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
  };
  int result = Z_OK;
  for (std::size_t at = 0; at < packed.size() && result == Z_OK; at += kPiece) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + at));
    z.avail_in = static_cast<uInt>(std::min(kPiece, packed.size() - at));
    do {
      result = inflate(&z, Z_NO_FLUSH);
      drain();
    } while (z.avail_in > 0 && result == Z_OK);
  }
  while (result == Z_OK) {
    result = inflate(&z, Z_NO_FLUSH);
    drain();
  }
  inflateEnd(&z);
  return total;
}

// The decompressor's calling order: each piece consumed while Error stays 0, then ProcessZip and
// GetOutput until Error turns 1 at the end of the stream, then EndZip.
std::size_t PluginInflate(refhost::ObjectRef& o, const Pieces& p, std::string* sink) {
  std::size_t total = 0;
  o.Call("InitZip");
  for (const refhost::StringRef& piece : p.strings) {
    o.Call<bool>("SetInput", piece);
    kwzsupport::ProcessWaitingInput(
        o, [&] { total += Take(o.Call<refhost::StringRef>("GetOutput"), sink); });
  }
  while (o.Get<std::int32_t>("Error") == 0) {
    o.Call("ProcessZip");
    total += Take(o.Call<refhost::StringRef>("GetOutput"), sink);
  }
  o.Call("EndZip");
  return total;
}

std::string Deflated(const std::string& data) {
  std::vector<Bytef> out(kOutputRoom);
  std::string packed;
  DirectDeflate(data, out, &packed);
  return packed;
}

// What a stream case works on: its input in pieces, the object, and the direct loop's buffer.
struct StreamWork {
  std::shared_ptr<Pieces> pieces;
  std::shared_ptr<refhost::ObjectRef> object;
  std::shared_ptr<std::vector<Bytef>> out;
};

StreamWork MakeWork(std::string input, const char* className) {
  return {Split(std::move(input)),
          std::make_shared<refhost::ObjectRef>(TheHost().NewObject(className)),
          std::make_shared<std::vector<Bytef>>(kOutputRoom)};
}

void RegisterCompressStream(DataKind kind) {
  const StreamWork w = MakeWork(std::string(Input(kind, kLargest)), kwzsupport::kCompressor);
  Case c = LargeCase(std::string("stream/") + kwzsupport::kCompressor, kind, 1.05);
  c.direct = Timed([w]() { DirectDeflate(w.pieces->whole, *w.out, nullptr); });
  c.plugin = Timed([w]() { PluginDeflate(*w.object, *w.pieces, nullptr); });
  c.check = [w]() -> std::string {
    std::string viaPlugin;
    std::string direct;
    PluginDeflate(*w.object, *w.pieces, &viaPlugin);
    DirectDeflate(w.pieces->whole, *w.out, &direct);
    return viaPlugin == direct ? "" : "the plug-in's stream differs from the direct loop's";
  };
  Register(std::move(c));
}

void RegisterDecompressStream(DataKind kind) {
  const std::string data(Input(kind, kLargest));
  const StreamWork w = MakeWork(Deflated(data), kwzsupport::kDecompressor);
  Case c = LargeCase(std::string("stream/") + kwzsupport::kDecompressor, kind, 1.10);
  c.direct = Timed([w]() { DirectInflate(w.pieces->whole, *w.out, nullptr); });
  c.plugin = Timed([w]() { PluginInflate(*w.object, *w.pieces, nullptr); });
  c.check = [w, data]() -> std::string {
    std::string viaPlugin;
    PluginInflate(*w.object, *w.pieces, &viaPlugin);
    if (w.object->Get<std::int32_t>("Error") != 0) return "EndZip did not end the stream cleanly";
    return viaPlugin == data ? "" : "the plug-in did not give back the input";
  };
  Register(std::move(c));
}

}  // namespace

void RegisterStreamCases() {
  const char* const kCompressMembers[] = {"InitZip",    "SetInput", "ProcessZip", "GetOutput",
                                          "InputAvail", "EndZip",   "Error"};
  bool compress = true;
  bool decompress = true;
  for (const char* m : kCompressMembers) {
    compress = HasMember(kwzsupport::kCompressor, m) && compress;
    decompress = HasMember(kwzsupport::kDecompressor, m) && decompress;
  }
  for (DataKind kind : kAllKinds) {
    if (compress) RegisterCompressStream(kind);
    if (decompress) RegisterDecompressStream(kind);
  }
}

}  // namespace kwzbench
