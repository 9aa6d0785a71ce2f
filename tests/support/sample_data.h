// Deterministic data for tests and fuzz seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace kwzsupport {

// Text-like, so that it compresses but not to nothing.
std::string SampleText(std::size_t size, unsigned seed = 1);
// Bytes that do not compress.
std::string RandomBytes(std::size_t size, unsigned seed = 1);
// "ab...", `period` letters repeated to `size` bytes: deflate makes it matches at that distance.
std::string Periodic(std::size_t period, std::size_t size);

// The host integer's extremes, and integers at edges some member draws: -1025 is one below the
// one-shot size slack, -2 and 10 lie just outside zlib's levels, -1 is zlib's "default".
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kIntegerEdges[] = {kIntMin, -1025, -2, -1, 0, 1, 10, kIntMax};

}  // namespace kwzsupport
