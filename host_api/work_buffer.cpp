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

// AddressSanitizer guards the allocator's blocks only: under it every room is one, so that a
// write past a room is seen.
#if defined(__SANITIZE_ADDRESS__)
#define KWZ_ROOMS_FROM_THE_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KWZ_ROOMS_FROM_THE_ALLOCATOR 1
#endif
#endif

namespace {

bool FromPages(std::size_t size) noexcept {
#if defined(KWZ_ROOMS_FROM_THE_ALLOCATOR)
  static_cast<void>(size);
  return false;
#else
  return size >= kRoomPagesFrom;
#endif
}

#if !defined(_WIN32)
// Huge pages start at a 2 MiB boundary, so the mapping takes one more to find it.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// The system maps and unmaps whole pages; x86 Linux's are 4 KiB.
constexpr std::size_t kPage = std::size_t{4} << 10;
std::size_t RoundToPages(std::size_t size) noexcept { return (size + kPage - 1) & ~(kPage - 1); }
#endif

}  // namespace

std::uint8_t* AllocateRoom(std::size_t size) noexcept {
  if (size == 0) return nullptr;
  if (FaultStrikes(FaultSite::kZeroedAllocation)) return nullptr;
  if (!FromPages(size)) {
#if defined(_WIN32)
    return static_cast<std::uint8_t*>(GlobalAlloc(GMEM_FIXED, size));
#else
    return static_cast<std::uint8_t*>(std::malloc(size));
#endif
  }
#if defined(_WIN32)
  return static_cast<std::uint8_t*>(
      VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
  if (size > ~std::size_t{0} - 2 * kHugePage) return nullptr;
  void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  // The pages before the boundary and after the room go back at once; what is left is the room.
  auto* const first = static_cast<std::uint8_t*>(mapped);
  const std::size_t before =
      (kHugePage - reinterpret_cast<std::uintptr_t>(mapped) % kHugePage) % kHugePage;
  std::uint8_t* const room = first + before;
  const std::size_t mappedLength = RoundToPages(size + kHugePage);
  const std::size_t roomLength = RoundToPages(size);
  if (before > 0) munmap(first, before);
  if (mappedLength > before + roomLength) {
    munmap(room + roomLength, mappedLength - before - roomLength);
  }
#if defined(MADV_HUGEPAGE)
  // One fault per 2 MiB instead of per 4 KiB: in a virtual machine a fault can cost more than
  // decoding the page's bytes.
  madvise(room, size, MADV_HUGEPAGE);
#endif
  return room;
#endif
}

void FreeRoom(std::uint8_t* room, std::size_t size) noexcept {
  if (room == nullptr) return;
  if (!FromPages(size)) {
#if defined(_WIN32)
    GlobalFree(room);
#else
    std::free(room);
#endif
    return;
  }
#if defined(_WIN32)
  VirtualFree(room, 0, MEM_RELEASE);
#else
  munmap(room, size);
#endif
}

}  // namespace kwz
