// Contents of several gigabytes that are zeros but for a few short pieces, described by those
// pieces, and gzip files of them. Writing such a file compresses no more than one run of zeros,
// so it takes milliseconds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kwzsupport {

struct SparsePiece {
  std::uint64_t offset;
  std::string bytes;
};

// Zeros but for `pieces`, which lie in increasing order, do not overlap and end at or before
// `length`.
struct SparseContent {
  std::vector<SparsePiece> pieces;
  std::uint64_t length;
};

// A gzip file of `content`, one member, as zlib's deflate makes it: each run of zeros and each
// piece is deflated on its own and ends on a byte boundary (as pigz makes its blocks), so the
// compressed form of one run of zeros repeats for all the others, and the trailer's CRC-32 is
// joined from the parts' with crc32_combine.
void WriteSparseGzipFile(const std::filesystem::path& path, const SparseContent& content);

// A file of `content` as plain bytes, with holes for the zeros where the file system has them.
void WriteSparsePlainFile(const std::filesystem::path& path, const SparseContent& content);

// The description that tests/plugin/check_sparse_gzip.py compares a file's content with: the
// length on the first line, then one line per piece, its offset and its bytes in hexadecimal.
void WriteSparseLayout(const std::filesystem::path& path, const SparseContent& content);

}  // namespace kwzsupport
