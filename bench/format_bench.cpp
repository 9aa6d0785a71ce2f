// The one-shot members for gzip and raw deflate against the same formats through zlib directly
// (deflate and inflate with the same window bits, in a buffer that stays warm, the result copied
// once) and through libdeflate directly. The decompressions get no size; the direct sides are
// given the exact one, which is what the plug-in's growing must compete with. One more family
// sets DecompressAnyKWZ, growing, beside DecompressZLibKWZ told the exact size: the same stream,
// both through the plug-in.
#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "bench/pair.h"
#include "tests/support/zlib_reference.h"

namespace kwzbench {
namespace {

constexpr std::size_t kSizes[] = {1024, std::size_t{64} << 10, kLargest};
// The decompressions also at 1 MiB and from main memory, where a room's cost shows.
constexpr std::size_t kDecompressSizes[] = {1024, std::size_t{64} << 10, std::size_t{1} << 20,
                                            kLargest, std::size_t{64} << 20};
constexpr std::size_t kLarge = std::size_t{64} << 10;

libdeflate_decompressor* Decompressor() {
  static libdeflate_decompressor* const d = libdeflate_alloc_decompressor();
  return d;
}

std::int64_t BatchFor(std::size_t size) {
  if (size <= 1024) return 64;
  if (size <= kLarge) return 4;
  return 1;
}

struct Format {
  const char* compressor;
  const char* decompressor;
  int windowBits;
};
constexpr Format kFormats[] = {{"CompressGZipKWZ", "DecompressGZipKWZ", 31},
                               {"CompressDeflateKWZ", "DecompressDeflateKWZ", -15}};

// The whole input in, the whole room out, for one call.
void Aim(z_stream& s, const std::string_view in, std::vector<Bytef>& room) {
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = room.data();
  s.avail_out = static_cast<uInt>(room.size());
}

// deflate or inflate over the whole input in one call, into `room`; the bytes made.
std::size_t Deflate(const std::string_view data, int windowBits, std::vector<Bytef>& room) {
  z_stream s{};
  deflateInit2(&s, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  gz_header header{};
  header.os = 255;
  if (windowBits > 15) deflateSetHeader(&s, &header);
  Aim(s, data, room);
  deflate(&s, Z_FINISH);
  const std::size_t made = s.total_out;
  deflateEnd(&s);
  return CopyOut(room.data(), made);
}

std::size_t Inflate(const std::string& stream, int windowBits, std::vector<Bytef>& room) {
  z_stream s{};
  inflateInit2(&s, windowBits);
  Aim(s, stream, room);
  inflate(&s, Z_FINISH);
  const std::size_t made = s.total_out;
  inflateEnd(&s);
  return CopyOut(room.data(), made);
}

void RegisterCompress(const Format& f, DataKind kind, std::size_t size) {
  const std::string_view data = Input(kind, size);
  auto input = std::make_shared<refhost::StringRef>(TheHost().String(data));
  auto room = std::make_shared<std::vector<Bytef>>(compressBound(static_cast<uLong>(size)) + 64);
  const int bits = f.windowBits;
  const char* method = f.compressor;
  Case c;
  c.name =
      std::string("oneshot/") + method + "/" + KindName(kind) + "/" + SizeLabel(size) + "/level6";
  c.batch = BatchFor(size);
  c.bytesPerOp = static_cast<std::int64_t>(size);
  if (size >= kLarge) c.targetRatio = 1.03;
  c.direct = Timed([data, bits, room]() { return Deflate(data, bits, *room); });
  c.plugin = Timed([input, method]() {
    return Consume(TheHost().CallGlobal<refhost::StringRef>(method, *input, std::int32_t{6}));
  });
  c.check = [data, input, method, bits]() -> std::string {
    const refhost::StringRef r =
        TheHost().CallGlobal<refhost::StringRef>(method, *input, std::int32_t{6});
    return r.Bytes() == kwzsupport::ZlibDeflate(std::string(data), 6, bits)
               ? ""
               : "the plug-in's bytes differ from deflate's";
  };
  Register(std::move(c));
}

// A decompression case's input, made when the case first runs: the 64 MiB ones would cost every
// run of the program their making, filtered out or not.
struct Packed {
  DataKind kind;
  std::size_t size;
  int windowBits;
  std::string data;
  std::string stream;
  std::unique_ptr<refhost::StringRef> input;
  // A 32-bit process has no room for every 64 MiB case's input at once: only the last one made
  // is kept.
  const Packed& Ready() {
    static Packed* lastLarge = nullptr;
    if (!input && size > kLargest) {
      if (lastLarge != nullptr) lastLarge->Release();
      lastLarge = this;
    }
    if (!input) {
      data = size <= kLargest ? std::string(Input(kind, size)) : Generate(kind, size);
      stream = kwzsupport::ZlibDeflate(data, 6, windowBits);
      input = std::make_unique<refhost::StringRef>(TheHost().String(stream));
    }
    return *this;
  }
  void Release() {
    input.reset();
    std::string().swap(stream);
    std::string().swap(data);
  }
};

// One room for the direct sides of every case, which run one after another.
std::vector<Bytef>& DirectRoom(std::size_t size) {
  static std::vector<Bytef> room;
  if (room.size() < size) room.resize(size);
  return room;
}

void RegisterDecompress(const Format& f, DataKind kind, std::size_t size) {
  auto packed = std::make_shared<Packed>(Packed{kind, size, f.windowBits, {}, {}, nullptr});
  const int bits = f.windowBits;
  const char* method = f.decompressor;
  Case c;
  c.name = std::string("oneshot/") + method + "/" + KindName(kind) + "/" + SizeLabel(size);
  c.batch = size > kLargest ? 1 : BatchFor(size) * 4;
  c.bytesPerOp = static_cast<std::int64_t>(size);
  // gzip as DecompressZLibKWZ: libdeflate's speed from 64 KiB up on data that compresses, less a
  // new buffer and a new string. Raw deflate has no check value for zlib to compute, so there
  // libdeflate itself takes about 0.63 of inflate's time on text; the target leaves the plug-in
  // what the gzip one does above libdeflate. Elsewhere no slower than zlib's own through the host.
  const bool large = size >= kLarge;
  if (large && (kind == DataKind::kText || kind == DataKind::kCode)) {
#if defined(_WIN32)
    c.targetRatio = bits > 0 ? 0.6 : 0.75;
#else
    c.targetRatio = bits > 0 ? 0.5 : 0.7;
#endif
  } else {
    c.targetRatio = 1.15;
  }
  c.direct = Timed(
      [packed, bits, size]() { return Inflate(packed->Ready().stream, bits, DirectRoom(size)); });
  c.plugin = Timed([packed, method]() {
    return Consume(
        TheHost().CallGlobal<refhost::StringRef>(method, *packed->Ready().input, std::int32_t{0}));
  });
  c.more.emplace_back("libdeflate", Timed([packed, bits, size]() {
                        const std::string& stream = packed->Ready().stream;
                        std::vector<Bytef>& room = DirectRoom(size);
                        std::size_t produced = 0;
                        if (bits > 0) {
                          libdeflate_gzip_decompress(Decompressor(), stream.data(), stream.size(),
                                                     room.data(), size, &produced);
                        } else {
                          libdeflate_deflate_decompress(Decompressor(), stream.data(),
                                                        stream.size(), room.data(), size,
                                                        &produced);
                        }
                        return CopyOut(room.data(), produced);
                      }));
  c.check = [packed, method]() -> std::string {
    const Packed& p = packed->Ready();
    const refhost::StringRef r =
        TheHost().CallGlobal<refhost::StringRef>(method, *p.input, std::int32_t{0});
    return r.Bytes() == p.data ? "" : "the plug-in did not give back the input";
  };
  Register(std::move(c));
}

// What growing costs: the direct side here is the plug-in too, DecompressZLibKWZ given the exact
// size, and the case's ratio is DecompressAnyKWZ's time over it, for the same zlib stream.
void RegisterGrowing(DataKind kind, std::size_t size) {
  const std::string_view data = Input(kind, size);
  auto input = std::make_shared<refhost::StringRef>(
      TheHost().String(kwzsupport::ZlibCompress(std::string(data), 6)));
  const auto exact = static_cast<std::int32_t>(size);
  Case c;
  c.name =
      std::string("oneshot/DecompressAnyKWZ(growing)/") + KindName(kind) + "/" + SizeLabel(size);
  c.batch = BatchFor(size) * 4;
  c.bytesPerOp = static_cast<std::int64_t>(size);
  c.targetRatio = 1.10;
  c.direct = Timed([input, exact]() {
    return Consume(TheHost().CallGlobal<refhost::StringRef>("DecompressZLibKWZ", *input, exact));
  });
  c.plugin = Timed([input]() {
    return Consume(
        TheHost().CallGlobal<refhost::StringRef>("DecompressAnyKWZ", *input, std::int32_t{0}));
  });
  c.check = [data, input]() -> std::string {
    const refhost::StringRef r =
        TheHost().CallGlobal<refhost::StringRef>("DecompressAnyKWZ", *input, std::int32_t{0});
    return r.Bytes() == data ? "" : "DecompressAnyKWZ did not give back the input";
  };
  Register(std::move(c));
}

}  // namespace

void RegisterFormatCases() {
  for (const Format& f : kFormats) {
    for (std::size_t size : kSizes) {
      for (DataKind kind : kAllKinds) RegisterCompress(f, kind, size);
    }
    for (std::size_t size : kDecompressSizes) {
      for (DataKind kind : kAllKinds) RegisterDecompress(f, kind, size);
      for (DataKind kind : kRatioKinds) RegisterDecompress(f, kind, size);
    }
  }
  for (std::size_t size : {kLarge, kLargest}) {
    for (DataKind kind : kAllKinds) RegisterGrowing(kind, size);
    for (DataKind kind : kRatioKinds) RegisterGrowing(kind, size);
  }
}

}  // namespace kwzbench
