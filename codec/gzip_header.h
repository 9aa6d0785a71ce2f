// What every deflate stream the plug-in opens itself shares, one-shot or streaming.
#pragma once

#include <zlib.h>

namespace kwz {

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
inline gz_header gPortableGzipHeader = MakePortableGzipHeader();

}  // namespace kwz
