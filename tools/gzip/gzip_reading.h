// The gzip layer as GZipFileKWZ opens it by name, and reading through it: draining it, the scan
// for what it does not say (where the members end, what follows them, what a damaged member gave
// before the damage), and gzip(1)'s judgement of the bytes after the last member, for a file and
// for standard input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "refhost/reference_host.h"
#include "tools/gzip/gzip_trailer.h"
#include "tools/system/files.h"

namespace kwzhost {

// Bytes moved per Read and Write call. The gzip layer buffers on its own, so the size only bounds
// the host strings that carry each piece.
constexpr std::int32_t kPieceBytes = 128 * 1024;

// zlib's text for the file's state. The gzip layer puts the path it was opened with in front,
// which here may be a temporary name, so that part is dropped: the caller names the file.
std::string LayerText(refhost::ObjectRef& file, const std::string& layerPath, const char* fallback);

// A GZipFileKWZ open on `layerPath` in `mode`; `name` is what messages call it. Throws Failure.
refhost::ObjectRef OpenGzip(refhost::Host& host, const std::string& layerPath,
                            const std::string& mode, const std::string& name);

// What the members' headers and trailers said (MemberScanner has the details).
struct MemberFacts {
  std::uint64_t members = 0;
  std::uint64_t lastOutput = 0;
  std::uint32_t lastCrc = 0;
  std::uint64_t firstHeaderBytes = 0;
  std::optional<std::string> firstName;
  std::uint32_t lastTime = 0;
};

struct ReadOutcome {
  Ending ending = Ending::kClean;    // never kCut: that is a Failure
  std::uint64_t output = 0;          // every member's
  bool plain = false;                // not gzip data, copied as it is
  std::optional<MemberFacts> facts;  // when asked for, or found on the way
};

// gzip(1)'s words for the gzip layer's (zlib's) text of a failure.
std::string GzipWords(const std::string& layerText);

// Decompresses the gzip file `in` into `out`. With `passThrough`, input that is not in gzip
// format, and whatever follows the last member, is copied unchanged. With `partialOutput` the
// output is kept even on failure, so every byte decoded before damage is written. With `facts`
// the members are also followed one by one, for what the layer does not tell. Throws Failure.
ReadOutcome ReadGzipFile(refhost::Host& host, InputFile& in, OutputStream& out, bool passThrough,
                         bool partialOutput, bool facts = false);

// The same for standard input, which the layer reads from a pipe; whatever was decoded before a
// failure is written.
ReadOutcome ReadGzipStandardInput(refhost::Host& host, OutputStream& out, bool passThrough);

// Follows the members of `in` from its start without the layer, as gzip(1)'s -l reads them:
// their facts, and the bytes read (standard input has no size). Throws Failure for damage and
// for data that is not gzip; a warning's ending is returned for the caller to report.
struct ScanOutcome {
  MemberFacts facts;
  Ending ending = Ending::kClean;
  std::uint64_t input = 0;
};
ScanOutcome ScanGzip(refhost::Host& host, InputFile& in);

// The first member's header, read from the start of `in` without decoding more than a few bytes
// of its data, so that its faults, and a start that is not gzip, are told before any output is
// made, and -N knows the stored name. Throws Failure for those; with `passThrough` a start that is
// not gzip is plain data instead, and gives none.
std::optional<MemberFacts> ReadFirstHeader(refhost::Host& host, const InputFile& in,
                                           bool passThrough);

}  // namespace kwzhost
