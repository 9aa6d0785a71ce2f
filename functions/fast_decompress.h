// The one-shot decompressor's fast path: libdeflate's zlib-format decompressor, patched to reject
// every stream that zlib's uncompress rejects, so that whatever it decodes is zlib's answer.
#pragma once

#include <cstddef>
#include <cstdint>

struct libdeflate_decompressor;

namespace kwz {

// The one libdeflate decompressor every one-shot decompression uses, made on first use and freed
// when the library is unloaded; null when it cannot be made.
libdeflate_decompressor* KeptDecompressor() noexcept;

// Decodes the zlib stream `input` into `output` and returns the length it produced, or -1 when
// libdeflate does not decode it (damaged, truncated, too long for the capacity, a preset
// dictionary, no memory for the decompressor): the caller then asks zlib, which decides.
std::ptrdiff_t DecompressFast(const std::uint8_t* input, std::size_t inputLength,
                              std::uint8_t* output, std::size_t capacity) noexcept;

}  // namespace kwz
