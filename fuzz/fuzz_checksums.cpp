// Every checksum member against zlib's own crc32 and adler32, for any bytes, any start and any
// range of a memory block: the global string and memory functions and the members every class
// shares, each of which runs through libdeflate from a length on and through zlib below it.
//
// Input: four bytes of start, two of offset and two of length (both taken inside the data), a
// byte choosing the class whose members are called, then the data.
#include <algorithm>
#include <iterator>

#include "fuzz/fuzz_support.h"
#include "tests/support/contract_for_tests.h"

namespace {

using kwzfuzz::FuzzInput;
using refhost::StringRef;

constexpr const char* kClasses[] = {kwzsupport::kCompressor, kwzsupport::kDecompressor,
                                    kwzsupport::kGzipFile};

void Run(refhost::Host& host, FuzzInput& in) {
  const std::uint32_t start = in.U32();
  const std::uint16_t offset = in.U16();
  const std::uint16_t length = in.U16();
  const char* className = kClasses[in.Byte() % std::size(kClasses)];
  const std::string bytes = in.Rest();
  const std::size_t from = offset % (bytes.size() + 1);
  const std::size_t count = std::min<std::size_t>(length, bytes.size() - from);
  const std::string range = bytes.substr(from, count);
  {
    const StringRef text = host.String(bytes);
    const std::uint32_t crc = kwzsupport::Crc32(start, bytes);
    const std::uint32_t adler = kwzsupport::Adler32(start, bytes);
    KWZ_FUZZ_CHECK(host.CallGlobal<std::uint32_t>("CRC32StringKWZ", start, text) == crc);
    KWZ_FUZZ_CHECK(host.CallGlobal<std::uint32_t>("Adler32StringKWZ", start, text) == adler);

    refhost::ObjectRef object = host.NewObject(className);
    KWZ_FUZZ_CHECK(object.Call<std::uint32_t>("CRC32", start, text) == crc);
    KWZ_FUZZ_CHECK(object.Call<std::uint32_t>("Adler32", start, text) == adler);
  }
  // A block of no bytes may have no address, which starts a new checksum instead.
  if (!bytes.empty()) {
    const refhost::MemoryBlockRef block = host.MemoryBlock(bytes);
    const auto at = static_cast<std::int32_t>(from);
    const auto n = static_cast<std::int32_t>(count);
    KWZ_FUZZ_CHECK(host.CallGlobal<std::uint32_t>("CRC32MemoryKWZ", start, block, at, n) ==
                   kwzsupport::Crc32(start, range));
    KWZ_FUZZ_CHECK(host.CallGlobal<std::uint32_t>("Adler32MemoryKWZ", start, block, at, n) ==
                   kwzsupport::Adler32(start, range));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kwzfuzz::RunOneInput(data, size, Run);
}
