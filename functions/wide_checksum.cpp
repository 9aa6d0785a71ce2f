#include "functions/wide_checksum.h"

#include <libdeflate.h>

#include <atomic>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#if defined(KWZ_CPU_FEATURES_TEST_HOOK)
#include "functions/cpu_features_test_hook.h"
#endif

namespace kwz {
namespace {

using Checksum = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t) noexcept;

// libdeflate's checksum `Fn` in the shape of a Checksum.
template <auto Fn>
std::uint32_t Libdeflate(std::uint32_t start, const std::uint8_t* bytes,
                         std::size_t length) noexcept {
  return Fn(start, bytes, length);
}

#if defined(__i386__) || defined(__x86_64__)

struct WideFeatures {
  bool crc32;
  bool adler32;
};

// What the processor has and the operating system keeps: AVX-512 registers are usable only where
// the OS saves them on a task switch (XCR0's SSE, AVX, opmask and both upper ZMM bits), which
// XGETBV tells once CPUID says the OS has enabled it.
WideFeatures DetectWideFeatures() noexcept {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return {};
  const bool osxsave = (c & (1u << 27)) != 0;
  const bool pclmul = (c & (1u << 1)) != 0;
  if (!osxsave) return {};
  unsigned xcr0 = 0, xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  constexpr unsigned kZmmState = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
  if ((xcr0 & kZmmState) != kZmmState) return {};
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return {};
  const bool avx512f = (b & (1u << 16)) != 0;
  const bool avx512bw = (b & (1u << 30)) != 0;
  const bool vpclmulqdq = (c & (1u << 10)) != 0;
  const bool avx512vnni = (c & (1u << 11)) != 0;
  WideFeatures features{avx512f && pclmul && vpclmulqdq, avx512f && avx512bw && avx512vnni};
#if defined(KWZ_CPU_FEATURES_TEST_HOOK)
  if (WideChecksumsHeldOff()) features = {};
#endif
  return features;
}

// x^n mod G(x), G being CRC-32's polynomial, in the CRC's own bit-reflected form (bit 31 stands
// for x^0, bit 0 for x^31): multiplying by x shifts right, and an x^32 that falls out is replaced
// by G's lower terms.
constexpr std::uint32_t XPowerModG(unsigned n) {
  std::uint32_t r = 0x80000000u;
  for (; n > 0; --n) r = (r & 1u) != 0 ? (r >> 1) ^ 0xEDB88320u : r >> 1;
  return r;
}

// Folding. A 128-bit lane of the data, loaded little-endian, holds 128 message bits of which its
// low 64-bit half carries the higher powers of x. Carried D bits further on, the high half must be
// multiplied by x^D and the low half by x^(D+64), modulo G. A carry-less product of two reflected
// 64-bit operands comes out shifted by one bit, and a 32-bit multiplier in the low half of its
// operand stands for itself times x^32; so the multipliers are x^(D+31) for the low half and
// x^(D-33) for the high one. Every lane of a vector moves by the same D, so one pair serves all
// four. These are the values libdeflate's tables give for D = 128 and 512 (0xae689191 and
// 0xccaa009e, 0x8f352d95 and 0x1d9513d7), which the checks below pin.
static_assert(XPowerModG(128 + 31) == 0xae689191u && XPowerModG(128 - 33) == 0xccaa009eu);
static_assert(XPowerModG(512 + 31) == 0x8f352d95u && XPowerModG(512 - 33) == 0x1d9513d7u);

constexpr unsigned kVectorBits = 512;
constexpr std::size_t kVectorBytes = kVectorBits / 8;

// The multipliers of a distance, in every lane; computed by the compiler, not on each call.
struct FoldPair {
  std::uint32_t low;
  std::uint32_t high;
};
constexpr FoldPair MultipliersOver(unsigned bits) {
  return {XPowerModG(bits + 31), XPowerModG(bits - 33)};
}
constexpr FoldPair kOverOne = MultipliersOver(kVectorBits);
constexpr FoldPair kOverFour = MultipliersOver(4 * kVectorBits);

[[gnu::target("avx512f,pclmul,vpclmulqdq")]] inline __m512i Broadcast(FoldPair pair) {
  return _mm512_set4_epi64(pair.high, pair.low, pair.high, pair.low);
}

// `acc` carried over the multipliers' distance, added (XOR) to `data` that lies there.
[[gnu::target("avx512f,pclmul,vpclmulqdq")]] inline __m512i Fold(__m512i acc, __m512i multipliers,
                                                                 __m512i data) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, multipliers, 0x00),
                                   _mm512_clmulepi64_epi128(acc, multipliers, 0x11), data, 0x96);
}

