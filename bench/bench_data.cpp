#include "bench/bench_data.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace kwzbench {
namespace {

// Set so that level 6 gives the ratios the kinds stand for.
constexpr std::uint32_t kDocsRepeatPercent = 28;
constexpr std::uint32_t kLogStepMillis = 12;
constexpr std::uint32_t kLogOddOneIn = 24;

// splitmix64: small, fast and the same everywhere, unlike the standard distributions.
struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be zero. Each call advances the state, so adding, dropping or
  // reordering a draw changes all the bytes that follow.
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
};

// Prose-like text: words drawn with a skewed frequency, sentences, line breaks and the odd
// number, so that it compresses about as well as ordinary English (roughly 3:1 at level 6).
std::string MakeText(std::size_t size) {
  static const char* const kWords[] = {
      "the",        "of",        "and",      "to",          "a",         "in",        "is",
      "it",         "that",      "for",      "was",         "on",        "with",      "as",
      "file",       "data",      "stream",   "buffer",      "string",    "program",   "window",
      "compressed", "output",    "input",    "memory",      "block",     "length",    "value",
      "integer",    "object",    "method",   "property",    "returns",   "called",    "before",
      "after",      "every",     "which",    "their",       "there",     "would",     "should",
      "could",      "about",     "between",  "through",     "archive",   "header",    "checksum",
      "version",    "folder",    "record",   "reader",      "writer",    "number",    "character",
      "sentence",   "quickly",   "slowly",   "carefully",   "probably",  "although",  "because",
      "however",    "where",     "system",   "library",     "function",  "parameter", "result",
      "error",      "message",   "document", "application", "developer", "platform",  "interface",
      "structure",  "temporary", "position"};
  Random random{0x7E47};
  std::string out;
  // The last round starts below size and adds at most 13 characters (an 11-letter word, a mark and
  // a separator), so 32 spare bytes avoid a regrowth.
  out.reserve(size + 32);
  std::size_t column = 0;
  bool capital = true;
  while (out.size() < size) {
    // Skewed towards the front of the list, as word frequencies are.
    const std::uint32_t a = random.Below(std::size(kWords));
    const std::uint32_t b = random.Below(std::size(kWords));
    // Taking the smaller of two even draws makes the skew: of 80 words, the first has a chance of
    // 159 in 6400, the last 1 in 6400.
    std::string word = kWords[a < b ? a : b];
    if (random.Below(40) == 0) word = std::to_string(random.Below(100000));
    // A number at the start of a sentence stays as it is and still uses up the capital.
    if (capital)
      word[0] = static_cast<char>(word[0] >= 'a' && word[0] <= 'z' ? word[0] - 32 : word[0]);
    capital = false;
    out += word;
    column += word.size();
    const std::uint32_t p = random.Below(100);
    if (p < 8) {
      out += '.';
      capital = true;
    } else if (p < 14) {
      out += ',';
    }
    // Punctuation is not counted. A word ending at column 68 still gets a space, which makes 69,
    // so the break comes after the next word.
    if (column > 68) {
      out += '\n';
      column = 0;
    } else {
      out += ' ';
      ++column;
    }
  }
  // Cuts the overshoot, perhaps in mid-word, to give exactly size bytes.
  out.resize(size);
  return out;
}

