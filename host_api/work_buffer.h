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

// A decoder's room, `size` bytes whose content is not set, freed with FreeRoom of the same size;
// null when it cannot be had, or when `size` is 0. Below kRoomPagesFrom it is a block of the C
// library's allocator, whose small blocks are reused warm from call to call; from there on it is
// pages that the system gives only as they are first written, 2 MiB at a time on Linux where it
// can, so that a room larger than what is written into it costs address space, not time. A fresh
// 4 KiB page costs a fault on its first write, more than decoding its bytes, and the allocator's
// larger blocks are given back to the system as they are freed, to come back fresh.
constexpr std::size_t kRoomPagesFrom = std::size_t{2} << 20;
std::uint8_t* AllocateRoom(std::size_t size) noexcept;
void FreeRoom(std::uint8_t* room, std::size_t size) noexcept;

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

// A decoder's room for one call, from AllocateRoom.
class RoomBuffer {
 public:
  explicit RoomBuffer(std::size_t size) noexcept : bytes_(AllocateRoom(size)), size_(size) {}
  ~RoomBuffer() { FreeRoom(bytes_, size_); }
  RoomBuffer(const RoomBuffer&) = delete;
  RoomBuffer& operator=(const RoomBuffer&) = delete;

  // The room, or null when it could not be had.
  std::uint8_t* Bytes() const noexcept { return bytes_; }
  explicit operator bool() const noexcept { return bytes_ != nullptr; }

 private:
  std::uint8_t* bytes_;
  std::size_t size_;
};

}  // namespace kwz
