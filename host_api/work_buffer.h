// Zero-filled work buffers from the platform allocator, freed by the owner on every path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwz {

// Returns null when the memory cannot be had, or when `size` is 0.
std::uint8_t* AllocateZeroed(std::size_t size) noexcept;
void FreeZeroed(std::uint8_t* block) noexcept;

// A buffer that lives for one call.
class WorkBuffer {
 public:
  explicit WorkBuffer(std::size_t size) noexcept : data_(AllocateZeroed(size)), size_(size) {}
  ~WorkBuffer() { FreeZeroed(data_); }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;

  std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  explicit operator bool() const noexcept { return data_ != nullptr; }

 private:
  std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace kwz
