#include "host_api/work_buffer.h"

#include <libdeflate.h>

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "host_api/fault_injection.h"

namespace kwz {
namespace {

#if defined(KWZ_FAULT_INJECTION)
void* MallocUnlessStruck(std::size_t size) noexcept {
  return FaultStrikes(FaultSite::kDecompressor) ? nullptr : std::malloc(size);
}
#endif

}  // namespace

libdeflate_decompressor* AllocateDecompressor() noexcept {
  libdeflate_options options{};
  options.sizeof_options = sizeof options;
#if defined(KWZ_FAULT_INJECTION)
  // Through the decompressor's own allocator, so that a test sees what a failed allocation does
  // and libdeflate's global allocator stays the C library's.
  options.malloc_func = &MallocUnlessStruck;
  options.free_func = &std::free;
#endif
  return libdeflate_alloc_decompressor_ex(&options);
}

std::uint8_t* AllocateZeroed(std::size_t size) noexcept {
  if (size == 0) return nullptr;
  if (FaultStrikes(FaultSite::kZeroedAllocation)) return nullptr;
#if defined(_WIN32)
  // From the system itself rather than a C run time, so the DLL's buffers do not depend on which
  // run time a build brings (msvcrt, the universal one or a static copy). GMEM_FIXED makes the
  // handle the address itself, so nothing is locked; GMEM_ZEROINIT zero-fills, as calloc does.
  return static_cast<std::uint8_t*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size));
#else
  return static_cast<std::uint8_t*>(std::calloc(size, 1));
#endif
}

void FreeZeroed(std::uint8_t* block) noexcept {
  if (block == nullptr) return;
#if defined(_WIN32)
  GlobalFree(block);
#else
  std::free(block);
#endif
}

// AddressSanitizer guards the allocator's blocks only: under it the pages come from there, so that
// a write past a room is seen.
#if defined(__SANITIZE_ADDRESS__)
#define KWZ_PAGES_FROM_THE_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KWZ_PAGES_FROM_THE_ALLOCATOR 1
#endif
#endif

// Below this the two system calls cost more than the allocator's clearing of a reused block.
constexpr std::size_t kSmallestPages = std::size_t{64} << 10;

std::uint8_t* AllocatePages(std::size_t size) noexcept {
#if defined(KWZ_PAGES_FROM_THE_ALLOCATOR)
  return AllocateZeroed(size);
#else
  if (size < kSmallestPages) return AllocateZeroed(size);
  if (FaultStrikes(FaultSite::kZeroedAllocation)) return nullptr;
#if defined(_WIN32)
  return static_cast<std::uint8_t*>(
      VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
  void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(pages);
#endif
#endif
}

void FreePages(std::uint8_t* pages, std::size_t size) noexcept {
#if defined(KWZ_PAGES_FROM_THE_ALLOCATOR)
  static_cast<void>(size);
  FreeZeroed(pages);
#else
  if (pages == nullptr) return;
  if (size < kSmallestPages) {
    FreeZeroed(pages);
    return;
  }
#if defined(_WIN32)
  VirtualFree(pages, 0, MEM_RELEASE);
#else
  munmap(pages, size);
#endif
#endif
}

}  // namespace kwz
