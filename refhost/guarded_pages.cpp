#include "refhost/guarded_pages.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace refhost {
namespace {

std::size_t PageSize() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

}  // namespace

GuardedPages::GuardedPages(std::size_t size, Guard guard) {
  const std::size_t page = PageSize();
  const std::size_t inner = (size + page - 1) / page * page;
  mappingSize_ = inner + 2 * page;
  // The whole mapping starts out inaccessible; only the pages between the two guards open up.
#if defined(_WIN32)
  mapping_ = VirtualAlloc(nullptr, mappingSize_, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
  if (mapping_ == nullptr) std::abort();
  DWORD before = 0;
  if (inner > 0 &&
      !VirtualProtect(static_cast<char*>(mapping_) + page, inner, PAGE_READWRITE, &before)) {
    std::abort();
  }
#else
  mapping_ = mmap(nullptr, mappingSize_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED) std::abort();
  if (inner > 0 &&
      mprotect(static_cast<char*>(mapping_) + page, inner, PROT_READ | PROT_WRITE) != 0) {
    std::abort();
  }
#endif
  std::uint8_t* first = static_cast<std::uint8_t*>(mapping_) + page;
  data_ = guard == Guard::kBefore ? first : first + (inner - size);
}

GuardedPages::~GuardedPages() {
#if defined(_WIN32)
  VirtualFree(mapping_, 0, MEM_RELEASE);
#else
  munmap(mapping_, mappingSize_);
#endif
}

}  // namespace refhost
