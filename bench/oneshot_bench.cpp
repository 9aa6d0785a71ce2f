// CompressZLibKWZ and DecompressZLibKWZ against compress2 and uncompress, and the decompression
// against libdeflate's own call too. The direct sides work in a buffer of the plug-in's size that
// stays warm between calls and copy the result once, where the plug-in hands the host a new
// string; the plug-in side gets a fresh zero-filled buffer per call, as it must. What that buffer
// and the host string cost is measured apart, beside the large decompressions.
#include <libdeflate.h>
#include <zlib.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

#include <memory>
#include <vector>

#include "bench/bench_data.h"
#include "bench/pair.h"
#include "tests/support/contract_for_tests.h"
#include "tests/support/zlib_reference.h"

namespace kwzbench {
namespace {

constexpr std::size_t kSizes[] = {16, 1024, std::size_t{64} << 10, kLargest};
constexpr int kLevels[] = {1, 6, 9};

std::int64_t BatchFor(std::size_t size) {
  if (size <= 1024) return 64;
  if (size <= (std::size_t{64} << 10)) return 4;
  return 1;
}

// One decompressor for every case, as the plug-in keeps one.
libdeflate_decompressor* Decompressor() {
  static libdeflate_decompressor* const d = libdeflate_alloc_decompressor();
  return d;
}

// A zero-filled buffer from the allocator the plug-in's work buffers come from, touched as the
// decompressor's writes touch it, and freed.
std::size_t ZeroedBuffer(std::size_t size) {
#if defined(_WIN32)
  auto* bytes = static_cast<std::uint8_t*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size));
#else
  auto* bytes = static_cast<std::uint8_t*>(std::calloc(size, 1));
#endif
  for (std::size_t i = 0; i < size; i += 4096) bytes[i] = 1;
  benchmark::DoNotOptimize(bytes);
  benchmark::ClobberMemory();
#if defined(_WIN32)
  GlobalFree(bytes);
#else
  std::free(bytes);
#endif
  return size;
}

// The plug-in's output capacities, so that both sides hand zlib the same room.
using kwzsupport::CompressRoom;
std::size_t DecompressRoom(std::size_t n) { return n + kwzsupport::kDecompressSlack; }

void RegisterCompress(DataKind kind, std::size_t size, int level, bool bound) {
  const std::string_view data = Input(kind, size);
  auto input = std::make_shared<refhost::StringRef>(TheHost().String(data));
  auto room = std::make_shared<std::vector<Bytef>>(CompressRoom(size));
  const auto directOnce = [data, room, level]() {
    uLongf produced = static_cast<uLongf>(room->size());
    compress2(room->data(), &produced, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), level);
    return CopyOut(room->data(), produced);
  };
  const auto pluginOnce = [input, level]() {
    return Consume(TheHost().CallGlobal<refhost::StringRef>("CompressZLibKWZ", *input, level));
  };
  const auto fn =
      TheHost().BindGlobal<refhost::StringRef, refhost::StringRef, std::int32_t>("CompressZLibKWZ");
  const auto boundOnce = [input, level, fn]() { return Consume(fn(*input, level)); };
  Case c;
  c.name = std::string("oneshot/CompressZLibKWZ") + (bound ? "(bound)/" : "/") + KindName(kind) +
           "/" + SizeLabel(size) + "/level" + std::to_string(level);
  c.batch = BatchFor(size);
  c.bytesPerOp = static_cast<std::int64_t>(size);
  if (size >= (std::size_t{64} << 10)) c.targetRatio = 1.03;
  c.direct = Timed(directOnce);
  c.plugin = bound ? Side(Timed(boundOnce)) : Side(Timed(pluginOnce));
  c.check = [data, input, level, bound, fn]() -> std::string {
    const refhost::StringRef r =
        bound ? fn(*input, level)
              : TheHost().CallGlobal<refhost::StringRef>("CompressZLibKWZ", *input, level);
    return r.Bytes() == kwzsupport::ZlibCompress(std::string(data), level)
               ? ""
               : "the plug-in's stream differs from compress2's";
  };
  Register(std::move(c));
}

