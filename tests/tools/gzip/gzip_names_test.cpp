// gzip(1)'s names as kwzhost makes them; the end-to-end table checks a few against gzip(1) itself.
#include "tools/gzip/gzip_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(GzipNames, SuffixesAreFoundInAnyCaseAndOnlyAfterAName) {
  struct Case {
    const char* name;
    const char* suffix;  // nullptr: none
    const char* plain;   // what PlainName gives, nullptr: none
  };
  const Case cases[] = {
      {"a.gz", ".gz", "a"},
      {"a.GZ", ".gz", "a"},
      {"b.TgZ", ".tgz", "b.tar"},
      {"c.taz", ".taz", "c.tar"},
      {"d-gz", "-gz", "d"},
      {"e_z", "_z", "e"},
      {"g.z", ".z", "g"},
      {"x-z", "-z", "x"},
      {"y.Z", ".z", "y"},
      {".gz", nullptr, nullptr},
      {"plain", nullptr, nullptr},
      {"dir.gz/file", nullptr, nullptr},
      {"dir/a.tgz", ".tgz", "dir/a.tar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.name;
    const kwzhost::Suffix* found = kwzhost::FindSuffix(
        path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1));
    EXPECT_EQ(found == nullptr ? std::string("none") : found->compressed,
              c.suffix == nullptr ? std::string("none") : c.suffix);
    const std::optional<std::string> plain = kwzhost::PlainName(path);
    EXPECT_EQ(plain.value_or("none"), c.plain == nullptr ? std::string("none") : c.plain);
  }
}

TEST(GzipNames, CompressedNamesAreShortenedToFitAsGzipShortensThem) {
  struct Case {
    std::string name;
    std::size_t limit;
    std::optional<std::string> fitted;
  };
  const Case cases[] = {
      // Names of 250 to 255 bytes, with ".gz", in a folder of 255-byte names.
      {std::string(250, 'n') + ".gz", 255, std::string(250, 'n') + ".gz"},
      {std::string(251, 'n') + ".gz", 255, std::string(251, 'n') + ".gz"},
      {std::string(252, 'n') + ".gz", 255, std::string(252, 'n') + ".gz"},
      {std::string(253, 'n') + ".gz", 255, std::string(252, 'n') + ".gz"},
      {std::string(254, 'n') + ".gz", 255, std::string(252, 'n') + ".gz"},
      {std::string(255, 'n') + ".gz", 255, std::string(252, 'n') + ".gz"},
      // The last part longer than three bytes loses a byte; a tar name becomes .tgz.
      {std::string(248, 'n') + ".abcd.gz", 255, std::string(248, 'n') + ".abc.gz"},
      {std::string(249, 'n') + ".tar.gz", 255, std::string(249, 'n') + ".tgz"},
      {"abcd.ef.gz", 9, "abc.ef.gz"},
      // Parts of one byte: the last goes with its dot, until nothing is left to take.
      {"a.b.c.gz", 6, "a.b.gz"},
      {"a.b.c.gz", 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size() > 40 ? std::to_string(c.name.size()) + " bytes" : c.name);
    EXPECT_EQ(kwzhost::FitCompressedName(c.name, c.limit), c.fitted);
  }
}

}  // namespace