// Machine-code-like bytes: x86-64 instruction shapes (prefixes, opcodes, ModRM bytes, short and
// 32-bit displacements, call offsets to nearby functions, padding between functions), so that it
// compresses about as well as an executable's text section (roughly 2:1).
std::string MakeCode(std::size_t size) {
  Random random{0xC0DE};
  std::string out;
  out.reserve(size + 64);
  const auto put = [&out](std::uint32_t byte) { out += static_cast<char>(byte & 0xFF); };
  // Lowest byte first, as x86 stores it: 0x200008 becomes 08 00 20 00.
  const auto put32 = [&put](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) put(v >> (8 * i));
  };
  static const std::uint8_t kRegs[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC6, 0xC7, 0xD0, 0xD8, 0xE8, 0xF0};
  static const std::uint8_t kOps[] = {0x89, 0x8B, 0x01, 0x29, 0x31, 0x39, 0x85, 0x8D, 0x3B, 0x21};
  static const std::uint8_t kDisp8[] = {0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38, 0x40, 0xF8, 0xF0};
  while (out.size() < size) {
    // A function: prologue, a body of instructions, epilogue, padding to 16 bytes.
    put(0x55), put(0x48), put(0x89), put(0xE5);
    if (random.Below(2) != 0) put(0x48), put(0x83), put(0xEC), put(16 * (1 + random.Below(8)));
    const std::uint32_t count = 8 + random.Below(40);
    for (std::uint32_t i = 0; i < count; ++i) {
      // One draw picks the shape against running totals, so the shares are 35, 25, 10, 10, 10, 5
      // and 5 percent.
      const std::uint32_t shape = random.Below(100);
      if (shape < 35) {  // reg, reg
        if (random.Below(3) != 0) put(0x48);
        put(kOps[random.Below(std::size(kOps))]);
        put(kRegs[random.Below(std::size(kRegs))]);
      } else if (shape < 60) {  // reg, [rbp/rsp + disp8]
        put(0x48);
        put(kOps[random.Below(std::size(kOps))]);
        // Steps of 8 change only the register field of the ModRM byte, giving 0x45, 0x4D, 0x55 or
        // 0x5D; the one-byte displacement must follow.
        put(0x45 + 8 * random.Below(4));
        put(kDisp8[random.Below(std::size(kDisp8))]);
      } else if (shape < 70) {  // mov reg, imm32 (mostly small values)
        put(0xB8 + random.Below(8));
        // Three times in four the value is below 256, leaving three zero bytes that compress well.
        put32(random.Below(4) != 0 ? random.Below(256) : static_cast<std::uint32_t>(random.Next()));
      } else if (shape < 80) {  // call rel32 to a nearby function
        put(0xE8);
        // Offsets point backwards: a draw of 256 gives 0xFFFFFF00, so the upper two bytes are FF
        // unless the draw is 0.
        put32(static_cast<std::uint32_t>(-static_cast<std::int32_t>(random.Below(1 << 16))));
      } else if (shape < 90) {  // short conditional jump
        put(0x70 + random.Below(16));
        put(random.Below(64));
      } else if (shape < 95) {  // rip-relative load
        put(0x48), put(0x8B), put(0x05 + 8 * random.Below(8));
        put32(0x200000 + random.Below(1 << 14) * 8);
      } else {  // test/cmp with imm8
        put(0x48), put(0x83), put(0xF8 + random.Below(8)), put(random.Below(16));
      }
    }
    // A function of 75 bytes with these two gets 5 bytes of padding, so the next starts on a
    // multiple of 16.
    put(0xC9), put(0xC3);
    while (out.size() % 16 != 0) put(0xCC);
  }
  out.resize(size);
  return out;
}

// Documentation-like text: lines of the text kind's words, of which some come back later as they
// stand (a phrase, a heading, a command), drawn from the lines before.
std::string MakeDocs(std::size_t size) {
  Random random{0xD0C5};
  const std::string words = MakeText(size / 2 + 4096);
  std::string out;
  out.reserve(size + 256);
  std::vector<std::pair<std::size_t, std::size_t>> lines;  // start and length in `out`
  std::size_t next = 0;
  while (out.size() < size) {
    if (!lines.empty() && random.Below(100) < kDocsRepeatPercent) {
      const auto [start, length] =
          lines[lines.size() - 1 -
                random.Below(static_cast<std::uint32_t>(std::min<std::size_t>(lines.size(), 400)))];
      out.append(out, start, length);
      continue;
    }
    std::size_t end = words.find('\n', next);
    if (end == std::string::npos) {
      next = 0;
      end = words.find('\n');
    }
    lines.emplace_back(out.size(), end + 1 - next);
    out.append(words, next, end + 1 - next);
    next = end + 1;
  }
  out.resize(size);
  return out;
}

