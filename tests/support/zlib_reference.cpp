/*
 * Makes and reads zlib, gzip and raw deflate streams by calling zlib directly. Compression through
 * deflate mostly runs in DeflateWhole, whose callers pass a function that sets up the stream in
 * their format; decompression loops over a fixed buffer until inflate stops. MakeBomb builds raw
 * data with its checksums, which ZlibBomb and GzipBomb then wrap. No stream outlives the function
 * that set it up.
 */
#include "tests/support/zlib_reference.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "tests/support/check.h"

namespace kwzsupport {

namespace {

Bytef* In(const std::string& bytes) {
  // zlib's input pointers are not const, but it never writes through them.
  return reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
}

// deflate of `data` in one call, on a stream set up by `init`.
template <typename Init>
std::string DeflateWhole(const std::string& data, Init init) {
  // Zeroed so that zlib uses its own allocators and sees no input yet.
  z_stream s{};
  Require(init(&s) == Z_OK, "deflate refused its parameters");
  // Asked after `init`, because the bound depends on the stream's settings. The room must hold
  // everything, as the single Z_FINISH call below has no second round to drain output.
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 32, '\0');
  s.next_in = In(data);
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  // Freed before the check, which may throw.
  deflateEnd(&s);
  Require(result == Z_STREAM_END, "deflate did not finish the stream");
  return out;
}

}  // namespace

std::string ZlibCompress(const std::string& data, int level) {
  // `size` goes into compress2 as the room there is and comes back as the length used, hence the
  // second resize.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  Require(compress2(reinterpret_cast<Bytef*>(out.data()), &size, In(data),
                    static_cast<uLong>(data.size()), level) == Z_OK,
          "compress2 refused level " + std::to_string(level));
  out.resize(size);
  return out;
}

std::optional<std::string> TryUncompress(const std::string& stream, std::size_t capacity) {
  std::string out(capacity, '\0');
  uLongf length = static_cast<uLongf>(capacity);
  // Z_OK needs the stream to end within `capacity`, so both a cut-short stream and content that is
  // too long give none.
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length, In(stream),
                 static_cast<uLong>(stream.size())) != Z_OK) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string ZlibUncompress(const std::string& stream, std::size_t size) {
  // One byte of room more than the content, so that a longer content is an error, not a cut.
  std::optional<std::string> out = TryUncompress(stream, size + 1);
  Require(out.has_value(), "uncompress refused the stream");
  return *out;
}

Inflated ZlibInflate(const std::string& stream) { return ZlibInflateFormat(stream, MAX_WBITS); }

Inflated ZlibInflateFormat(const std::string& stream, int windowBits) {
  Inflated out;
  z_stream s{};
  Require(inflateInit2(&s, windowBits) == Z_OK, "inflateInit2 refused the window bits");
  s.next_in = In(stream);
  s.avail_in = static_cast<uInt>(stream.size());
  std::vector<char> piece(65536);
  do {
    s.next_out = reinterpret_cast<Bytef*>(piece.data());
    s.avail_out = static_cast<uInt>(piece.size());
    // Z_OK only means progress. The buffer is empty again each round, so a stream that is cut
    // short stops with Z_BUF_ERROR once its input is used up.
    out.result = inflate(&s, Z_NO_FLUSH);
    out.content.append(piece.data(), piece.size() - s.avail_out);
  } while (out.result == Z_OK);
  if (s.msg != nullptr) out.message = s.msg;
  // Less than the stream's size when bytes follow its end.
  out.consumed = static_cast<std::size_t>(s.total_in);
  inflateEnd(&s);
  return out;
}

std::string GzipBytes(const std::string& data, int level) {
  return ZlibDeflateFormat(data, level, MAX_WBITS + 16);
}

std::string DictionaryStream(const std::string& dictionary, const std::string& data) {
  return DeflateWhole(data, [&dictionary](z_stream* s) {
    const int result = deflateInit(s, 6);
    // The dictionary has to be set after deflateInit and before the first deflate. Either call's
    // failure is returned, so DeflateWhole's check covers both.
    return result != Z_OK
               ? result
               : deflateSetDictionary(s, In(dictionary), static_cast<uInt>(dictionary.size()));
  });
}

