// What the plug-in promises a BASIC program and a host, as docs/reference.md documents it: the
// class names, each class's declarations and property rows in the order the host sees them, the
// data sizes the host allocates, the work buffers' capacities and the zlib codes left in `Error`,
// `Lasterror` and `ErrorCode`. Every client that interprets the plug-in (tests, fuzz targets,
// benchmarks, the tool) reads it here; the plug-in's own tables stay beside their functions, and
// one test holds the two side by side, so that a change to either shows up as a failure.
//
// A new member is one more row at the end of its table: the counts follow from the tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace kwzcontract {

// The class names.
inline constexpr const char* kCompressor = "ZLibCompressKWZ";
inline constexpr const char* kDecompressor = "ZLibDecompressKWZ";
inline constexpr const char* kGzipFile = "GZipFileKWZ";

// The interface version of the plug-in and of every class record.
inline constexpr std::uint32_t kInterfaceVersion = 9;

// One property as the host reads its row. A direct property is a word the host reads and writes
// itself at `offset` in the instance data; the others go through a getter, and a setter when
// writable. The offsets differ between 32-bit and 64-bit builds where zlib's record lies below.
struct PropertyRow {
  const char* name;
  const char* type;  // the row's type text, as the host reads it
  bool direct;
  bool writable;
  std::uint32_t offset32;  // for a direct property
  std::uint32_t offset64;
};

// clang-format off
inline constexpr const char* kCompressorDeclarations[] = {
    "Close",
    "ProcessZip",
    "EndZip",
    "InitZip(level as integer)",
    "SetInput(data as string) as boolean",
    "GetOutput as string",
    "InputAvail as integer",
    "OutputSize as integer",
    "Adler32(start as integer, data as string) as integer",
    "CRC32(start as integer, data as string) as integer",
    "InitZipFormat(level as integer, format as integer)",
    "FlushZip(mode as integer)",
};
inline constexpr PropertyRow kCompressorProperties[] = {
    // name          type       direct writable offset32 offset64
    {"TotalInput",   "Integer", true,  true,    12,      24},
    {"TotalOutput",  "Integer", true,  true,    24,      48},
    {"Error",        "Integer", true,  true,    0,       0},
    {"Version",      "String",  false, false,   0,       0},
    {"ErrorMessage", "String",  false, false,   0,       0},
    {"CRC",          "Integer", false, false,   0,       0},
};

inline constexpr const char* kDecompressorDeclarations[] = {
    "Close",
    "ProcessZip",
    "EndZip",
    "InitZip",
    "SetInput(data as string) as boolean",
    "GetOutput as string",
    "InputAvail as integer",
    "OutputSize as integer",
    "Adler32(start as integer, data as string) as integer",
    "CRC32(start as integer, data as string) as integer",
    "InitZipFormat(format as integer)",
};
inline constexpr PropertyRow kDecompressorProperties[] = {
    // name          type       direct writable offset32 offset64
    {"TotalInput",   "Integer", true,  true,    12,      24},
    {"TotalOutput",  "Integer", true,  true,    24,      48},
    {"Error",        "Integer", true,  true,    0,       0},
    {"ErrorMessage", "String",  false, false,   0,       0},
    {"Version",      "String",  false, false,   0,       0},
};

inline constexpr const char* kGzipFileDeclarations[] = {
    "Open(file as folderitem, mode as string) as boolean",
    "Close",
    "Write(data as string)",
    "Read(data as integer) as string",
    "WriteByte(data as integer)",
    "ReadByte as integer",
    "SetParameter(level as integer, strategy as integer)",
    "Flush(flush as integer)",
    "Rewind",
    "Adler32(start as integer, data as string) as integer",
    "CRC32(start as integer, data as string) as integer",
};
inline constexpr PropertyRow kGzipFileProperties[] = {
    // name          type       direct writable offset32 offset64
    {"Handle",       "Integer", true,  true,    0,       0},
    {"Lasterror",    "Integer", true,  true,    4,       4},
    {"Version",      "String",  false, false,   0,       0},
    {"EOF",          "Boolean", false, false,   0,       0},
    {"ErrorMessage", "String",  false, false,   0,       0},
    {"ErrorCode",    "Integer", false, false,   0,       0},
    {"Position",     "Integer", false, true,    0,       0},
};
// clang-format on

