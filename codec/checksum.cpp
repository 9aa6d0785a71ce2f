#include "codec/checksum.h"

#include <libdeflate.h>
#include <zlib.h>

#include <limits>

#include "codec/wide_adler32.h"

namespace kwz {
namespace {

// The code that sums a checksum's bytes.
enum class ChecksumCode {
  kZlib,        // zlib's plain loop, at most a uInt per call
  kLibdeflate,  // libdeflate's, which picks its own vector code by processor inside
  kWide,        // our own wide loop, in the 32-bit builds only
};

// Below these lengths zlib's plain loop beats the set-up of libdeflate's (its CRC-32 folds from 16
// bytes, its Adler-32 vector loop pays from 64 or 80, on each target). From two bytes on
// libdeflate gives zlib's answer for every start; over 0 and 1 bytes an Adler-32 start outside the
// valid range (a half of 65521 or more) comes back reduced differently, so zlib answers those
// lengths on every target.
constexpr std::size_t kCrc32From = 16;
#if defined(_WIN32)
constexpr std::size_t kAdler32From = 64;
#else
constexpr std::size_t kAdler32From = 80;
#endif
static_assert(kCrc32From >= 2 && kAdler32From >= 2);
// zlib takes at most a uInt per call, and answers only lengths below these.
static_assert(kCrc32From <= std::numeric_limits<uInt>::max() &&
              kAdler32From <= std::numeric_limits<uInt>::max());

#if defined(KWZ_WIDE_ADLER32)
// From this length on the wide loop is the faster in the 32-bit builds: below it the sums across
// the lanes, the two 64-bit lane masks and the 64-bit sums reduced from 32-bit registers cost more
// than they save over libdeflate's loop.
constexpr std::size_t kWideAdler32From = 1024;
static_assert(kWideAdler32From >= kAdler32From);
#endif

// The code that sums `length` bytes.
ChecksumCode SelectCrc32(std::size_t length) noexcept {
  if (length < kCrc32From) return ChecksumCode::kZlib;
  return ChecksumCode::kLibdeflate;
}

// The code that sums `length` bytes: the wide loop of our own only where it is the fastest and the
// processor runs it.
ChecksumCode SelectAdler32(std::size_t length) noexcept {
  if (length < kAdler32From) return ChecksumCode::kZlib;
#if defined(KWZ_WIDE_ADLER32)
  if (length >= kWideAdler32From && WideAdler32Runs()) return ChecksumCode::kWide;
#endif
  return ChecksumCode::kLibdeflate;
}

}  // namespace

// A null `bytes` is zlib's request for the initial value, whatever the length. Each code is
// called directly, not through a pointer, so that short inputs pay nothing for the choice.
std::uint32_t Crc32Over(std::uint32_t start, const std::uint8_t* bytes,
                        std::size_t length) noexcept {
  if (bytes == nullptr) return static_cast<std::uint32_t>(crc32(start, nullptr, 0));
  if (SelectCrc32(length) == ChecksumCode::kZlib) {
    return static_cast<std::uint32_t>(crc32(start, bytes, static_cast<uInt>(length)));
  }
  return libdeflate_crc32(start, bytes, length);
}

std::uint32_t Adler32Over(std::uint32_t start, const std::uint8_t* bytes,
                          std::size_t length) noexcept {
  if (bytes == nullptr) return static_cast<std::uint32_t>(adler32(start, nullptr, 0));
  const ChecksumCode code = SelectAdler32(length);
  if (code == ChecksumCode::kZlib) {
    return static_cast<std::uint32_t>(adler32(start, bytes, static_cast<uInt>(length)));
  }
#if defined(KWZ_WIDE_ADLER32)
  if (code == ChecksumCode::kWide) return WideAdler32(start, bytes, length);
#endif
  return libdeflate_adler32(start, bytes, length);
}

}  // namespace kwz
