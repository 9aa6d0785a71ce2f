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

}  // namespace kwz
