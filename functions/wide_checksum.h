// CRC-32 and Adler-32 over 512-bit vectors, for the longer inputs, on a processor that has the
// instructions and an operating system that keeps their registers; libdeflate's own dispatch
// otherwise. Each gives zlib's answer for any start and bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwz {

// From these lengths on the wide loops are the faster (measured natively and in the DLL): below
// them the final reduction of the CRC-32's four vectors and the Adler-32's sums across the lanes
// cost more than they save over libdeflate's 128- and 256-bit loops. The 32-bit builds' Adler-32
// also builds its two 64-bit lane masks and reduces its 64-bit sums from 32-bit registers, which
// keeps it behind libdeflate's loop up to about 1 KiB there.
constexpr std::size_t kWideCrc32From = 512;
constexpr std::size_t kWideAdler32From = sizeof(void*) == 8 ? 256 : 1024;

// For lengths from the constants above on. The first call of each picks its code for the life of
// the library.
std::uint32_t WideCrc32(std::uint32_t start, const std::uint8_t* bytes,
                        std::size_t length) noexcept;
std::uint32_t WideAdler32(std::uint32_t start, const std::uint8_t* bytes,
                          std::size_t length) noexcept;

}  // namespace kwz
