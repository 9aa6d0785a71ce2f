// The checksum functions and the class members against crc32 and adler32, and against
// libdeflate's own calls: at 16 bytes the cost of one call, at 4 KiB and 8 MiB the throughput. The
// "(bound)" cases bind the member once (looked up and checked against its declaration) and then
// call it directly, as a host calls a member it has compiled a call to; the others go through the
// reference host's by-name call, which looks the member up and checks the declaration on every
// call.
#include <libdeflate.h>
#include <zlib.h>

#include <memory>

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

}  // namespace

void RegisterChecksumCases() {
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
