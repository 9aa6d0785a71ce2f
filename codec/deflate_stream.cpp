#include "codec/deflate_stream.h"

namespace kwz {
namespace {

// zlib's default memory level, which deflateInit, compress2 and gzip(1) use too.
constexpr int kDefaultMemoryLevel = 8;

constexpr gz_header MakePortableGzipHeader() {
  gz_header header{};
  header.os = 255;
  return header;
}

// The gzip header of every member the plug-in writes: no name, no comment, modification time 0,
// and the system byte 255, RFC 1952's "unknown", rather than the system zlib was built for, so
// that the same input makes the same bytes on every target. zlib keeps a pointer to it until the
// header is out and only reads it, so this one serves every stream.
gz_header gPortableGzipHeader = MakePortableGzipHeader();

}  // namespace

// deflateInit2_ is what zlib's deflateInit2 macro calls, written out so that what it checks is in
// sight: the version and the stream record's size this code was compiled with. A zlib that
// disagrees refuses with Z_VERSION_ERROR, and a level it does not take with Z_STREAM_ERROR.
int OpenDeflate(z_stream& stream, int level, DeflateFormat format) noexcept {
  int result = deflateInit2_(&stream, level, Z_DEFLATED, WindowBits(format), kDefaultMemoryLevel,
                             Z_DEFAULT_STRATEGY, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
  if (result == Z_OK && format == DeflateFormat::kGzip) {
    result = deflateSetHeader(&stream, &gPortableGzipHeader);
    // Not reachable with a stream just opened in the gzip format; should zlib refuse all the
    // same, no stream is left open that would write a header of the platform's.
    if (result != Z_OK) deflateEnd(&stream);
  }
  return result;
}

}  // namespace kwz
