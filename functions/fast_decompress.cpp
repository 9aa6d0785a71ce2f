#include "functions/fast_decompress.h"

#include <libdeflate.h>

namespace kwz {
namespace {

// The decompressor lives from the first call to the library's unload. Making one per call costs
// a zeroed allocation of about 12 KiB and the static code's decode tables again, about 1.8 us
// (measured natively: nine times a whole 16-byte uncompress); kept, a short stream decodes in
// under 0.1 us, the static code's tables built once. It holds no state of a stream between calls.
// The plug-in has no threads and the host makes one call at a time, so one decompressor serves
// every call and needs no lock.
struct KeptSlot {
  libdeflate_decompressor* decompressor;
  // The library's static destructors run when it is unloaded (dlclose, DLL detach, process exit).
  ~KeptSlot() { libdeflate_free_decompressor(decompressor); }
};
KeptSlot gKept{nullptr};

}  // namespace

libdeflate_decompressor* KeptDecompressor() noexcept {
  if (gKept.decompressor == nullptr) gKept.decompressor = libdeflate_alloc_decompressor();
  return gKept.decompressor;
}

std::ptrdiff_t DecompressFast(const std::uint8_t* input, std::size_t inputLength,
                              std::uint8_t* output, std::size_t capacity) noexcept {
  libdeflate_decompressor* const d = KeptDecompressor();
  if (d == nullptr) return -1;
  std::size_t produced = 0;
  const libdeflate_result result =
      libdeflate_zlib_decompress(d, input, inputLength, output, capacity, &produced);
  if (result != LIBDEFLATE_SUCCESS) return -1;
  return static_cast<std::ptrdiff_t>(produced);
}

}  // namespace kwz
