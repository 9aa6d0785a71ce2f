// The benchmark program: one reference host for the whole process (host entries are plain C
// functions, so only one can be active), the plug-in loaded into it once, every case registered
// against it. `--kwz_write_data=FOLDER` writes the generated inputs for the Python peer and exits.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "bench/pair.h"
#include "tests/support/temp_folder.h"

namespace kwzbench {
namespace {

refhost::Host* gHost = nullptr;
bool gFailed = false;

// The check runs on the case's first run, so that a filtered run prepares only what it measures.
void RunCase(benchmark::State& state, Case& c) {
  if (c.check) {
    const std::string problem = c.check();
    c.check = nullptr;
    if (!problem.empty()) c.problem = problem;
  }
  if (!c.problem.empty()) {
    ReportFailure(c.name + ": " + c.problem);
    state.SkipWithError(c.problem.c_str());
    return;
  }
  // Every side in turn, each iteration starting one further on.
  std::vector<Side*> sides = {&c.direct, &c.plugin};
  for (auto& [name, side] : c.more) sides.push_back(&side);
  std::vector<double> totals(sides.size(), 0.0);
  std::int64_t ops = 0;
  std::size_t first = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < sides.size(); ++i) {
      const std::size_t k = (first + i) % sides.size();
      const double ns = (*sides[k])(c.batch);
      totals[k] += ns;
      if (k == 1) state.SetIterationTime(ns * 1e-9);
    }
    first = (first + 1) % sides.size();
    ops += c.batch;
  }
  if (ops == 0) return;
  const double direct = totals[0] / static_cast<double>(ops);
  const double plugin = totals[1] / static_cast<double>(ops);
  state.SetBytesProcessed(ops * c.bytesPerOp);
  state.counters["direct_ns"] = direct;
  state.counters["plugin_ns"] = plugin;
  state.counters["ratio"] = direct > 0 ? plugin / direct : 0;
  state.counters["overhead_ns"] = plugin - direct;
  state.counters["bytes"] = static_cast<double>(c.bytesPerOp);
  for (std::size_t i = 0; i < c.more.size(); ++i) {
    const double ns = totals[i + 2] / static_cast<double>(ops);
    state.counters[c.more[i].first + "_ns"] = ns;
    state.counters[c.more[i].first + "_ratio"] = direct > 0 ? ns / direct : 0;
  }
  if (c.targetRatio > 0) state.counters["target_ratio"] = c.targetRatio;
  if (c.targetOverheadNs > 0) state.counters["target_overhead_ns"] = c.targetOverheadNs;
}

}  // namespace

refhost::Host& TheHost() { return *gHost; }
bool AnyFailure() { return gFailed; }

void ReportFailure(const std::string& what) {
  gFailed = true;
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

// Out of line, and the pointer escapes, so that the allocation and the copy cannot be dropped.
std::size_t CopyOut(const void* bytes, std::size_t length) {
  if (length == 0) return 0;
  char* copy = static_cast<char*>(::operator new(length + 2));
  std::memcpy(copy + 1, bytes, length);
  benchmark::DoNotOptimize(copy);
  benchmark::ClobberMemory();
  ::operator delete(copy);
  return length;
}

void Register(Case c) {
  auto shared = std::make_shared<Case>(std::move(c));
  benchmark::RegisterBenchmark(shared->name.c_str(),
                               [shared](benchmark::State& state) { RunCase(state, *shared); })
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

bool HasMember(const char* className, const char* member) {
  const refhost::ClassInfo* info = TheHost().FindClass(className);
  if (info != nullptr &&
      (info->FindMethod(member) != nullptr || info->FindProperty(member) != nullptr)) {
    return true;
  }
  static std::string reported;
  const std::string key = std::string(className) + "." + member + ";";
  if (reported.find(key) == std::string::npos) {
    reported += key;
    std::fprintf(stderr, "note: %s.%s is not registered yet; its cases are skipped\n", className,
                 member);
  }
  return false;
}

}  // namespace kwzbench

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    constexpr const char kWrite[] = "--kwz_write_data=";
    if (std::strncmp(argv[i], kWrite, sizeof kWrite - 1) == 0) {
      return kwzbench::WriteInputs(argv[i] + sizeof kWrite - 1) ? 0 : 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const kwzsupport::TempFolder files("bench");
  const std::string folder = files.path().string();
  // The table says which zlib the direct side (and, built from the same target, the plug-in)
  // ran on: the figures of two builds are only comparable with it.
  benchmark::AddCustomContext("zlib", zlibVersion());

  int status = 0;
  try {
    // Never destroyed, like the real host, which never unloads a plug-in: the cases hold host
    // strings and objects until the benchmark registry goes away at exit, and each releases
    // itself into this host.
    kwzbench::gHost = new refhost::Host(refhost::DefaultPluginPath(KWZ_PLUGIN_FILE));
    kwzbench::RegisterOneShotCases();
    kwzbench::RegisterChecksumCases();
    kwzbench::RegisterStreamCases();
    kwzbench::RegisterGzipCases(folder);
    kwzbench::RegisterFormatCases();
    benchmark::RunSpecifiedBenchmarks();
    for (const std::string& error : kwzbench::gHost->Errors()) {
      kwzbench::ReportFailure("host: " + error);
    }
  } catch (const std::exception& e) {
    kwzbench::ReportFailure(e.what());
  }
  benchmark::Shutdown();
  if (kwzbench::AnyFailure()) status = 1;
  return status;
}
