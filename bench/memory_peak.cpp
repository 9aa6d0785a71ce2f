// Peak resident memory of one CompressZLibKWZ or DecompressZLibKWZ of 64 MiB of text, measured
// above what was resident before the call (the input among it), in a process of its own so that
// nothing measured before can lower the figure. The kernel's high-water mark is reset right
// before the call, so only the call and the result it leaves behind count.
//
//   kwz_bench_memory compress|decompress plugin|direct
//
// prints one JSON object: the case, the side, input and output bytes, and peak_bytes, the
// resident bytes the call added at its highest, the result string included.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_data.h"
#include "refhost/reference_host.h"
#include "tests/support/contract_for_tests.h"
#include "tests/support/zlib_reference.h"

namespace {

constexpr std::size_t kSize = std::size_t{64} << 20;

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when it cannot be read.
long long StatusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::atoll(line.c_str() + n + 1) * 1024;
    }
  }
  return -1;
}

bool ResetHighWaterMark() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// The direct equivalent: a work buffer of the plug-in's size from malloc, the result copied once
// into a new allocation that outlives the call.
std::unique_ptr<char[]> DirectCall(bool compress, const std::string& input, std::size_t* produced) {
  const std::size_t room =
      compress ? kwzsupport::CompressRoom(input.size()) : kSize + kwzsupport::kDecompressSlack;
  auto* work = static_cast<Bytef*>(std::malloc(room));
  uLongf length = static_cast<uLongf>(room);
  const auto* source = reinterpret_cast<const Bytef*>(input.data());
  const int result = compress
                         ? compress2(work, &length, source, static_cast<uLong>(input.size()), 6)
                         : uncompress(work, &length, source, static_cast<uLong>(input.size()));
  std::unique_ptr<char[]> copy;
  *produced = 0;
  if (result == Z_OK) {
    copy.reset(new char[length + 2]);
    std::memcpy(copy.get() + 1, work, length);
    *produced = length;
  }
  std::free(work);
  return copy;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 ||
      (std::strcmp(argv[1], "compress") != 0 && std::strcmp(argv[1], "decompress") != 0) ||
      (std::strcmp(argv[2], "plugin") != 0 && std::strcmp(argv[2], "direct") != 0)) {
    std::fprintf(stderr, "usage: %s compress|decompress plugin|direct\n", argv[0]);
    return 2;
  }
  const bool compress = std::strcmp(argv[1], "compress") == 0;
  const bool plugin = std::strcmp(argv[2], "plugin") == 0;
  try {
    std::string input = kwzbench::Generate(kwzbench::DataKind::kText, kSize);
    if (!compress) input = kwzsupport::ZlibCompress(input, 6);
    refhost::Host host(refhost::DefaultPluginPath(KWZ_PLUGIN_FILE));
    const refhost::StringRef argument = host.String(input);
    if (plugin) input = std::string();  // the host string is the input now
    if (!ResetHighWaterMark()) {
      std::fprintf(stderr, "cannot reset the resident high-water mark\n");
      return 1;
    }
    const long long before = StatusBytes("VmRSS");
    std::size_t produced = 0;
    refhost::StringRef result;
    std::unique_ptr<char[]> direct;
    if (plugin) {
      result = compress ? host.CallGlobal<refhost::StringRef>("CompressZLibKWZ", argument,
                                                              std::int32_t{6})
                        : host.CallGlobal<refhost::StringRef>("DecompressZLibKWZ", argument,
                                                              static_cast<std::int32_t>(kSize));
      produced = result.IsNil() ? 0 : static_cast<std::size_t>(result.get()->length);
    } else {
      direct = DirectCall(compress, input, &produced);
    }
    const long long peak = StatusBytes("VmHWM");
    if (produced == 0 || before < 0 || peak < 0) {
      std::fprintf(stderr, "the call failed or the figures cannot be read\n");
      return 1;
    }
    const std::size_t inputBytes = static_cast<std::size_t>(argument.get()->length);
    std::printf(
        "{\"case\": \"%s\", \"side\": \"%s\", \"input_bytes\": %zu, \"output_bytes\": %zu, "
        "\"peak_bytes\": %lld}\n",
        compress ? "CompressZLibKWZ" : "DecompressZLibKWZ", plugin ? "plugin" : "direct",
        inputBytes, produced, peak - before);
    return host.Errors().empty() ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
