/*
 * Builds the text of a gzip-style listing as strings and leaves printing to the caller. File lines
 * and the totals line share one helper for the two sizes and the ratio, so their columns line up.
 * The verbose prefix has a fixed width, which the totals line fills with blanks.
 */
#include "tools/gzip/gzip_list.h"

#include <cstdio>
#include <ctime>

namespace kwzhost {

namespace {

// The -v columns before the sizes: method, CRC, date and time.
constexpr int kVerboseColumns = 28;

std::string Sizes(std::uint64_t compressed, std::uint64_t uncompressed, std::uint64_t headerBytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%19llu %19llu ", static_cast<unsigned long long>(compressed),
                static_cast<unsigned long long>(uncompressed));
  // Header bytes come off in signed arithmetic: 200 bytes stored in 112 with 18 of header count as
  // 94, giving " 53.0%".
  return text + RatioText(uncompressed, static_cast<std::int64_t>(compressed) -
                                            static_cast<std::int64_t>(headerBytes));
}

}  // namespace

std::string RatioText(std::uint64_t uncompressed, std::int64_t compressed) {
  // In doubles, as gzip(1) figures it: the decimal it shows is the double's, rounded as printf
  // rounds it.
  double ratio = 0.0;
  if (uncompressed != 0) {
    // The signed difference lets data that grew show a negative ratio: 3 bytes stored as 4 give
    // -33.3.
    ratio = 100.0 * static_cast<double>(static_cast<std::int64_t>(uncompressed) - compressed) /
            static_cast<double>(uncompressed);
  }
  char text[40];
  std::snprintf(text, sizeof text, "%5.1f%%", ratio);
  return text;
}

std::string DateText(std::int64_t seconds) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto time = static_cast<std::time_t>(seconds);
  const std::tm* local = std::localtime(&time);
  // The placeholder is 12 characters wide like a real date, so the later columns stay aligned.
  if (local == nullptr) return "??? ?? ??:??";
  char text[32];
  std::snprintf(text, sizeof text, "%s %2d %02d:%02d", kMonths[local->tm_mon % 12], local->tm_mday,
                local->tm_hour, local->tm_min);
  return text;
}

std::string ListTitle(bool verbose) {
  return verbose ? "method  crc     date  time           compressed        uncompressed  ratio "
                   "uncompressed_name"
                 : "         compressed        uncompressed  ratio uncompressed_name";
}

std::string ListLine(const ListEntry& entry, bool verbose) {
  std::string line;
  if (verbose) {
    char text[40];
    std::snprintf(text, sizeof text, "defla %08lx ", static_cast<unsigned long>(entry.crc));
    line = text + DateText(entry.time) + " ";
  }
  return line + Sizes(entry.compressed, entry.uncompressed, entry.headerBytes) + " " + entry.name;
}

std::string ListTotals(std::uint64_t compressed, std::uint64_t uncompressed,
                       std::uint64_t lastHeaderBytes, bool verbose) {
  // The 28 blanks match the prefix in ListLine: 15 for method and CRC, 12 for the date, 1 space.
  // Changing either format means changing the constant.
  return std::string(verbose ? kVerboseColumns : 0, ' ') +
         Sizes(compressed, uncompressed, lastHeaderBytes) + " (totals)";
}

}  // namespace kwzhost
