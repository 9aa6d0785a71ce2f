#include "codec/wide_adler32.h"

#if defined(KWZ_WIDE_ADLER32)

#include <cpuid.h>
#include <immintrin.h>

#include <atomic>

#include "codec/cpu_features.h"

#if defined(KWZ_CPU_FEATURES_TEST_HOOK)
#include "codec/cpu_features_test_hook.h"
#endif

namespace kwz {
namespace {

// The words the decision needs, from the processor itself; XCR0 only once CPUID says the operating
// system has enabled XGETBV.
bool ReadWideAdler32Support() noexcept {
  CpuWords words;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  words.leaf1Ecx = c;
  if ((words.leaf1Ecx & kOsxsave) != 0) {
    unsigned xcr0 = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    words.xcr0 = (std::uint64_t{xcr0High} << 32) | xcr0;
  }
  words.hasLeaf7 = __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0;
  if (words.hasLeaf7) {
    words.leaf7Ebx = b;
    words.leaf7Ecx = c;
  }
#if defined(KWZ_CPU_FEATURES_TEST_HOOK)
  if (WideChecksumsHeldOff()) return false;
#endif
  return WideAdler32Supported(words);
}

constexpr std::size_t kVectorBytes = 64;

constexpr std::uint32_t kAdlerBase = 65521;
// Vectors per reduction: a 32-bit lane of a weighted sum gains at most 4 x 255 x 64 per vector, so
// it stays far below 2^32 over 1024 vectors; the plain sums are 64-bit lanes.
constexpr std::size_t kAdlerBlockVectors = 1024;

// The sum of a vector's eight 64-bit lanes, through memory: once per block, and free of the
// undefined upper halves that the compiler's own reductions start from.
[[gnu::target("avx512f,avx512bw,avx512vnni")]] inline std::uint64_t SumOfLanes(__m512i v) {
  std::uint64_t lanes[8];
  _mm512_storeu_si512(lanes, v);
  std::uint64_t sum = 0;
  for (const std::uint64_t lane : lanes) sum += lane;
  return sum;
}

// The weighted sum of a vector of bytes, weights 64 down to 1 from its first byte to its last.
[[gnu::target("avx512f,avx512bw,avx512vnni")]] inline __m512i WeightedBytes(__m512i accumulator,
                                                                            __m512i data) {
  const __m512i weights = _mm512_set_epi8(
      1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
      27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49,
      50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64);
  return _mm512_dpbusd_epi32(accumulator, data, weights);
}

// The sum of sixteen 32-bit lanes, each widened to 64 bits first. (The masked shift: the unmasked
// one starts from an undefined vector, which this compiler then warns about.)
[[gnu::target("avx512f,avx512bw,avx512vnni")]] inline std::uint64_t SumOfWords(__m512i v) {
  return SumOfLanes(_mm512_add_epi64(_mm512_and_si512(v, _mm512_set1_epi64(0xFFFFFFFF)),
                                     _mm512_maskz_srli_epi64(0xFF, v, 32)));
}

// Two weighted sums take turns so that VPDPBUSD's latency overlaps, and no more than two: the
// 32-bit build has eight vector registers, which four sums and four loads a round overflow onto
// the stack.

// One vector into a block's sums: the running plain sum (64-bit lanes), the plain sums before each
// vector added up, and one of the weighted sums.
[[gnu::target("avx512f,avx512bw,avx512vnni")]] inline void AddVector(__m512i& plain,
                                                                     __m512i& before,
                                                                     __m512i& weighted,
                                                                     __m512i data) {
  before = _mm512_add_epi64(before, plain);
  plain = _mm512_add_epi64(plain, _mm512_sad_epu8(data, _mm512_setzero_si512()));
  weighted = WeightedBytes(weighted, data);
}

// Adler-32 over whole aligned vectors from `base`, every load aligned: an unaligned 512-bit load
// straddles two cache lines, which costs most where the bytes come from memory rather than cache.
// The input lies inside them from lane `skew` of the first to `pad` lanes before the end of the
// last, and the lanes outside it are masked off (a masked load reads no byte outside its mask):
// they count as zeros before and after the input. A zero leaves s1 alone and adds s1 to s2, so
// those zeros add skew times the starting s1 and pad times the final s1 to s2, which the end takes
// back. The start's halves may be anything up to 65535; they are reduced with everything else, in
// 64 bits, as zlib's modulo does from two bytes on.
[[gnu::target("avx512f,avx512bw,avx512vnni")]] std::uint32_t Adler32Avx512(
    std::uint32_t start, const std::uint8_t* bytes, std::size_t length) noexcept {
  const std::size_t skew = reinterpret_cast<std::uintptr_t>(bytes) & (kVectorBytes - 1);
  const std::uint8_t* const base = bytes - skew;
  const std::size_t count = (skew + length + kVectorBytes - 1) / kVectorBytes;
  const std::size_t pad = count * kVectorBytes - skew - length;
  const __mmask64 all = ~__mmask64{0};
  const __mmask64 firstLanes = all << skew;
  const __mmask64 lastLanes = all >> pad;
  const std::size_t s1Start = start & 0xFFFFu;
  std::uint64_t s1 = s1Start;
  std::uint64_t s2 = start >> 16;
  for (std::size_t vector = 0; vector < count;) {
    const std::size_t end =
        count - vector < kAdlerBlockVectors ? count : vector + kAdlerBlockVectors;
    const std::size_t blockBytes = (end - vector) * kVectorBytes;
    const __m512i zero = _mm512_setzero_si512();
    __m512i plain = zero;
    __m512i before = zero;
    __m512i w0 = zero;
    __m512i w1 = zero;
    if (vector == 0) {
      const __mmask64 lanes = count == 1 ? firstLanes & lastLanes : firstLanes;
      AddVector(plain, before, w0, _mm512_maskz_loadu_epi8(lanes, base));
      ++vector;
    }
    const std::size_t wholeEnd = end == count && vector < end ? end - 1 : end;
    for (; wholeEnd - vector >= 2; vector += 2) {
      const std::uint8_t* const at = base + vector * kVectorBytes;
      AddVector(plain, before, w0, _mm512_load_si512(at));
      AddVector(plain, before, w1, _mm512_load_si512(at + kVectorBytes));
    }
    for (; vector < wholeEnd; ++vector) {
      AddVector(plain, before, w0, _mm512_load_si512(base + vector * kVectorBytes));
    }
    if (vector < end) {
      AddVector(plain, before, w0,
                _mm512_maskz_loadu_epi8(lastLanes, base + vector * kVectorBytes));
      ++vector;
    }
    const __m512i weighted = _mm512_add_epi32(w0, w1);
    s2 = (s2 + s1 * blockBytes + kVectorBytes * SumOfLanes(before) + SumOfWords(weighted)) %
         kAdlerBase;
    s1 = (s1 + SumOfLanes(plain)) % kAdlerBase;
  }
  // Both sums are below 2^32 here, and what the zeros added is below 2^23: the rest is 32-bit
  // arithmetic, which the 32-bit build does without a library call for each modulo.
  const std::uint32_t sum1 = static_cast<std::uint32_t>(s1) % kAdlerBase;
  const std::uint32_t zeros =
      static_cast<std::uint32_t>(skew * s1Start + pad * std::size_t{sum1}) % kAdlerBase;
  const std::uint32_t sum2 =
      (static_cast<std::uint32_t>(s2) % kAdlerBase + kAdlerBase - zeros) % kAdlerBase;
  return (sum2 << 16) | sum1;
}

// 0 until the first call reads the processor, then 1 without the wide loop and 2 with it. Calls
// on several threads may each read and store at once: they store the same answer, which
// publishes nothing else, so relaxed order is enough and no call waits.
std::atomic<int> gWideAdler32Support{0};

}  // namespace

bool WideAdler32Runs() noexcept {
  int support = gWideAdler32Support.load(std::memory_order_relaxed);
  if (support == 0) {
    support = ReadWideAdler32Support() ? 2 : 1;
    gWideAdler32Support.store(support, std::memory_order_relaxed);
  }
  return support == 2;
}

std::uint32_t WideAdler32(std::uint32_t start, const std::uint8_t* bytes,
                          std::size_t length) noexcept {
  return Adler32Avx512(start, bytes, length);
}

}  // namespace kwz

#endif  // KWZ_WIDE_ADLER32
