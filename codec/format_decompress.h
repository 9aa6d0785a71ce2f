// Decoding a whole deflate-format input into a buffer the caller sizes: libdeflate where it gives
// zlib's answer, zlib's inflate wherever it declines.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwz {

enum class DeflateFormat {
  kZlib,  // one RFC 1950 stream; bytes after it are ignored, as uncompress ignores them
  kGzip,  // RFC 1952 members, one after another to the last byte or to zero padding
  kRaw,   // one RFC 1951 stream; bytes after it are ignored
};

enum class FastOutcome {
  kDecoded,   // the whole content is in the buffer
  kFull,      // the content is longer than the buffer (or damaged past its end)
  kDeclined,  // libdeflate does not decode it; zlib decides
};

// libdeflate's decoding into `output`, which holds `capacity` bytes; the content's length goes to
// `produced` when it is decoded. A gzip member that carries a header CRC is declined: libdeflate
// skips that CRC where zlib checks it.
FastOutcome DecodeFast(DeflateFormat format, const std::uint8_t* input, std::size_t length,
                       std::uint8_t* output, std::size_t capacity, std::size_t* produced) noexcept;

// zlib's inflate over the whole input. With a null `output` it only counts, through a small
// scratch window, and gives up as soon as the content passes `capacity`. Returns the content's
// length, or -1 for a damaged, truncated or foreign input, one longer than `capacity`, or no
// memory for inflate's state.
std::int64_t DecodeWithZlib(DeflateFormat format, const std::uint8_t* input, std::size_t length,
                            std::uint8_t* output, std::size_t capacity) noexcept;

}  // namespace kwz