std::string ZlibDeflateFormat(const std::string& data, int level, int windowBits) {
  return DeflateWhole(data, [level, windowBits](z_stream* s) {
    return deflateInit2(s, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  });
}

std::uint32_t Crc32(std::uint32_t start, const std::string& bytes) {
  // `start` is the checksum so far: 0 begins a new CRC-32, and an earlier result continues it over
  // further bytes.
  return static_cast<std::uint32_t>(crc32(start, In(bytes), static_cast<uInt>(bytes.size())));
}

std::uint32_t Adler32(std::uint32_t start, const std::string& bytes) {
  // A new Adler-32 begins at 1, not 0.
  return static_cast<std::uint32_t>(adler32(start, In(bytes), static_cast<uInt>(bytes.size())));
}

std::string ZlibDeflate(const std::string& data, int level, int windowBits) {
  // zlib keeps a pointer to this header and reads it during deflate, so it must live until
  // DeflateWhole returns.
  gz_header header{};
  header.os = 255;
  return DeflateWhole(data, [level, windowBits, &header](z_stream* s) {
    const int result = deflateInit2(s, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateSetHeader refuses a stream without a gzip wrapping, so raw and zlib formats skip it.
    return result != Z_OK || windowBits <= 15 ? result : deflateSetHeader(s, &header);
  });
}

std::optional<std::string> ZlibInflateWhole(const std::string& input, int windowBits,
                                            std::size_t limit) {
  z_stream s{};
  Require(inflateInit2(&s, windowBits) == Z_OK, "inflateInit2 failed");
  // zlib itself tells which header it read: `done` ends 1 after a gzip header, -1 after a zlib one.
  gz_header header{};
  if (windowBits > 15) Require(inflateGetHeader(&s, &header) == Z_OK, "inflateGetHeader failed");
  s.next_in = In(input);
  s.avail_in = static_cast<uInt>(input.size());
  std::string out;
  std::vector<char> piece(65536);
  bool failed = false;
  for (;;) {
    s.next_out = reinterpret_cast<Bytef*>(piece.data());
    s.avail_out = static_cast<uInt>(piece.size());
    const int result = inflate(&s, Z_NO_FLUSH);
    out.append(piece.data(), piece.size() - s.avail_out);
    // Content of exactly `limit` bytes passes. The test follows the append, so `out` can exceed
    // the limit by at most one buffer before the loop gives up.
    if (out.size() > limit) {
      failed = true;
      break;
    }
    if (result == Z_OK) continue;
    // Input that ends too early lands here as Z_BUF_ERROR.
    if (result != Z_STREAM_END) {
      failed = true;
      break;
    }
    // When nothing is left after a member, the test for zeros holds for the empty range and ends
    // the loop. Zeros followed by another member do not pass it, and inflate then rejects them as
    // a header.
    if (windowBits <= 15 || header.done != 1) break;
    // Only another gzip member, or zero bytes to the end, may follow one.
    if (std::all_of(s.next_in, s.next_in + s.avail_in, [](Bytef b) { return b == 0; })) break;
    // The reset keeps the input position, so the next member starts where the last one ended. It
    // also narrows 47 to gzip alone: a zlib stream after a gzip member is an error.
    Require(inflateReset2(&s, 15 + 16) == Z_OK, "inflateReset2 failed");
  }
  inflateEnd(&s);
  if (failed) return std::nullopt;
  return out;
}

Bomb MakeBomb(std::uint64_t size) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const std::string zeros(kPiece, '\0');
  z_stream s{};
  Require(deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK, "deflateInit2");
  std::string piece(deflateBound(&s, kPiece) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  s.avail_in = kPiece;
  s.next_out = reinterpret_cast<Bytef*>(piece.data());
  s.avail_out = static_cast<uInt>(piece.size());
  // A full flush ends on a byte boundary and forgets the history, which is what lets copies of
  // this piece follow one another.
  const int flushed = deflate(&s, Z_FULL_FLUSH);
  piece.resize(s.total_out);
  deflateEnd(&s);
  Require(flushed == Z_OK, "deflate of a bomb's piece");
  Bomb bomb;
  // Rounds down, so 2.5 MiB asked for gives 2 pieces; `bomb.size` holds the size really made.
  const std::uint64_t pieces = size / kPiece;
  bomb.raw.reserve(static_cast<std::size_t>(piece.size() * pieces + 2));
  const uLong pieceCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), kPiece);
  const uLong pieceAdler = adler32(1, reinterpret_cast<const Bytef*>(zeros.data()), kPiece);
  for (std::uint64_t i = 0; i < pieces; ++i) {
    bomb.raw += piece;
    // Joins the checksums by length instead of reading the zeros again. Bomb's starting values, 0
    // and 1, are those of empty content, so the first round yields the piece's own checksums.
    bomb.crc = static_cast<std::uint32_t>(crc32_combine(bomb.crc, pieceCrc, kPiece));
    bomb.adler = static_cast<std::uint32_t>(adler32_combine(bomb.adler, pieceAdler, kPiece));
  }
  // The length is given because the literal holds a zero byte, at which the constructor would
  // otherwise stop.
  bomb.raw += std::string("\x03\x00", 2);
  bomb.size = pieces * kPiece;
  return bomb;
}

std::string ZlibBomb(const Bomb& bomb) {
  std::string stream = std::string("\x78\xda", 2) + bomb.raw;
  // zlib's trailer has the most significant byte first, unlike gzip's: 0x12345678 goes out as 12
  // 34 56 78.
  for (int i = 24; i >= 0; i -= 8) stream += static_cast<char>((bomb.adler >> i) & 0xff);
  return stream;
}

std::string GzipBomb(const Bomb& bomb) {
  // gzip stores the length modulo 2^32, and LittleEndian cuts it so: 5 GiB is written as 1 GiB,
  // the bytes 00 00 00 40.
  return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10) + bomb.raw +
         LittleEndian(bomb.crc) + LittleEndian(bomb.size);
}

std::string LittleEndian(std::uint64_t value) {
  std::string out;
  // 0x12345678 becomes 78 56 34 12.
  for (int i = 0; i < 32; i += 8) out += static_cast<char>((value >> i) & 0xff);
  return out;
}

std::uint32_t LittleEndianAt(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Runs from the last byte to the first, undoing LittleEndian; `bytes` must reach at least to
  // `at` + 4. The cast keeps a byte of 0x80 or more from turning negative and setting the higher
  // bits.
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace kwzsupport
