// The look that spares almost every gzip file a second pass. The gzip layer checks each member's
// trailer but does not say where the last member ended, so bytes after it go unnoticed. A file of
// one member, nearly every file, ends in that member's trailer, whose last four bytes are the
// length of all the output (modulo 4 GiB): one small read at the end of the file tells such a
// file from one with bytes after its last member, and only the others are scanned member by
// member.
//
// The trailer's CRC-32 is not compared: computing it over the output costs as much as a tenth to
// a half of the whole read (incompressible data reads fastest), where the length alone costs
// nothing. What the CRC-32 would add is small: bytes after a member pass for its trailer only
// when their last four are the output's length, by chance one file in 2^32, and bytes made to
// look like a trailer would copy its CRC-32 as easily as its length.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kwzhost {

// What follows the last member, as gzip(1) judges it: nothing; zeros (padding: tape blocks,
// downloads), which it mentions only when verbose; a single byte that is not zero, which it reads
// as the next magic number cut off ("unexpected end of file"); anything else, ignored with a
// warning.
enum class Ending : std::uint8_t { kClean, kZeros, kCut, kGarbage };
Ending JudgeEnding(std::uint64_t trailingBytes, bool allZeros, unsigned char first);

// The file's last bytes; false when it is shorter or cannot be read.
bool ReadLastBytes(const std::string& path, std::array<unsigned char, 8>& into);

// Whether the gzip file at `path`, whose members gave `total` bytes, ends with the trailer of its
// last member; false also when that cannot be told from the end alone.
bool EndsWithTrailer(const std::string& path, std::uint64_t total);
// The same look, given the file's last eight bytes.
bool EndsWithTrailer(const std::array<unsigned char, 8>& last, std::uint64_t total);

}  // namespace kwzhost
