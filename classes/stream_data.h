// The instance data of both streaming classes. Its field order is the host interface: the host
// reads and writes three of its words itself, at the offsets published in the property rows.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host_api/host_abi.h"

namespace kwz {

constexpr std::size_t kStreamInputCapacity = 65536;
constexpr std::size_t kStreamOutputCapacity = 131072;

// The host hands it out zero-filled and never runs a constructor: zero means no buffers and no
// zlib stream (`stream.state` null), and leaves zlib's allocator fields at its defaults.
struct StreamData {
  std::int32_t lastResult;     // `Error`: the host reads and writes it itself
  z_stream stream;             // total_in and total_out are `TotalInput` and `TotalOutput`
  std::uint8_t* inputBuffer;   // kStreamInputCapacity bytes; null when absent or released
  std::uint8_t* outputBuffer;  // kStreamOutputCapacity bytes; likewise
};
static_assert(std::is_standard_layout_v<StreamData> && std::is_trivial_v<StreamData>);

// On 64-bit targets zlib's counters are 64 bits wide and the host reads and writes only their low
// 32 bits (the first four bytes, little-endian): `TotalInput` and `TotalOutput` wrap at 4 GiB
// there, as they do on the 32-bit targets, while zlib goes on counting in the full word.
constexpr HostWord kLastResultOffset = offsetof(StreamData, lastResult);
constexpr HostWord kTotalInOffset = offsetof(StreamData, stream) + offsetof(z_stream, total_in);
constexpr HostWord kTotalOutOffset = offsetof(StreamData, stream) + offsetof(z_stream, total_out);

static_assert(sizeof(std::int32_t) <= sizeof(uLong), "a direct field is a 32-bit word");
#if defined(__BYTE_ORDER__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the host's 32-bit word must be the low half of zlib's counter");
#endif
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(z_stream) == 56, "zlib's 32-bit stream record");
static_assert(sizeof(StreamData) == 68 && kLastResultOffset == 0 && kTotalInOffset == 12 &&
                  kTotalOutOffset == 24,
              "fixed by the host contract");
#endif

}  // namespace kwz
