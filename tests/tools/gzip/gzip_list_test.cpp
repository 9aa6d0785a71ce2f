// gzip(1)'s figures as kwzhost prints them, against what gzip 1.12 printed for the same sizes:
// halves that a double holds just above or below, the sign of nothing saved, widths past five.
#include "tools/gzip/gzip_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(GzipList, RatiosAreThoseGzipPrints) {
  struct Case {
    std::uint64_t uncompressed;
    std::int64_t compressed;
    const char* text;  // gzip 1.12's
  };
  const Case cases[] = {
      // 1000 * (u - c) / u ends in .5 for each: the double's own rounding decides, as in gzip.
      {2000, 167, " 91.7%"},
      {2000, 399, " 80.0%"},
      {2000, 549, " 72.5%"},
      {2000, 733, " 63.4%"},
      {2000, 917, " 54.1%"},
      {2000, 975, " 51.2%"},
      {2000, 2037, " -1.9%"},
      {2000, 2659, "-33.0%"},
      {4000, 234, " 94.2%"},
      {4000, 338, " 91.5%"},
      {4000, 2322, " 42.0%"},
      // Nothing, a loss too small to show, and losses wider than the column.
      {0, 0, "  0.0%"},
      {0, 20, "  0.0%"},
      {20971520, 20977918, " -0.0%"},
      {10, 52, "-420.0%"},
      {100, 14056388, "-14056288.0%"},
      {5368709120, 23427231, " 99.6%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.uncompressed) + " from " + std::to_string(c.compressed));
    EXPECT_EQ(kwzhost::RatioText(c.uncompressed, c.compressed), c.text);
  }
}

TEST(GzipList, LinesHaveGzipsColumns) {
  kwzhost::ListEntry entry;
  entry.compressed = 1850;
  entry.uncompressed = 3893;
  entry.headerBytes = 20;
  entry.name = "a";
  EXPECT_EQ(kwzhost::ListLine(entry, false), "               1850                3893  53.0% a");
  EXPECT_EQ(kwzhost::ListTotals(1945, 4034, 20, false),
            "               1945                4034  52.3% (totals)");
  EXPECT_EQ(kwzhost::ListTotals(1945, 4034, 20, true),
            std::string(28, ' ') + "               1945                4034  52.3% (totals)");
}

}  // namespace