struct ClassContract {
  const char* name;
  std::uint32_t dataSize32;  // the instance data the host allocates, fixed by the host contract
  std::uint32_t dataSize64;
  const char* const* declarations;  // the method rows; the destructor is the one named "Close"
  std::size_t methodCount;
  const PropertyRow* properties;
  std::size_t propertyCount;
};

// The classes in the order the host must see them registered.
inline constexpr ClassContract kClasses[] = {
    {kCompressor, 68, 136, kCompressorDeclarations, std::size(kCompressorDeclarations),
     kCompressorProperties, std::size(kCompressorProperties)},
    {kGzipFile, 8, 8, kGzipFileDeclarations, std::size(kGzipFileDeclarations), kGzipFileProperties,
     std::size(kGzipFileProperties)},
    {kDecompressor, 68, 136, kDecompressorDeclarations, std::size(kDecompressorDeclarations),
     kDecompressorProperties, std::size(kDecompressorProperties)},
};

// The global methods, in the order the host must see them registered.
inline constexpr const char* kGlobalDeclarations[] = {
    "CompressZLibKWZ(buf as string,level as integer) as string",
    "DecompressZLibKWZ(buf as string,size as integer) as string",
    "CRC32StringKWZ(crc as integer, buf as string) as integer",
    "Adler32StringKWZ(adler as integer, buf as string) as integer",
    "CRC32MemoryKWZ(crc as integer, buf as memoryblock, offset as integer, length as integer) as "
    "integer",
    "Adler32MemoryKWZ(adler as integer, buf as memoryblock, offset as integer, length as integer) "
    "as integer",
    "CompressGZipKWZ(buf as string, level as integer) as string",
    "DecompressGZipKWZ(buf as string, limit as integer) as string",
    "CompressDeflateKWZ(buf as string, level as integer) as string",
    "DecompressDeflateKWZ(buf as string, limit as integer) as string",
    "DecompressAnyKWZ(buf as string, limit as integer) as string",
};
// The one-shot decompressions' `limit` when the caller sets none (0 or less): the longest host
// string.
inline constexpr std::int32_t kLongestResult = 2147483647;

// The class of that name; null for none.
constexpr const ClassContract* FindClass(std::string_view name) {
  for (const ClassContract& c : kClasses) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// The values of this build: the 64-bit ones where pointers are 64 bits wide.
inline constexpr bool kWideBuild = sizeof(void*) == 8;
constexpr std::uint32_t DataSize(const ClassContract& c) {
  return kWideBuild ? c.dataSize64 : c.dataSize32;
}
constexpr std::uint32_t Offset(const PropertyRow& p) {
  return kWideBuild ? p.offset64 : p.offset32;
}

// The streaming classes' work buffers: the largest piece SetInput takes, the most output waiting.
inline constexpr std::size_t kInputCapacity = 65536;
inline constexpr std::size_t kOutputCapacity = 131072;
// The room CompressZLibKWZ gives zlib for `n` bytes of input.
constexpr std::size_t CompressRoom(std::size_t n) { return n / 8 + n + 12; }
// DecompressZLibKWZ's room beyond the expected size.
inline constexpr std::int32_t kDecompressSlack = 1024;

// zlib's result codes, as the streaming classes leave them in `Error` and the gzip file class in
// `Lasterror` and `ErrorCode`.
inline constexpr std::int32_t kZOk = 0;
inline constexpr std::int32_t kZStreamEnd = 1;
inline constexpr std::int32_t kZNeedDict = 2;
inline constexpr std::int32_t kZErrno = -1;
inline constexpr std::int32_t kZStreamError = -2;
inline constexpr std::int32_t kZDataError = -3;
inline constexpr std::int32_t kZMemError = -4;
inline constexpr std::int32_t kZBufError = -5;
inline constexpr std::int32_t kZVersionError = -6;
// GZipFileKWZ's Lasterror for a refusal of its own (no file, nil data, a bad count).
inline constexpr std::int32_t kRefused = -1;

}  // namespace kwzcontract
