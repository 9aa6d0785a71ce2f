// gzip(1)'s names: the suffixes it takes for its own, what each stands for once removed, and how
// it fits a compressed file's name into its folder. Pure functions of the names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kwzhost {

struct Suffix {
  const char* compressed;
  const char* plain;  // what the suffix stands for when removed
};

// What gunzip adds, in this order, to a name that does not exist.
inline constexpr const char* kAddedSuffixes[] = {".gz", ".z", "-z", ".Z"};

// The gzip suffix the file name `base` ends in, in any case; none for a name that is nothing
// but the suffix.
const Suffix* FindSuffix(std::string_view base);

// A suffix found at the end of a name: its length, and what it stands for once removed.
struct SuffixMatch {
  std::size_t length;
  const char* plain;
};
// The same, with `extra` (gzip's -S) taken for a suffix too, before the others.
std::optional<SuffixMatch> MatchSuffix(std::string_view base, std::string_view extra);

// The output name for the compressed file at `path`, or none when its name has no gzip suffix
// (nor `extra`).
std::optional<std::string> PlainName(const std::string& path, std::string_view extra = {});

// One step of gzip(1)'s way of fitting a compressed file's name, which ends in `suffix`, into its
// folder: "NAME.tar.gz" becomes "NAME.tgz"; otherwise one byte goes from the end of the last
// dot-separated part longer than three bytes (two, one, if there is none). Empty when nothing is
// left to take.
std::string ShortenCompressedName(const std::string& name, const std::string& suffix = ".gz");

// The compressed file's name for `name`, shortened step by step until it fits `limit` bytes;
// none when it cannot be made to fit.
std::optional<std::string> FitCompressedName(std::string name, std::size_t limit,
                                             const std::string& suffix = ".gz");

}  // namespace kwzhost
