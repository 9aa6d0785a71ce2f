// What the plug-in promises a program, as numbers and bytes the tests, fuzz targets and
// benchmarks check it against. Written here from the documented contract, never taken from the
// plug-in's own constants, so that a changed constant there shows up as a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kwzsupport {

constexpr const char* kCompressor = "ZLibCompressKWZ";
constexpr const char* kDecompressor = "ZLibDecompressKWZ";
constexpr const char* kGzipFile = "GZipFileKWZ";

// The streaming classes' work buffers: the largest piece SetInput takes, the most output waiting.
constexpr std::size_t kInputCapacity = 65536;
constexpr std::size_t kOutputCapacity = 131072;
// The room CompressZLibKWZ gives zlib for `n` bytes of input.
constexpr std::size_t CompressRoom(std::size_t n) { return n / 8 + n + 12; }
// DecompressZLibKWZ's room beyond the expected size.
constexpr std::int32_t kDecompressSlack = 1024;
// GZipFileKWZ's Lasterror for a refusal of its own (no file, nil data, a bad count).
constexpr std::int32_t kRefused = -1;

// zlib's stream of no bytes at the default level.
constexpr std::string_view kEmptyStream("\x78\x9C\x03\x00\x00\x00\x00\x01", 8);

}  // namespace kwzsupport
