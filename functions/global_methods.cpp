#include "functions/global_methods.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

#include "codec/checksum.h"
#include "codec/decode.h"
#include "codec/encoded_string.h"
#include "functions/format_methods.h"
#include "host_api/host_bindings.h"
#include "host_api/host_string.h"
#include "host_api/work_buffer.h"

namespace kwz {

namespace {

// Both sizes must fit the allocator's size_t and zlib's uLong (32 bits on Windows, 64 on x86_64
// Linux). The two are equally wide on every target built today, but neither promises the other.
constexpr std::uint64_t kLargestZlibLength = std::min<std::uint64_t>(
    std::numeric_limits<uLong>::max(), std::numeric_limits<std::size_t>::max());

bool FitsZlibLength(std::uint64_t size) noexcept { return size <= kLargestZlibLength; }

HostString CompressZLib(HostString buf, std::int32_t level) noexcept {
  if (buf == nullptr) return nullptr;
  const std::intptr_t length = StringLength(buf);
  const std::size_t capacity = CompressCapacity(length);
  if (capacity == 0) return nullptr;
  const WorkBuffer output(capacity);
  if (!output) return nullptr;
  uLongf produced = static_cast<uLongf>(capacity);
  const int result =
      compress2(output.Bytes(), &produced, StringBytes(buf), static_cast<uLong>(length), level);
  if (result != Z_OK) return nullptr;
  return BuildEncodedString(output.Bytes(), produced, kEncodingBinary);
}

HostString DecompressZLib(HostString buf, std::int32_t size) noexcept {
  if (buf == nullptr) return nullptr;
  const std::intptr_t length = StringLength(buf);
  if (length < 0 || !FitsZlibLength(static_cast<std::uint64_t>(length))) return nullptr;
  const std::size_t capacity = DecompressCapacity(size);
  if (capacity == 0) return nullptr;
  const WorkBuffer output(capacity);
  if (!output) return nullptr;
  const std::uint8_t* input = StringBytes(buf);
  const auto inputLength = static_cast<std::size_t>(length);
  std::size_t produced = 0;
  if (DecodeFast(DeflateFormat::kZlib, input, inputLength, output.Bytes(), capacity, &produced) ==
      FastOutcome::kDecoded) {
    return BuildEncodedString(output.Bytes(), produced, kEncodingBinary);
  }
  // Whatever libdeflate does not decode, zlib decides: the failures, and any stream that zlib
  // might still take, so no answer depends on where the two decoders differ.
  const std::int64_t made =
      DecodeWithZlib(DeflateFormat::kZlib, input, inputLength, output.Bytes(), capacity);
  if (made < 0) return nullptr;
  return BuildEncodedString(output.Bytes(), static_cast<std::size_t>(made), kEncodingBinary);
}

// A nil string starts a new checksum: zlib answers a null buffer with its initial value.
std::int32_t CRC32String(std::int32_t crc, HostString buf) noexcept {
  if (buf == nullptr) return AsHostInteger(Crc32Over(0, nullptr, 0));
  return ChecksumOfText(&Crc32Over, crc, buf);
}

std::int32_t Adler32String(std::int32_t adler, HostString buf) noexcept {
  if (buf == nullptr) return AsHostInteger(Adler32Over(0, nullptr, 0));
  return ChecksumOfText(&Adler32Over, adler, buf);
}

// The range inside the block is the caller's to keep: the host does not tell a block's size. A
// negative offset or length is plainly outside it and counts as no bytes.
template <typename Checksum>
std::int32_t ChecksumMemory(Checksum checksum, std::int32_t start, HostMemoryBlock block,
                            std::int32_t offset, std::int32_t length) noexcept {
  const std::uint8_t* base =
      block == nullptr ? nullptr
                       : static_cast<const std::uint8_t*>(host_api::MemoryBlockGetPtr(block));
  if (base == nullptr) return AsHostInteger(checksum(0, nullptr, 0));
  const auto startValue = static_cast<std::uint32_t>(start);
  if (offset < 0 || length < 0) return AsHostInteger(checksum(startValue, NoBytes(), 0));
  return AsHostInteger(checksum(startValue, base + offset, static_cast<std::size_t>(length)));
}

std::int32_t CRC32Memory(std::int32_t crc, HostMemoryBlock buf, std::int32_t offset,
                         std::int32_t length) noexcept {
  return ChecksumMemory(&Crc32Over, crc, buf, offset, length);
}

std::int32_t Adler32Memory(std::int32_t adler, HostMemoryBlock buf, std::int32_t offset,
                           std::int32_t length) noexcept {
  return ChecksumMemory(&Adler32Over, adler, buf, offset, length);
}

}  // namespace

std::size_t CompressCapacity(std::intptr_t inputLength) noexcept {
  if (inputLength < 0) return 0;
  const auto n = static_cast<std::uint64_t>(inputLength);
  const std::uint64_t capacity = n / 8 + n + 12;
  return FitsZlibLength(capacity) ? static_cast<std::size_t>(capacity) : 0;
}

std::size_t DecompressCapacity(std::int32_t expectedSize) noexcept {
  const std::int64_t capacity = std::int64_t{expectedSize} + 1024;
  if (capacity <= 0) return 0;
  return FitsZlibLength(static_cast<std::uint64_t>(capacity)) ? static_cast<std::size_t>(capacity)
                                                              : 0;
}

// clang-format off
MethodDefinition gGlobalMethods[] = {
  // function                reserved  declaration                                                                                              flags
  {HostFn(&CompressZLib),    0,        "CompressZLibKWZ(buf as string,level as integer) as string",                                             kMethodFlags},
  {HostFn(&DecompressZLib),  0,        "DecompressZLibKWZ(buf as string,size as integer) as string",                                            kMethodFlags},
  {HostFn(&CRC32String),     0,        "CRC32StringKWZ(crc as integer, buf as string) as integer",                                              kMethodFlags},
  {HostFn(&Adler32String),   0,        "Adler32StringKWZ(adler as integer, buf as string) as integer",                                          kMethodFlags},
  {HostFn(&CRC32Memory),     0,        "CRC32MemoryKWZ(crc as integer, buf as memoryblock, offset as integer, length as integer) as integer",   kMethodFlags},
  {HostFn(&Adler32Memory),   0,        "Adler32MemoryKWZ(adler as integer, buf as memoryblock, offset as integer, length as integer) as integer", kMethodFlags},
  {HostFn(&CompressGZip),      0,      "CompressGZipKWZ(buf as string, level as integer) as string",                                           kMethodFlags},
  {HostFn(&DecompressGZip),    0,      "DecompressGZipKWZ(buf as string, limit as integer) as string",                                         kMethodFlags},
  {HostFn(&CompressDeflate),   0,      "CompressDeflateKWZ(buf as string, level as integer) as string",                                        kMethodFlags},
  {HostFn(&DecompressDeflate), 0,      "DecompressDeflateKWZ(buf as string, limit as integer) as string",                                      kMethodFlags},
  {HostFn(&DecompressAny),     0,      "DecompressAnyKWZ(buf as string, limit as integer) as string",                                          kMethodFlags},
};
// clang-format on
static_assert(std::size(gGlobalMethods) == kGlobalMethodCount);

}  // namespace kwz
