// The checksum functions and the class members against crc32 and adler32, and against
// libdeflate's own calls: at 16 bytes the cost of one call, at 4 KiB and 8 MiB the throughput. The
// "(bound)" cases bind the member once (looked up and checked against its declaration) and then
// call it directly, as a host calls a member it has compiled a call to; the others go through the
// reference host's by-name call, which looks the member up and checks the declaration on every
// call.
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "bench/bench_data.h"
#include "bench/pair.h"
#include "contract/contract.h"

namespace kwzbench {
namespace {

constexpr std::size_t kSmall = 16;
constexpr std::int64_t kSmallBatch = 4096;

struct Direct {
  uLong (*fn)(uLong, const Bytef*, uInt);
  std::uint32_t (*libdeflate)(std::uint32_t, const void*, std::size_t);
  std::uint32_t start;
};
constexpr Direct kCrc32{&crc32, &libdeflate_crc32, 0};
constexpr Direct kAdler32{&adler32, &libdeflate_adler32, 1};
constexpr std::size_t kMiddle = 4096;

Side DirectSide(const Direct& d, std::string_view data) {
  return Timed([fn = d.fn, start = d.start, data]() {
    benchmark::DoNotOptimize(
        fn(start, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  });
}

std::uint32_t DirectValue(const Direct& d, std::string_view data) {
  return static_cast<std::uint32_t>(
      d.fn(d.start, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

Case MakeCase(const std::string& member, const Direct& d, std::size_t size, bool bound) {
  Case c;
  c.name = "checksum/" + member + (bound ? "(bound)" : "") + "/" + SizeLabel(size);
  c.batch = size == kSmall ? kSmallBatch : size == kMiddle ? 64 : 1;
  c.bytesPerOp = static_cast<std::int64_t>(size);
  if (size == kSmall) {
    c.targetOverheadNs = 10;
  } else {
    c.targetRatio = 0.15;
  }
  const std::string_view data = Input(DataKind::kRandom, size);
  c.direct = DirectSide(d, data);
  c.more.emplace_back("libdeflate", Timed([fn = d.libdeflate, start = d.start, data]() {
                        benchmark::DoNotOptimize(fn(start, data.data(), data.size()));
                      }));
  return c;
}

std::string Agree(std::uint32_t plugin, std::uint32_t direct) {
  return plugin == direct ? "" : "the plug-in's checksum differs from zlib's";
}

// The plug-in side is `op`, and so is the check, so that a bound call is checked as it is timed.
template <typename Op>
void SetPluginSide(Case& c, Op op, const Direct& d, std::string_view data) {
  c.plugin = Timed([op]() { benchmark::DoNotOptimize(op()); });
  c.check = [op, &d, data]() {
    return Agree(static_cast<std::uint32_t>(op()), DirectValue(d, data));
  };
}

void RegisterStringCase(const char* name, const Direct& d, std::size_t size, bool bound) {
  const std::string_view data = Input(DataKind::kRandom, size);
  auto s = std::make_shared<refhost::StringRef>(TheHost().String(data));
  const auto start = static_cast<std::int32_t>(d.start);
  Case c = MakeCase(name, d, size, bound);
  if (bound) {
    const auto fn = TheHost().BindGlobal<std::int32_t, std::int32_t, refhost::StringRef>(name);
    SetPluginSide(
        c, [fn, s, start]() { return fn(start, *s); }, d, data);
  } else {
    SetPluginSide(
        c, [name, s, start]() { return TheHost().CallGlobal<std::int32_t>(name, start, *s); }, d,
        data);
  }
  Register(std::move(c));
}

void RegisterMemoryCase(const char* name, const Direct& d, std::size_t size, bool bound) {
  const std::string_view data = Input(DataKind::kRandom, size);
  auto block = std::make_shared<refhost::MemoryBlockRef>(TheHost().MemoryBlock(data));
  const auto start = static_cast<std::int32_t>(d.start);
  const auto length = static_cast<std::int32_t>(size);
  Case c = MakeCase(name, d, size, bound);
  if (bound) {
    const auto fn = TheHost()
                        .BindGlobal<std::int32_t, std::int32_t, refhost::MemoryBlockRef,
                                    std::int32_t, std::int32_t>(name);
    SetPluginSide(
        c, [fn, block, start, length]() { return fn(start, *block, 0, length); }, d, data);
  } else {
    SetPluginSide(
        c,
        [name, block, start, length]() {
          return TheHost().CallGlobal<std::int32_t>(name, start, *block, std::int32_t{0}, length);
        },
        d, data);
  }
  Register(std::move(c));
}

void RegisterMemberCase(const char* className, const char* member, const Direct& d,
                        std::size_t size, bool bound) {
  if (!HasMember(className, member)) return;
  const std::string_view data = Input(DataKind::kRandom, size);
  auto s = std::make_shared<refhost::StringRef>(TheHost().String(data));
  auto object = std::make_shared<refhost::ObjectRef>(TheHost().NewObject(className));
  const auto start = static_cast<std::int32_t>(d.start);
  Case c = MakeCase(std::string(className) + "." + member, d, size, bound);
  if (bound) {
    const auto fn = object->Bind<std::int32_t, std::int32_t, refhost::StringRef>(member);
    SetPluginSide(
        c, [fn, object, s, start]() { return fn(*object, start, *s); }, d, data);
  } else {
    SetPluginSide(
        c, [object, member, s, start]() { return object->Call<std::int32_t>(member, start, *s); },
        d, data);
  }
  Register(std::move(c));
}

// 64 MiB from main memory, from the block's start and one byte past it (a host string's bytes
// start one byte into its buffer), beside libdeflate's call at the same address and a plain loop
// that reads the same bytes: the memory's own speed, which no checksum can pass.
constexpr std::size_t kHuge = std::size_t{64} << 20;

std::uint64_t ReadAll(const std::uint8_t* bytes, std::size_t length) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i + 8 <= length; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + i, 8);
    sum += word;
  }
  return sum;
}

void RegisterMainMemoryCase(const char* name, const Direct& d, std::int32_t offset) {
  // One block for every case: four copies would cost the start of every benchmark run.
  static const auto data = std::make_shared<std::string>(Generate(DataKind::kRandom, kHuge + 64));
  static const auto block = std::make_shared<refhost::MemoryBlockRef>(TheHost().MemoryBlock(*data));
  const auto start = static_cast<std::int32_t>(d.start);
  const auto length = static_cast<std::int32_t>(kHuge);
  const std::string_view range =
      std::string_view(*data).substr(static_cast<std::size_t>(offset), kHuge);
  Case c;
  c.name = std::string("checksum/") + name + "/64MiB/offset" + std::to_string(offset);
  c.bytesPerOp = static_cast<std::int64_t>(kHuge);
  c.direct = DirectSide(d, range);
  c.more.emplace_back("libdeflate", Timed([fn = d.libdeflate, start = d.start, offset]() {
                        const auto* at = block->data() + static_cast<std::size_t>(offset);
                        benchmark::DoNotOptimize(fn(start, at, kHuge));
                      }));
  c.more.emplace_back("read", Timed([offset]() {
                        const auto* at = block->data() + static_cast<std::size_t>(offset);
                        benchmark::DoNotOptimize(ReadAll(at, kHuge));
                      }));
  SetPluginSide(
      c,
      [name, start, offset, length]() {
        return TheHost().CallGlobal<std::int32_t>(name, start, *block, offset, length);
      },
      d, range);
  Register(std::move(c));
}

}  // namespace

void RegisterChecksumCases() {
  for (const std::int32_t offset : {0, 1}) {
    RegisterMainMemoryCase("CRC32MemoryKWZ", kCrc32, offset);
    RegisterMainMemoryCase("Adler32MemoryKWZ", kAdler32, offset);
  }
  for (std::size_t size : {kSmall, kMiddle, kLargest}) {
    for (bool bound : {false, true}) {
      // Through the address only where the call's own cost is what is measured.
      if (bound && size != kSmall) continue;
      RegisterStringCase("CRC32StringKWZ", kCrc32, size, bound);
      RegisterStringCase("Adler32StringKWZ", kAdler32, size, bound);
      RegisterMemoryCase("CRC32MemoryKWZ", kCrc32, size, bound);
      RegisterMemoryCase("Adler32MemoryKWZ", kAdler32, size, bound);
      RegisterMemberCase(kwzcontract::kCompressor, "CRC32", kCrc32, size, bound);
      RegisterMemberCase(kwzcontract::kCompressor, "Adler32", kAdler32, size, bound);
    }
  }
}

}  // namespace kwzbench
