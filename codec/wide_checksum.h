// Adler-32 over 512-bit vectors, for the longer inputs of the 32-bit x86 builds, on a processor
// that has the instructions and an operating system that keeps their registers; libdeflate's own
// dispatch otherwise. It gives zlib's answer for any start and bytes. libdeflate 1.23 answers
// everywhere else: its CRC-32 folds 512-bit vectors itself and runs as fast as a loop of ours did
// on every target, and in the 64-bit builds its Adler-32 runs faster than ours did; in the 32-bit
// ones its Adler-32 takes 2.5 to 3 times as long as this loop from 4 KiB up.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__i386__)
#define KWZ_WIDE_ADLER32 1
#endif

namespace kwz {

#if defined(KWZ_WIDE_ADLER32)
// From this length on the wide loop is the faster (measured in the i386 plug-in and the DLL):
// below it the sums across the lanes, the two 64-bit lane masks and the 64-bit sums reduced from
// 32-bit registers cost more than they save over libdeflate's loop.
constexpr std::size_t kWideAdler32From = 1024;

// For lengths from kWideAdler32From on. The first call picks its code for the life of the library.
std::uint32_t WideAdler32(std::uint32_t start, const std::uint8_t* bytes,
                          std::size_t length) noexcept;
#endif

}  // namespace kwz
