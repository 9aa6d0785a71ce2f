// The wide Adler-32 runs only where every feature it uses is there and the operating system keeps
// its registers: each thing a processor or a system can leave out, alone, turns it off. A decision
// that forgot one would pass on this machine and end the host's program with an illegal
// instruction on a processor that lacks it.
#include "codec/cpu_features.h"

#include <gtest/gtest.h>

namespace kwztest {
namespace {

using kwz::CpuWords;

constexpr CpuWords kEverything{kwz::kOsxsave, true, kwz::kAvx512F | kwz::kAvx512Bw,
                               kwz::kAvx512Vnni, kwz::kZmmState};

struct Case {
  const char* label;
  CpuWords words;
  bool wide;
};

CpuWords Without(std::uint32_t CpuWords::*field, std::uint32_t bits) {
  CpuWords words = kEverything;
  words.*field &= ~bits;
  return words;
}

CpuWords WithXcr0(std::uint64_t xcr0) {
  CpuWords words = kEverything;
  words.xcr0 = xcr0;
  return words;
}

TEST(CpuFeaturesTest, EachMissingFeatureOrStateTurnsTheWideAdler32Off) {
  CpuWords noLeaf7 = kEverything;
  noLeaf7.hasLeaf7 = false;
  CpuWords otherBits = kEverything;  // features it does not use change nothing
  otherBits.leaf1Ecx |= 0xFFFFFFFFu;
  otherBits.leaf7Ebx |= 0xFFFFFFFFu;
  otherBits.xcr0 |= 0xFFFFFFFFFFFFFFFFull;
  const Case cases[] = {
      {"everything", kEverything, true},
      {"other features too", otherBits, true},
      {"OSXSAVE clear", Without(&CpuWords::leaf1Ecx, kwz::kOsxsave), false},
      {"no leaf 7", noLeaf7, false},
      {"no AVX512F", Without(&CpuWords::leaf7Ebx, kwz::kAvx512F), false},
      {"no AVX512BW", Without(&CpuWords::leaf7Ebx, kwz::kAvx512Bw), false},
      {"no AVX512VNNI", Without(&CpuWords::leaf7Ecx, kwz::kAvx512Vnni), false},
      {"XCR0 without the SSE state", WithXcr0(kwz::kZmmState & ~(1u << 1)), false},
      {"XCR0 without the AVX state", WithXcr0(kwz::kZmmState & ~(1u << 2)), false},
      {"XCR0 without the opmask state", WithXcr0(kwz::kZmmState & ~(1u << 5)), false},
      {"XCR0 without the low ZMM halves", WithXcr0(kwz::kZmmState & ~(1u << 6)), false},
      {"XCR0 without the high ZMM registers", WithXcr0(kwz::kZmmState & ~(1u << 7)), false},
      {"XCR0 with AVX only", WithXcr0((1u << 1) | (1u << 2)), false},
      {"nothing", CpuWords{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kwz::WideAdler32Supported(c.words), c.wide) << c.label;
  }
}

}  // namespace
}  // namespace kwztest
