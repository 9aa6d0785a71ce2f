/*
 * Runs a fuzz target's body once per input against one plug-in host shared by the whole process,
 * then requires that the run left no host errors and no live strings. The input is decoded front
 * to back through a single cursor, and reading past its end gives zeros or shorter strings, so
 * short inputs still decode.
 */
#include "fuzz/fuzz_support.h"

#include <limits>

namespace kwzfuzz {

refhost::Host& FuzzHost() {
  static refhost::Host* host = new refhost::Host(refhost::DefaultPluginPath(KWZ_PLUGIN_FILE));
  return *host;
}

void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, what);
  std::abort();
}

void CheckHostClean(refhost::Host& host) {
  for (const std::string& error : host.Errors()) std::fprintf(stderr, "host: %s\n", error.c_str());
  KWZ_FUZZ_CHECK(host.Errors().empty());
  KWZ_FUZZ_CHECK(host.LiveStrings() == 0);
  KWZ_FUZZ_CHECK(host.UnreleasedPluginStrings() == 0);
}

int RunOneInput(const std::uint8_t* data, std::size_t size,
                void (*run)(refhost::Host& host, FuzzInput& in)) {
  FuzzInput in(data, size);
  refhost::Host& host = FuzzHost();
  // Strings held in the target's locals are released when this returns, so the leak counts must be
  // taken afterwards.
  run(host, in);
  CheckHostClean(host);
  return 0;
}

FuzzInput::FuzzInput(const std::uint8_t* data, std::size_t size)
    : bytes_(new std::uint8_t[size > 0 ? size : 1]), size_(size) {
  if (size > 0) std::memcpy(bytes_.get(), data, size);
}

std::uint8_t FuzzInput::Byte() { return at_ < size_ ? bytes_[at_++] : 0; }

std::uint16_t FuzzInput::U16() {
  // A separate statement fixes the read order: bytes 34 12 give 0x1234.
  const std::uint16_t low = Byte();
  return static_cast<std::uint16_t>(low | (Byte() << 8));
}

std::uint32_t FuzzInput::U32() {
  const std::uint32_t low = U16();
  return low | (std::uint32_t{U16()} << 16);
}

std::string FuzzInput::Take(std::size_t count) {
  const std::size_t n = count < left() ? count : left();
  std::string out(reinterpret_cast<const char*>(bytes_.get() + at_), n);
  at_ += n;
  return out;
}

std::int32_t FuzzInput::AnyInteger() {
  const std::uint8_t pick = Byte();
  switch (pick % 8) {
    case 0:
      return 0;
    case 1:
      return -1;
    case 2:
      return std::numeric_limits<std::int32_t>::min();
    case 3:
      return std::numeric_limits<std::int32_t>::max();
    case 4:
    case 5:
      return static_cast<std::int32_t>(Byte()) - 128;
    default:
      return I32();
  }
}

std::int32_t FuzzInput::AnyLevel() {
  const std::uint8_t pick = Byte();
  // Picks below 200 give -1 to 9, so 10 becomes level 9; the rest mostly fall outside.
  if (pick < 200) return static_cast<std::int32_t>(pick % 11) - 1;
  return AnyInteger();
}

std::int32_t Bounded(std::int32_t value, std::int32_t limit) {
  // Negative values pass unchanged. Above the limit the remainder is taken, so limit + 1 becomes
  // 1; limit must not be zero.
  if (value <= limit) return value;
  if (value == std::numeric_limits<std::int32_t>::max()) return limit;
  return value % limit;
}

}  // namespace kwzfuzz

// Loads the plug-in before the first input, so that libFuzzer counts its coverage from the start.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  kwzfuzz::FuzzHost();
  return 0;
}
