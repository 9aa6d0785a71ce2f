// What the plug-in promises a program, as numbers and bytes the tests, fuzz targets and
// benchmarks check it against. Written here from the documented contract, never taken from the
// plug-in's own constants, so that a changed constant there shows up as a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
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

// The one-shot members for gzip, raw deflate and either wrapping, registered in this order after
// the six first global methods.
constexpr const char* kFormatMethodDeclarations[] = {
    "CompressGZipKWZ(buf as string, level as integer) as string",
    "DecompressGZipKWZ(buf as string, limit as integer) as string",
    "CompressDeflateKWZ(buf as string, level as integer) as string",
    "DecompressDeflateKWZ(buf as string, limit as integer) as string",
    "DecompressAnyKWZ(buf as string, limit as integer) as string",
};
// Every global method: the six first and those.
constexpr std::size_t kGlobalMethodTotal = 6 + std::size(kFormatMethodDeclarations);
// Their `limit` when the caller sets none (0 or less): the longest host string.
constexpr std::int32_t kLongestResult = 2147483647;

}  // namespace kwzsupport
