#include "tests/support/sparse_content.h"

#include <zlib.h>

#include <cstdio>
#include <fstream>

#include "tests/support/check.h"
#include "tests/support/zlib_reference.h"

namespace kwzsupport {

namespace {

// Long enough that the runs take a few thousand copies at most, short enough that crc32_combine
// takes its length in a 32-bit z_off_t.
constexpr std::uint64_t kZeroRun = std::uint64_t{16} << 20;

// Raw deflate data of `bytes` that ends on a byte boundary and leaves the stream open: the next
// part may follow it directly, since it refers to nothing before itself.
std::string DeflatedPart(const std::string& bytes, int flush) {
  z_stream stream = {};
  // Level 1 rather than 9: its matches inflate three times as fast here, for four times the size
  // (about 4.5 MB per GiB of zeros).
  Require(
      deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK,
      "deflateInit2");
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, flush);
  const bool done = stream.avail_in == 0 && stream.avail_out > 0 &&
                    (flush == Z_FINISH ? result == Z_STREAM_END : result == Z_OK);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  Require(done, "deflate of a part");
  return out;
}

uLong Crc(const std::string& bytes) {
  return crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()),
               static_cast<uInt>(bytes.size()));
}

}  // namespace

void WriteSparseGzipFile(const std::filesystem::path& path, const SparseContent& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  Require(static_cast<bool>(out), "cannot write " + path.string());
  // No name, no time, no extra fields; the system is "unknown".
  const char header[] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, '\xff'};
  out.write(header, sizeof header);

  uLong crc = crc32(0, nullptr, 0);
  auto put = [&](const std::string& bytes, const std::string& deflated) {
    out.write(deflated.data(), static_cast<std::streamsize>(deflated.size()));
    crc = crc32_combine(crc, Crc(bytes), static_cast<z_off_t>(bytes.size()));
  };
  const std::string run(kZeroRun, '\0');
  const std::string runDeflated = DeflatedPart(run, Z_SYNC_FLUSH);
  auto putZeros = [&](std::uint64_t count) {
    for (; count >= kZeroRun; count -= kZeroRun) put(run, runDeflated);
    if (count > 0) {
      const std::string rest(static_cast<std::size_t>(count), '\0');
      put(rest, DeflatedPart(rest, Z_SYNC_FLUSH));
    }
  };

  std::uint64_t at = 0;
  for (const SparsePiece& piece : content.pieces) {
    Require(piece.offset >= at, "sparse pieces out of order");
    putZeros(piece.offset - at);
    put(piece.bytes, DeflatedPart(piece.bytes, Z_SYNC_FLUSH));
    at = piece.offset + piece.bytes.size();
  }
  Require(content.length >= at, "sparse piece past the end");
  putZeros(content.length - at);
  const std::string last = DeflatedPart("", Z_FINISH);  // the final, empty block
  out.write(last.data(), static_cast<std::streamsize>(last.size()));

  out << LittleEndian(crc);
  out << LittleEndian(content.length);  // modulo 2^32, as the format has it
  Require(out.good(), "cannot write " + path.string());
}

void WriteSparsePlainFile(const std::filesystem::path& path, const SparseContent& content) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const SparsePiece& piece : content.pieces) {
      out.seekp(static_cast<std::streamoff>(piece.offset));
      out.write(piece.bytes.data(), static_cast<std::streamsize>(piece.bytes.size()));
    }
    Require(out.good(), "cannot write " + path.string());
  }
  std::filesystem::resize_file(path, content.length);
}

void WriteSparseLayout(const std::filesystem::path& path, const SparseContent& content) {
  std::ofstream out(path, std::ios::trunc);
  out << content.length << '\n';
  for (const SparsePiece& piece : content.pieces) {
    out << piece.offset << ' ';
    for (const char c : piece.bytes) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
      out << hex;
    }
    out << '\n';
  }
  Require(out.good(), "cannot write " + path.string());
}

}  // namespace kwzsupport
