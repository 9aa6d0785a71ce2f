// The gzip layer as GZipFileKWZ opens it by name, and reading through it: draining it, the scan
// for what it does not say (where the members end, what follows them, what a damaged member gave
// before the damage), and gzip(1)'s judgement of the bytes after the last member, for a file and
// for standard input.
#pragma once

#include <cstdint>
#include <string>

#include "host/reference_host.h"
#include "tools/files.h"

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

// How the data after the last member turned out: clean, or bytes gzip(1) ignores with a warning.
enum class Ending : std::uint8_t { kClean, kGarbage };

// Decompresses the gzip file `in` into `out`. With `passThrough`, input that is not in gzip
// format, and whatever follows the last member, is copied unchanged. With `partialOutput` the
// output is kept even on failure, so every byte decoded before damage is written. Throws Failure.
Ending ReadGzipFile(refhost::Host& host, InputFile& in, OutputStream& out, bool passThrough,
                    bool partialOutput);

// The same for standard input, which the layer reads from a pipe; whatever was decoded before a
// failure is written.
Ending ReadGzipStandardInput(refhost::Host& host, OutputStream& out, bool passThrough);

}  // namespace kwzhost
