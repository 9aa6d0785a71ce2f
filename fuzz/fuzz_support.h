// What every fuzz target shares: one reference host for the whole run, a reader that turns fuzz
// bytes into call arguments, and the checks that end the run on a broken promise. The targets
// reach the plug-in only through the host, exactly as a BASIC program does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "refhost/reference_host.h"
#include "tests/support/zlib_reference.h"

namespace kwzfuzz {

// The host and its load of the plug-in live for the whole process: each Host loads a fresh copy of
// the library, which is never unloaded, so one per input would pile up copies.
refhost::Host& FuzzHost();

// Ends the run with a message when a promise is broken; libFuzzer then keeps the input.
[[noreturn]] void Fail(const char* what, const char* file, int line);
#define KWZ_FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::kwzfuzz::Fail(#condition, __FILE__, __LINE__))

// After every input: no host string left alive, none the plug-in obtained left unreleased, no
// contract violation seen by the host.
void CheckHostClean(refhost::Host& host);

// The fuzz input, copied to an allocation of exactly its size so that AddressSanitizer sees a
// read past its end, then consumed from the front. Reads past the end give zeros.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size);
  bool empty() const { return at_ == size_; }
  std::size_t left() const { return size_ - at_; }
  std::uint8_t Byte();
  std::uint16_t U16();
  std::uint32_t U32();
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::string Take(std::size_t count);  // up to `count` bytes
  std::string Rest() { return Take(left()); }

  // An integer biased to the edges a program can pass: 0, -1, the 32-bit extremes, small values
  // either side of zero, or any 32-bit value.
  std::int32_t AnyInteger();
  // A zlib level: mostly -1 to 9, sometimes any integer.
  std::int32_t AnyLevel();

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Keeps values that make the plug-in allocate or work in proportion to them (sizes, counts, seek
// offsets) within `limit`, so that a run stays fast; negative values and the small edges pass.
std::int32_t Bounded(std::int32_t value, std::int32_t limit);

// The body of every target's LLVMFuzzerTestOneInput: `run` over the input against the one host,
// then CheckHostClean. What `run` makes is gone by then, so every string it took must be back.
int RunOneInput(const std::uint8_t* data, std::size_t size,
                void (*run)(refhost::Host& host, FuzzInput& in));

// zlib's own answers, shared with the tests.
using kwzsupport::ZlibCompress;

}  // namespace kwzfuzz
