// Lengths at the edges that no test can afford in real memory: the largest string handed to the
// host, and checksums over more bytes than zlib takes in one call.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "codec/checksum.h"
#include "codec/encoded_string.h"
#include "host_api/host_bindings.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace kwz {
namespace {

// A host that records what it is asked for and never reads the bytes.
std::vector<std::int32_t> gBuiltLengths;
HostStringRecord gBuilt = {};

HostString StubBuildString(const void* /*bytes*/, std::int32_t length) {
  gBuiltLengths.push_back(length);
  return &gBuilt;
}
void StubSetStringEncoding(HostString /*string*/, HostEncoding /*encoding*/) {}

void* StubResolver(const char* name) {
  const std::string_view entry(name);
  if (entry == "REALBuildString") return reinterpret_cast<void*>(&StubBuildString);
  if (entry == "REALSetStringEncoding") return reinterpret_cast<void*>(&StubSetStringEncoding);
  return nullptr;
}

TEST(LengthLimitsTest, TheLargestStringHandedToTheHostIsTwoGiBLessOne) {
  host_api::SetResolver(&StubResolver);
  static const std::uint8_t kByte = 'x';
  const std::size_t largest = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(BuildEncodedString(&kByte, largest, kEncodingBinary), &gBuilt);
  EXPECT_EQ(BuildEncodedString(&kByte, largest + 1, kEncodingBinary), nullptr);
  EXPECT_EQ(BuildEncodedString(&kByte, std::numeric_limits<std::size_t>::max(), kEncodingBinary),
            nullptr);
  EXPECT_EQ(gBuiltLengths, std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::max()})
      << "the host is asked once, for exactly 2^31-1 bytes";
  host_api::SetResolver(nullptr);
}

// Zero-filled address space that costs no memory until it is written: the system maps every page
// only read to one page of zeros.
class ZeroPages {
 public:
  explicit ZeroPages(std::size_t size) : size_(size) {
#if defined(_WIN32)
    void* at = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) at = nullptr;
#endif
    bytes_ = static_cast<std::uint8_t*>(at);
  }
  ~ZeroPages() {
    if (bytes_ == nullptr) return;
#if defined(_WIN32)
    VirtualFree(bytes_, 0, MEM_RELEASE);
#else
    munmap(bytes_, size_);
#endif
  }
  ZeroPages(const ZeroPages&) = delete;
  ZeroPages& operator=(const ZeroPages&) = delete;
  std::uint8_t* bytes() const { return bytes_; }

 private:
  std::size_t size_;
  std::uint8_t* bytes_ = nullptr;
};

using Combine = uLong (*)(uLong first, uLong second, z_off_t secondLength);
using Whole = uLong (*)(uLong start, const Bytef* bytes, uInt length);

// zlib's checksum of `count` zero bytes from its initial value, by doubling with its own combine,
// so that the expected value costs nothing near the bytes it stands for.
uLong OfZeros(Whole whole, Combine combine, std::size_t count) {
  const std::uint8_t zero = 0;
  uLong result = whole(whole(0, nullptr, 0), nullptr, 0);
  bool any = false;
  uLong power = whole(whole(0, nullptr, 0), &zero, 1);  // 1 zero byte, then 2, 4, ...
  for (std::size_t length = 1; count != 0; length *= 2, count /= 2) {
    if ((count & 1) != 0) {
      result = any ? combine(result, power, static_cast<z_off_t>(length)) : power;
      any = true;
    }
    power = combine(power, power, static_cast<z_off_t>(length));
  }
  return result;
}

// More than 1 GiB, with bytes of their own at both ends, so that a checksum that went over its
// first gigabyte twice, or stopped after it, gives another value.
TEST(LengthLimitsTest, ChecksumsLongerThanOneGiBEqualZlibs) {
  constexpr std::size_t kEdge = 4096;
  constexpr std::size_t kLength = (std::size_t{1} << 30) + 65536 + 77;
  const ZeroPages block(kLength);
  if (block.bytes() == nullptr) GTEST_SKIP() << "no room for " << kLength << " bytes of addresses";
  std::uint8_t* bytes = block.bytes();
  for (std::size_t i = 0; i < kEdge; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    bytes[kLength - kEdge + i] = static_cast<std::uint8_t>(i * 13 + 5);
  }
  const std::size_t zeros = kLength - 2 * kEdge;
  const auto expected = [&](Whole whole, Combine combine, uLong start) {
    const uLong head = whole(start, bytes, kEdge);
    const uLong tail = whole(whole(0, nullptr, 0), bytes + kLength - kEdge, kEdge);
    const uLong middle = combine(head, OfZeros(whole, combine, zeros), static_cast<z_off_t>(zeros));
    return static_cast<std::uint32_t>(combine(middle, tail, static_cast<z_off_t>(kEdge)));
  };
  const std::uint32_t crc = expected(&crc32, &crc32_combine, 0x12345678u);
  const std::uint32_t adler = expected(&adler32, &adler32_combine, 1);

  EXPECT_EQ(Crc32Over(0x12345678u, bytes, kLength), crc);
  EXPECT_EQ(Adler32Over(1, bytes, kLength), adler);
  // A string of the same bytes: its text starts one byte into the host's buffer.
  HostStringRecord text = {0, reinterpret_cast<const char*>(bytes) - 1, 0,
                           static_cast<std::intptr_t>(kLength)};
  EXPECT_EQ(ChecksumOfText(&Crc32Over, 0x12345678, &text), static_cast<std::int32_t>(crc));
  EXPECT_EQ(ChecksumOfText(&Adler32Over, 1, &text), static_cast<std::int32_t>(adler));
}

}  // namespace
}  // namespace kwz
