// The inputs every benchmark measures, generated the same way on every run so that the direct
// and plug-in sides, and the Python peer (through WriteInputs), see identical bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kwzbench {

enum class DataKind { kText, kCode, kRandom, kZeros, kDocs, kLog };
constexpr DataKind kAllKinds[] = {DataKind::kText, DataKind::kCode, DataKind::kRandom,
                                  DataKind::kZeros};
// Kinds at the ratios that real content has and that decoders must size their room for: text
// that repeats its phrases as documentation does (about 4.4 : 1 at level 6, more than the plain
// text kind's 3 : 1), and a log of repeated records (about 30 : 1).
constexpr DataKind kRatioKinds[] = {DataKind::kDocs, DataKind::kLog};

// The file stem and label of each kind: "text", "code", "random", "zeros", "docs", "log".
const char* KindName(DataKind kind);

constexpr std::size_t kLargest = std::size_t{8} << 20;

// The first `size` bytes of the kind's data, at most kLargest. Generated once, on first use.
std::string_view Input(DataKind kind, std::size_t size);

// Any amount of the kind's data, generated afresh (for the 64 MiB memory cases).
std::string Generate(DataKind kind, std::size_t size);

// Writes `<folder>/<kind>.bin` (kLargest bytes) for every kind; false on an I/O failure.
bool WriteInputs(const std::string& folder);

// "16B", "1KiB", "64KiB", "8MiB".
std::string SizeLabel(std::size_t size);

}  // namespace kwzbench