// A service's log: one record a line, its time rising a millisecond or two at a time, the same
// request again and again, now and then another.
std::string MakeLog(std::size_t size) {
  static const char* const kPaths[] = {"/api/v1/items/7", "/health"};
  Random random{0x1065};
  std::string out;
  out.reserve(size + 256);
  std::uint64_t millis = 0;
  char line[160];
  while (out.size() < size) {
    millis += random.Below(kLogStepMillis) == 0 ? 2u : 1u;
    const std::uint64_t seconds = millis / 1000;
    const bool odd = random.Below(kLogOddOneIn) == 0;
    const int n = std::snprintf(
        line, sizeof line,
        "2027-01-03T%02u:%02u:%02u.%03uZ %s [worker-1] GET %s HTTP/1.1 200 %u ms\n",
        static_cast<unsigned>(seconds / 3600 % 24), static_cast<unsigned>(seconds / 60 % 60),
        static_cast<unsigned>(seconds % 60), static_cast<unsigned>(millis % 1000),
        odd ? "WARN " : "INFO ", kPaths[odd ? 1 : 0], odd ? 12u : 1u);
    out.append(line, static_cast<std::size_t>(n));
  }
  out.resize(size);
  return out;
}

std::string MakeRandom(std::size_t size) {
  Random random{0x5EED};
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = random.Next();
    // Shifting makes the byte order independent of the host. The second bound stops a partial last
    // block: for size 10, the second round writes two bytes.
    for (std::size_t j = 0; j < 8 && i + j < size; ++j)
      out[i + j] = static_cast<char>(v >> (8 * j));
  }
  return out;
}

}  // namespace

const char* KindName(DataKind kind) {
  // In the order of DataKind.
  constexpr const char* kNames[] = {"text", "code", "random", "zeros", "docs", "log"};
  static_assert(std::size(kNames) == static_cast<std::size_t>(DataKind::kLog) + 1);
  const auto at = static_cast<std::size_t>(kind);
  return at < std::size(kNames) ? kNames[at] : "?";
}

std::string Generate(DataKind kind, std::size_t size) {
  switch (kind) {
    case DataKind::kText:
      return MakeText(size);
    case DataKind::kCode:
      return MakeCode(size);
    case DataKind::kRandom:
      return MakeRandom(size);
    case DataKind::kZeros:
      return std::string(size, '\0');
    case DataKind::kDocs:
      return MakeDocs(size);
    case DataKind::kLog:
      return MakeLog(size);
  }
  return {};
}

std::string_view Input(DataKind kind, std::size_t size) {
  static std::array<std::string, static_cast<std::size_t>(DataKind::kLog) + 1> cache;
  std::string& data = cache[static_cast<std::size_t>(kind)];
  if (data.empty()) data = Generate(kind, kLargest);
  return std::string_view(data).substr(0, size);
}

bool WriteInputs(const std::string& folder) {
  for (DataKind kind : kAllKinds) {
    std::ofstream out(folder + "/" + KindName(kind) + ".bin", std::ios::binary);
    const std::string_view data = Input(kind, kLargest);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // A failed open is caught here too, since the stream stays failed through the write. Files
    // already written for earlier kinds remain.
    if (!out) return false;
  }
  return true;
}

// Uses a larger unit only when it divides evenly: 1536 gives "1536B", and 1.5 MiB gives "1536KiB".
// MiB is tried first because its multiples also divide by 1024.
std::string SizeLabel(std::size_t size) {
  if (size >= (std::size_t{1} << 20) && size % (std::size_t{1} << 20) == 0) {
    return std::to_string(size >> 20) + "MiB";
  }
  if (size >= 1024 && size % 1024 == 0) return std::to_string(size >> 10) + "KiB";
  return std::to_string(size) + "B";
}

}  // namespace kwzbench
