// Adler-32 over 512-bit vectors, for the longer inputs of the 32-bit x86 builds, where
// libdeflate's own Adler-32 falls well behind it; libdeflate's checksums answer everywhere else.
// It gives zlib's answer for any start and bytes. Which code runs for which length is chosen in
// codec/checksum.cpp, and only there.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__i386__)
#define KWZ_WIDE_ADLER32 1
#endif

namespace kwz {

#if defined(KWZ_WIDE_ADLER32)
// True where the processor has AVX-512 F, BW and VNNI and the operating system keeps their
// registers; read on the first call, for the life of the library.
bool WideAdler32Runs() noexcept;

// The Adler-32 of `length` bytes continued from `start`; only where WideAdler32Runs().
std::uint32_t WideAdler32(std::uint32_t start, const std::uint8_t* bytes,
                          std::size_t length) noexcept;
#endif

}  // namespace kwz
