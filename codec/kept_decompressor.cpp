#include "codec/kept_decompressor.h"

#include <libdeflate.h>

#include <atomic>

#include "host_api/work_buffer.h"

namespace kwz {
namespace {

// The decompressor lives from the first call to the library's unload: making one per call costs a
// zeroed allocation and the static code's decode tables again, several times what a short stream
// takes to decode with them built once. It holds no state of a stream between calls, but a call
// writes into it throughout, so one call at a time holds it: `held` is a try-lock, taken by an
// exchange and given back by a store. A call that finds it held makes a decompressor of its own
// rather than wait, since waiting could cost more than the kept one saves.
//
// A line of its own, so that every call's write to `held` leaves alone the read-mostly statics
// that the other threads' calls read.
struct alignas(64) KeptSlot {
  std::atomic<bool> held;
  libdeflate_decompressor* decompressor;  // read and written only by the call that holds `held`
  // The library's static destructors run when it is unloaded (dlclose, DLL detach, process exit),
  // and a host's exit handler may still call in after them. The slot is then taken for good, so
  // that every later call makes its own decompressor. A call that holds it right now keeps its
  // decompressor: freeing it would pull it from under that call, and the slot serves again once
  // that call gives it back.
  ~KeptSlot() {
    if (held.exchange(true, std::memory_order_acquire)) return;
    libdeflate_free_decompressor(decompressor);
    decompressor = nullptr;
  }
};
KeptSlot gKept{{false}, nullptr};

}  // namespace

DecompressorForCall::DecompressorForCall() noexcept
    : kept_(!gKept.held.exchange(true, std::memory_order_acquire)), decompressor_(nullptr) {
  if (!kept_) {
    decompressor_ = AllocateDecompressor();
    return;
  }
  // A failed allocation is tried again by the next call.
  if (gKept.decompressor == nullptr) gKept.decompressor = AllocateDecompressor();
  decompressor_ = gKept.decompressor;
}

DecompressorForCall::~DecompressorForCall() {
  if (kept_) {
    gKept.held.store(false, std::memory_order_release);
  } else {
    libdeflate_free_decompressor(decompressor_);
  }
}

}  // namespace kwz