// Four vectors in flight, 256 bytes a round: the 32-bit build has eight vector registers, which
// hold the four, the multipliers and a product. The folds keep the data's value modulo G (the
// start folded into its first 32 bits), so the last vector is a 64-byte message whose CRC-32 from
// a zero register is that of everything before it; libdeflate's CRC-32 of those bytes and then
// of the tail ends the work.
[[gnu::target("avx512f,pclmul,vpclmulqdq")]] std::uint32_t Crc32Avx512(
    std::uint32_t start, const std::uint8_t* bytes, std::size_t length) noexcept {
  const __m512i by4 = Broadcast(kOverFour);
  const __m512i by1 = Broadcast(kOverOne);
  const __m512i first = _mm512_maskz_mov_epi32(1, _mm512_set1_epi32(static_cast<int>(~start)));
  __m512i a0 = _mm512_xor_si512(_mm512_loadu_si512(bytes), first);
  __m512i a1 = _mm512_loadu_si512(bytes + kVectorBytes);
  __m512i a2 = _mm512_loadu_si512(bytes + 2 * kVectorBytes);
  __m512i a3 = _mm512_loadu_si512(bytes + 3 * kVectorBytes);
  bytes += 4 * kVectorBytes;
  length -= 4 * kVectorBytes;
  for (; length >= 4 * kVectorBytes; bytes += 4 * kVectorBytes, length -= 4 * kVectorBytes) {
    a0 = Fold(a0, by4, _mm512_loadu_si512(bytes));
    a1 = Fold(a1, by4, _mm512_loadu_si512(bytes + kVectorBytes));
    a2 = Fold(a2, by4, _mm512_loadu_si512(bytes + 2 * kVectorBytes));
    a3 = Fold(a3, by4, _mm512_loadu_si512(bytes + 3 * kVectorBytes));
  }
  __m512i acc = Fold(Fold(Fold(a0, by1, a1), by1, a2), by1, a3);
  for (; length >= kVectorBytes; bytes += kVectorBytes, length -= kVectorBytes) {
    acc = Fold(acc, by1, _mm512_loadu_si512(bytes));
  }
  std::uint8_t folded[kVectorBytes];
  _mm512_storeu_si512(folded, acc);
  const std::uint32_t crc = libdeflate_crc32(0xFFFFFFFFu, folded, sizeof folded);
  return length == 0 ? crc : libdeflate_crc32(crc, bytes, length);
}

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

// Weighted sums that take turns so that VPDPBUSD's latency overlaps: four where there are sixteen
// vector registers, two in the 32-bit build's eight (with four, and four loads a round, the sums
// spilled to the stack and the loop ran at half speed).
constexpr std::size_t kWeightedTurns = sizeof(void*) == 8 ? 4 : 2;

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

// Adler-32 over whole aligned vectors from `base`, every load aligned: unaligned 512-bit loads
// straddle cache lines, which from memory rather than cache ran a third slower than libdeflate's
// aligned 256-bit loop. The input lies inside them from lane `skew` of the first to `pad` lanes
// before the end of the last, and the lanes outside it are masked off (a masked load reads no
// byte outside its mask): they count as zeros before and after the input. A zero leaves s1 alone
// and adds s1 to s2, so those zeros add skew times the starting s1 and pad times the final s1 to
// s2, which the end takes back. The start's halves may be anything up to 65535; they are reduced
// with everything else, in 64 bits, as zlib's modulo does from two bytes on.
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
    __m512i w2 = zero;
    __m512i w3 = zero;
    if (vector == 0) {
      const __mmask64 lanes = count == 1 ? firstLanes & lastLanes : firstLanes;
      AddVector(plain, before, w0, _mm512_maskz_loadu_epi8(lanes, base));
      ++vector;
    }
    const std::size_t wholeEnd = end == count && vector < end ? end - 1 : end;
    for (; wholeEnd - vector >= kWeightedTurns; vector += kWeightedTurns) {
      const std::uint8_t* const at = base + vector * kVectorBytes;
      AddVector(plain, before, w0, _mm512_load_si512(at));
      AddVector(plain, before, w1, _mm512_load_si512(at + kVectorBytes));
      if constexpr (kWeightedTurns == 4) {
        AddVector(plain, before, w2, _mm512_load_si512(at + 2 * kVectorBytes));
        AddVector(plain, before, w3, _mm512_load_si512(at + 3 * kVectorBytes));
      }
    }
    for (; vector < wholeEnd; ++vector) {
      AddVector(plain, before, w0, _mm512_load_si512(base + vector * kVectorBytes));
    }
    if (vector < end) {
      AddVector(plain, before, w0,
                _mm512_maskz_loadu_epi8(lastLanes, base + vector * kVectorBytes));
      ++vector;
    }
    const __m512i weighted = _mm512_add_epi32(_mm512_add_epi32(w0, w1), _mm512_add_epi32(w2, w3));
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

std::uint32_t FirstCrc32(std::uint32_t, const std::uint8_t*, std::size_t) noexcept;
std::uint32_t FirstAdler32(std::uint32_t, const std::uint8_t*, std::size_t) noexcept;

// The first call of each settles its pointer. Calls on several threads may each detect and store
// at once: they store the same answer, and a pointer to code publishes nothing else, so relaxed
// order is enough and no call waits.
std::atomic<Checksum> gCrc32{&FirstCrc32};
std::atomic<Checksum> gAdler32{&FirstAdler32};

std::uint32_t FirstCrc32(std::uint32_t start, const std::uint8_t* bytes,
                         std::size_t length) noexcept {
  const Checksum chosen =
      DetectWideFeatures().crc32 ? &Crc32Avx512 : &Libdeflate<&libdeflate_crc32>;
  gCrc32.store(chosen, std::memory_order_relaxed);
  return chosen(start, bytes, length);
}

std::uint32_t FirstAdler32(std::uint32_t start, const std::uint8_t* bytes,
                           std::size_t length) noexcept {
  const Checksum chosen =
      DetectWideFeatures().adler32 ? &Adler32Avx512 : &Libdeflate<&libdeflate_adler32>;
  gAdler32.store(chosen, std::memory_order_relaxed);
  return chosen(start, bytes, length);
}

#else

std::atomic<Checksum> gCrc32{&Libdeflate<&libdeflate_crc32>};
std::atomic<Checksum> gAdler32{&Libdeflate<&libdeflate_adler32>};

#endif

}  // namespace

std::uint32_t WideCrc32(std::uint32_t start, const std::uint8_t* bytes,
                        std::size_t length) noexcept {
  return gCrc32.load(std::memory_order_relaxed)(start, bytes, length);
}

std::uint32_t WideAdler32(std::uint32_t start, const std::uint8_t* bytes,
                          std::size_t length) noexcept {
  return gAdler32.load(std::memory_order_relaxed)(start, bytes, length);
}

}  // namespace kwz
