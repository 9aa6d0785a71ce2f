/*
 * Turns compressed file names into plain ones and shortens compressed names that are too long.
 * Both go through MatchSuffix, which tries the caller's own suffix and then the table behind
 * FindSuffix. FitCompressedName repeats ShortenCompressedName, whose empty result means that the
 * name cannot get shorter.
 */
#include "tools/gzip/gzip_names.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "refhost/reference_host.h"

namespace kwzhost {

namespace {

// No entry is the end of another, so at most one matches a name and their order does not matter.
constexpr Suffix kSuffixes[] = {{".gz", ""}, {".z", ""}, {".taz", ".tar"}, {".tgz", ".tar"},
                                {"-gz", ""}, {"-z", ""}, {"_z", ""}};

}  // namespace

const Suffix* FindSuffix(std::string_view base) {
  for (const Suffix& s : kSuffixes) {
    const std::string_view end(s.compressed);
    if (base.size() > end.size() &&
        refhost::EqualIgnoringCase(base.substr(base.size() - end.size()), end)) {
      return &s;
    }
  }
  return nullptr;
}

std::optional<SuffixMatch> MatchSuffix(std::string_view base, std::string_view extra) {
  // Tried first: with .tgz as extra, a.tgz becomes a, not a.tar.
  if (!extra.empty() && base.size() > extra.size() &&
      refhost::EqualIgnoringCase(base.substr(base.size() - extra.size()), extra)) {
    return SuffixMatch{extra.size(), ""};
  }
  if (const Suffix* suffix = FindSuffix(base)) {
    return SuffixMatch{std::strlen(suffix->compressed), suffix->plain};
  }
  return std::nullopt;
}

std::optional<std::string> PlainName(const std::string& path, std::string_view extra) {
  // Only the last component is matched, so dir/.gz gives none, while dir/a.tgz becomes dir/a.tar.
  const std::optional<SuffixMatch> suffix =
      MatchSuffix(std::filesystem::path(path).filename().string(), extra);
  if (!suffix) return std::nullopt;
  return path.substr(0, path.size() - suffix->length) + suffix->plain;
}

std::string ShortenCompressedName(const std::string& name, const std::string& suffix) {
  const std::optional<SuffixMatch> found = MatchSuffix(name, suffix);
  if (!found) return {};
  std::string stem = name.substr(0, name.size() - found->length);
  constexpr std::string_view kTar = ".tar";
  if (suffix == ".gz" && stem.size() > kTar.size() &&
      stem.compare(stem.size() - kTar.size(), kTar.size(), kTar) == 0) {
    return stem.substr(0, stem.size() - kTar.size()) + ".tgz";
  }
  for (std::size_t minPart = 3; minPart > 0; --minPart) {
    std::size_t cut = std::string::npos;
    for (std::size_t start = 0; start <= stem.size();) {
      const std::size_t end = std::min(stem.find('.', start), stem.size());
      // The last part that is long enough wins: in report.txt, txt is not longer than 3, so the
      // result is repor.txt.gz.
      if (end - start > minPart) cut = end - 1;
      start = end + 1;
    }
    if (cut != std::string::npos) return stem.erase(cut, 1) + suffix;
  }
  const std::size_t dot = stem.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  // Every part is a single byte: the last one goes, its dot with it.
  return stem.substr(0, dot + 1 == stem.size() ? dot - 1 : dot) + suffix;
}

std::optional<std::string> FitCompressedName(std::string name, std::size_t limit,
                                             const std::string& suffix) {
  // Each step shortens a name that ends in `suffix`: for a limit of 11, report.txt.gz becomes
  // repor.txt.gz, then repo.txt.gz.
  while (name.size() > limit) {
    name = ShortenCompressedName(name, suffix);
    if (name.empty()) return std::nullopt;
  }
  return name;
}

}  // namespace kwzhost
