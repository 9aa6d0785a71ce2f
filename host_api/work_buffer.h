// Zero-filled work buffers from the platform allocator, freed by the owner on every path.
#pragma once

#include <cstddef>
#include <cstdint>

struct libdeflate_decompressor;

namespace kwz {

// A libdeflate decompressor, freed with libdeflate_free_decompressor; null when its memory cannot
// be had.
libdeflate_decompressor* AllocateDecompressor() noexcept;

// Returns null when the memory cannot be had, or when `size` is 0.
std::uint8_t* AllocateZeroed(std::size_t size) noexcept;
void FreeZeroed(std::uint8_t* block) noexcept;

// Zero pages straight from the system, `size` bytes, freed with FreePages of the same size; null
// when they cannot be had, or when `size` is 0. The system gives each page only when it is first
// written, so a room far larger than what is written into it costs address space, not memory or
// time, as no allocator's reuse of freed memory (which it must then clear) can make it.
std::uint8_t* AllocatePages(std::size_t size) noexcept;
void FreePages(std::uint8_t* pages, std::size_t size) noexcept;

// A buffer that lives for one call.
class WorkBuffer {
 public:
  explicit WorkBuffer(std::size_t size) noexcept : bytes_(AllocateZeroed(size)) {}
  ~WorkBuffer() { FreeZeroed(bytes_); }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;

  // The zero-filled bytes, or null when they could not be had.
  std::uint8_t* Bytes() const noexcept { return bytes_; }
  explicit operator bool() const noexcept { return bytes_ != nullptr; }

 private:
  std::uint8_t* bytes_;
};

// A decoder's room for one call, in pages of AllocatePages.
class PageBuffer {
 public:
  explicit PageBuffer(std::size_t size) noexcept : bytes_(AllocatePages(size)), size_(size) {}
  ~PageBuffer() { FreePages(bytes_, size_); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  // The zero-filled bytes, or null when they could not be had.
  std::uint8_t* Bytes() const noexcept { return bytes_; }
  explicit operator bool() const noexcept { return bytes_ != nullptr; }

 private:
  std::uint8_t* bytes_;
  std::size_t size_;
};

}  // namespace kwz