void RegisterDecompress(DataKind kind, std::size_t size, bool bound) {
  const std::string_view data = Input(kind, size);
  auto packed = std::make_shared<std::string>(kwzsupport::ZlibCompress(std::string(data), 6));
  auto input = std::make_shared<refhost::StringRef>(TheHost().String(*packed));
  auto room = std::make_shared<std::vector<Bytef>>(DecompressRoom(size));
  const auto expected = static_cast<std::int32_t>(size);
  const auto directOnce = [packed, room]() {
    uLongf produced = static_cast<uLongf>(room->size());
    uncompress(room->data(), &produced, reinterpret_cast<const Bytef*>(packed->data()),
               static_cast<uLong>(packed->size()));
    return CopyOut(room->data(), produced);
  };
  const auto pluginOnce = [input, expected]() {
    return Consume(TheHost().CallGlobal<refhost::StringRef>("DecompressZLibKWZ", *input, expected));
  };
  const auto fn = TheHost().BindGlobal<refhost::StringRef, refhost::StringRef, std::int32_t>(
      "DecompressZLibKWZ");
  const auto boundOnce = [input, expected, fn]() { return Consume(fn(*input, expected)); };
  Case c;
  c.name = std::string("oneshot/DecompressZLibKWZ") + (bound ? "(bound)/" : "/") + KindName(kind) +
           "/" + SizeLabel(size);
  c.batch = BatchFor(size) * 4;
  c.bytesPerOp = static_cast<std::int64_t>(size);
  // Text and binary from 64 KiB up: libdeflate's speed, less what a new buffer and a new string
  // cost. Elsewhere, no slower than zlib's own speed through the host.
  const bool large = size >= (std::size_t{64} << 10);
  if (large && (kind == DataKind::kText || kind == DataKind::kCode)) {
#if defined(_WIN32)
    c.targetRatio = 0.6;
#else
    c.targetRatio = 0.5;
#endif
  } else {
    c.targetRatio = 1.15;
  }
  c.direct = Timed(directOnce);
  c.plugin = bound ? Side(Timed(boundOnce)) : Side(Timed(pluginOnce));
  c.more.emplace_back("libdeflate", Timed([packed, room]() {
                        std::size_t produced = 0;
                        libdeflate_zlib_decompress(Decompressor(), packed->data(), packed->size(),
                                                   room->data(), room->size(), &produced);
                        return CopyOut(room->data(), produced);
                      }));
  if (large && !bound) {
    const std::size_t capacity = DecompressRoom(size);
    c.more.emplace_back("zeroed_buffer", Timed([capacity]() { return ZeroedBuffer(capacity); }));
    c.more.emplace_back("host_string", Timed([data]() { return Consume(TheHost().String(data)); }));
  }
  c.check = [data, input, expected, bound, fn]() -> std::string {
    const refhost::StringRef r =
        bound ? fn(*input, expected)
              : TheHost().CallGlobal<refhost::StringRef>("DecompressZLibKWZ", *input, expected);
    return r.Bytes() == data ? "" : "the plug-in did not give back the input";
  };
  Register(std::move(c));
}

}  // namespace

void RegisterOneShotCases() {
  for (int level : kLevels) {
    for (std::size_t size : kSizes) {
      for (DataKind kind : kAllKinds) RegisterCompress(kind, size, level, false);
    }
  }
  for (std::size_t size : kSizes) {
    for (DataKind kind : kAllKinds) RegisterDecompress(kind, size, false);
  }
  // Where the by-name lookup is a visible part of the call, once more through the address.
  for (std::size_t size : {kSizes[0], kSizes[1]}) {
    for (DataKind kind : kAllKinds) {
      RegisterCompress(kind, size, 6, true);
      RegisterDecompress(kind, size, true);
    }
  }
}

}  // namespace kwzbench
