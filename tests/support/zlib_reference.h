// zlib's own answers, made by direct calls, to compare the plug-in with. A call zlib refuses where
// the helper expects it to succeed throws CheckFailure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kwzsupport {

// compress2 at `level`.
std::string ZlibCompress(const std::string& data, int level = 6);
// uncompress of a stream of `size` bytes of content; the content.
std::string ZlibUncompress(const std::string& stream, std::size_t size);
// uncompress into `capacity` bytes; none where zlib does not answer Z_OK.
std::optional<std::string> TryUncompress(const std::string& stream, std::size_t capacity);

// inflate over the whole stream in one piece, until it stops.
struct Inflated {
  std::string content;
  int result = 0;       // inflate's last answer: Z_STREAM_END for a complete stream
  std::string message;  // zlib's text, "" for none
  std::size_t consumed = 0;
};
Inflated ZlibInflate(const std::string& stream);
// The same with zlib's windowBits: 8 to 15 a zlib stream, 16 more gzip, 32 more either, negated
// raw deflate.
Inflated ZlibInflateFormat(const std::string& stream, int windowBits);
// deflate of `data` in one call, with zlib's windowBits as for ZlibInflateFormat (gzip with zlib's
// default header), memory level 8.
std::string ZlibDeflateFormat(const std::string& data, int level, int windowBits);

// One gzip member of `data`, made by deflate.
std::string GzipBytes(const std::string& data, int level = 6);
// A zlib stream of `data` made with a preset dictionary: its header announces the dictionary.
std::string DictionaryStream(const std::string& dictionary, const std::string& data);

std::uint32_t Crc32(std::uint32_t start, const std::string& bytes);
std::uint32_t Adler32(std::uint32_t start, const std::string& bytes);

// deflate of `data` in one call, with zlib's window bits naming the format: -15 raw deflate, 15 a
// zlib stream, 31 a gzip member, whose header then says system 255, time 0 and no name.
std::string ZlibDeflate(const std::string& data, int level, int windowBits);
// What zlib's inflate makes of all of `input` under `windowBits` (-15 raw, 15 zlib, 31 gzip, 47
// zlib or gzip by the header): after a gzip member every further byte must belong to another
// member, or be zero padding to the end; after a zlib or raw stream the rest is not read. None
// for any failure, and for content longer than `limit`.
std::optional<std::string> ZlibInflateWhole(const std::string& input, int windowBits,
                                            std::size_t limit);

// `size` bytes of zeros (a whole number of MiB) as full-flushed pieces of raw deflate that each
// hold a megabyte and need nothing before them, repeated, then an empty last block: a
// decompression bomb of about a thousandth of its size. The wrappings' checksums and length come
// beside it.
struct Bomb {
  std::string raw;  // the deflate data
  std::uint64_t size = 0;
  std::uint32_t crc = 0, adler = 1;
};
Bomb MakeBomb(std::uint64_t size);
// The bomb as a zlib stream and as one gzip member.
std::string ZlibBomb(const Bomb& bomb);
std::string GzipBomb(const Bomb& bomb);
// The low 32 bits of `value`, least significant byte first, as gzip's trailer holds them.
std::string LittleEndian(std::uint64_t value);
// The 32-bit value held so at `at` in `bytes`.
std::uint32_t LittleEndianAt(const std::string& bytes, std::size_t at);

}  // namespace kwzsupport
