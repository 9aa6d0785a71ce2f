// Whether the wide Adler-32 may run, decided from what the processor reports alone, so that every
// combination a processor or an operating system can present is tested on any machine.
#pragma once

#include <cstdint>

namespace kwz {

// The words CPUID and XGETBV give, as the decision reads them.
struct CpuWords {
  std::uint32_t leaf1Ecx = 0;  // CPUID leaf 1
  bool hasLeaf7 = false;       // whether CPUID reaches leaf 7
  std::uint32_t leaf7Ebx = 0;  // CPUID leaf 7, subleaf 0
  std::uint32_t leaf7Ecx = 0;
  std::uint64_t xcr0 = 0;  // XGETBV 0; read only where leaf 1 reports OSXSAVE
};

constexpr std::uint32_t kOsxsave = 1u << 27;  // leaf 1 ECX
constexpr std::uint32_t kAvx512F = 1u << 16;  // leaf 7 EBX
constexpr std::uint32_t kAvx512Bw = 1u << 30;
constexpr std::uint32_t kAvx512Vnni = 1u << 11;  // leaf 7 ECX
// AVX-512 registers are usable only where the operating system saves them on a task switch: the
// SSE, AVX, opmask and both upper ZMM states of XCR0.
constexpr std::uint64_t kZmmState = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);

// AVX-512 F, BW and VNNI, with the operating system keeping their registers.
constexpr bool WideAdler32Supported(const CpuWords& words) noexcept {
  if ((words.leaf1Ecx & kOsxsave) == 0) return false;
  if ((words.xcr0 & kZmmState) != kZmmState) return false;
  if (!words.hasLeaf7) return false;
  constexpr std::uint32_t kEbx = kAvx512F | kAvx512Bw;
  return (words.leaf7Ebx & kEbx) == kEbx && (words.leaf7Ecx & kAvx512Vnni) != 0;
}

}  // namespace kwz
