// Bytes placed against a page that no one may read or write, so that a member reading one byte
// before or after what it was given faults at once instead of reading a neighbour's memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace refhost {

// Which edge of the bytes touches the no-access page. A page on the other side is there too, at
// the distance that rounding the bytes up to whole pages leaves.
enum class Guard { kAfter, kBefore };

class GuardedPages {
 public:
  // Room for `size` bytes, not zero-filled; aborts where the system gives no pages, as a test
  // cannot go on without them.
  GuardedPages(std::size_t size, Guard guard);
  ~GuardedPages();
  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;

  std::uint8_t* data() const { return data_; }

 private:
  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  std::uint8_t* data_ = nullptr;
};

}  // namespace refhost
