// The one-shot decompressor's fast path: libdeflate's zlib-format decompressor, patched to reject
// every stream that zlib's uncompress rejects, so that whatever it decodes is zlib's answer.
#pragma once

#include <cstddef>
#include <cstdint>

struct libdeflate_decompressor;

namespace kwz {

// A libdeflate decompressor for the length of one call: the one the library keeps, made on first
// use, when no other call holds it; otherwise (another thread's call holds it, or the library's
// static destructors have run) one made for this call alone and freed with this object. Get() is
// null when none can be had.
class DecompressorForCall {
 public:
  DecompressorForCall() noexcept;
  ~DecompressorForCall();
  DecompressorForCall(const DecompressorForCall&) = delete;
  DecompressorForCall& operator=(const DecompressorForCall&) = delete;

  libdeflate_decompressor* Get() const noexcept { return decompressor_; }

 private:
  bool kept_;
  libdeflate_decompressor* decompressor_;
};

// Decodes the zlib stream `input` into `output` and returns the length it produced, or -1 when
// libdeflate does not decode it (damaged, truncated, too long for the capacity, a preset
// dictionary, no memory for the decompressor): the caller then asks zlib, which decides.
std::ptrdiff_t DecompressFast(const std::uint8_t* input, std::size_t inputLength,
                              std::uint8_t* output, std::size_t capacity) noexcept;

}  // namespace kwz
