// Every case measures two sides in one benchmark: the direct zlib calls and the same work through
// the plug-in, and where the case has them further sides (direct libdeflate calls). The sides take
// turns batch by batch within each iteration, each iteration starting with the next, so that a
// noisy neighbour or a change of clock speed hits all alike and the ratios stay meaningful.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_data.h"
#include "refhost/reference_host.h"

namespace kwzbench {

using Clock = std::chrono::steady_clock;

inline double NanosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// One side of a case: performs `ops` operations and returns the nanoseconds they took, leaving
// out whatever set-up it does not want measured (opening a file before reading it byte by byte).
using Side = std::function<double(std::int64_t ops)>;

// A side whose every operation is `op()`, timed as a whole batch.
template <typename Op>
Side Timed(Op op) {
  return [op](std::int64_t ops) mutable {
    const Clock::time_point start = Clock::now();
    for (std::int64_t i = 0; i < ops; ++i) op();
    return NanosecondsSince(start);
  };
}

struct Case {
  std::string name;
  std::int64_t batch = 1;       // operations per side and iteration
  std::int64_t bytesPerOp = 0;  // uncompressed bytes one operation handles
  double targetRatio = 0;       // plug-in time / direct time at most this; 0 for none
  double targetOverheadNs = 0;  // plug-in time - direct time at most this per operation; 0: none
  Side direct;
  Side plugin;
  // Further sides measured in the same iterations, each reported as <name>_ns and <name>_ratio
  // (to the direct side): direct libdeflate calls ("libdeflate"), or a part of the plug-in's work
  // alone, to show what it costs.
  std::vector<std::pair<std::string, Side>> more;
  // Runs both sides once and compares what they produced; an empty text means they agree.
  std::function<std::string()> check;
  std::string problem;  // what the check found, kept for every later run
};

// Registers the case with Google Benchmark. Counters: direct_ns and plugin_ns per operation,
// ratio, overhead_ns, bytes, and target_ratio / target_overhead_ns where the case has one.
void Register(Case c);

// A case over the 8 MiB of `kind`, named "<what>/<kind>/8MiB", met when the plug-in takes at most
// `targetRatio` times the direct side's time.
inline Case LargeCase(const std::string& what, DataKind kind, double targetRatio) {
  Case c;
  c.name = what + "/" + KindName(kind) + "/8MiB";
  c.bytesPerOp = static_cast<std::int64_t>(kLargest);
  c.targetRatio = targetRatio;
  return c;
}

// The one host of this process, created by main before any case is registered.
refhost::Host& TheHost();

// True once any case found the two sides disagreeing, or the host reported a contract violation.
bool AnyFailure();
void ReportFailure(const std::string& what);

// The bytes of a host string, and a copy of some bytes into a new allocation that is released at
// once: what the direct side does where the plug-in must hand the host a new string.
inline std::size_t Consume(const refhost::StringRef& s) {
  if (s.IsNil()) return 0;
  benchmark::DoNotOptimize(s.get()->buffer);
  return static_cast<std::size_t>(s.get()->length);
}
std::size_t CopyOut(const void* bytes, std::size_t length);

void RegisterOneShotCases();
void RegisterChecksumCases();
void RegisterStreamCases();
void RegisterGzipCases(const std::string& folder);
void RegisterFormatCases();

// Whether the plug-in registered `member` for `className`; class cases are skipped, with a note,
// until the class is there.
bool HasMember(const char* className, const char* member);

}  // namespace kwzbench
