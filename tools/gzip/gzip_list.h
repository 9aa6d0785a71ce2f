// gzip(1)'s figures and listing as it prints them: the compression ratio of -v and -l, the
// columns of -l and -l -v, and the totals line.
#pragma once

#include <cstdint>
#include <string>

namespace kwzhost {

// How much smaller `compressed` bytes are than `uncompressed`, in per cent with one decimal,
// right-aligned in five columns ("  0.0" for nothing, " 53.0", "-33.3"), then "%". gzip(1)
// leaves the headers and trailer of a file of one member out of `compressed`.
std::string RatioText(std::uint64_t uncompressed, std::int64_t compressed);

// Local time as -l -v shows it: "Jan  4 01:42".
std::string DateText(std::int64_t seconds);

// One file of a listing.
struct ListEntry {
  std::uint64_t compressed = 0;    // the file's size
  std::uint64_t uncompressed = 0;  // its last member's output
  std::uint64_t headerBytes = 0;   // header and trailer, left out of the ratio: one member only
  std::uint32_t crc = 0;           // the last member's
  std::int64_t time = 0;           // seconds since 1970
  std::string name;
};

std::string ListTitle(bool verbose);
std::string ListLine(const ListEntry& entry, bool verbose);
// The totals of several files; gzip(1) leaves out of the ratio the header bytes of the last file
// it read.
std::string ListTotals(std::uint64_t compressed, std::uint64_t uncompressed,
                       std::uint64_t lastHeaderBytes, bool verbose);

}  // namespace kwzhost
