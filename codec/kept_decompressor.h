// The libdeflate decompressor that every one-shot decompression borrows: building one costs more
// than decoding a short stream, so one is kept from the first call to the library's unload.
#pragma once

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

}  // namespace kwz
