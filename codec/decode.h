// Decoding a whole deflate-format input into a buffer the caller sizes: libdeflate where it gives
// zlib's answer, zlib's inflate wherever it declines. Every one-shot decompression goes through
// these, in the first three formats:
//   kZlib  one stream; bytes after it are ignored, as uncompress ignores them
//   kGzip  members, one after another to the last byte or to zero padding
//   kRaw   one stream; bytes after it are ignored
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/deflate_format.h"

namespace kwz {

enum class FastOutcome {
  kDecoded,   // the whole content is in the buffer
  kFull,      // the content is longer than the buffer (or damaged past its end)
  kDeclined,  // libdeflate does not decode it; zlib decides
};

// libdeflate's decoding into `output`, which holds `capacity` bytes; the content's length goes to
// `produced` when it is decoded. libdeflate's patched decoders reject every stream that zlib
// rejects, so what they decode is zlib's answer. A gzip member that carries a header CRC is
// declined: libdeflate skips that CRC where zlib checks it.
FastOutcome DecodeFast(DeflateFormat format, const std::uint8_t* input, std::size_t length,
                       std::uint8_t* output, std::size_t capacity, std::size_t* produced) noexcept;

// zlib's inflate over the whole input, counting the content through a small scratch window and
// giving up as soon as it passes `limit`. Returns the content's length, or -1 for a damaged,
// truncated or foreign input, one longer than `limit`, or no memory for inflate's state.
std::int64_t CountWithZlib(DeflateFormat format, const std::uint8_t* input, std::size_t length,
                           std::size_t limit) noexcept;

// zlib's inflate over the whole input into `output`, which holds `capacity` bytes. Returns the
// content's length, or -1 as CountWithZlib does for one longer than `capacity`.
std::int64_t DecodeWithZlib(DeflateFormat format, const std::uint8_t* input, std::size_t length,
                            std::uint8_t* output, std::size_t capacity) noexcept;

}  // namespace kwz
