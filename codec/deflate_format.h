// The wrappings of deflate data the plug-in reads and writes, and how zlib is told of each.
#pragma once

#include <zlib.h>

namespace kwz {

enum class DeflateFormat {
  kZlib,        // an RFC 1950 stream
  kGzip,        // RFC 1952 members
  kRaw,         // RFC 1951 data, no wrapper at all
  kZlibOrGzip,  // read only: either of the first two, told by the first bytes as zlib tells them
};

// zlib's windowBits for `format`, always with the largest window.
constexpr int WindowBits(DeflateFormat format) noexcept {
  switch (format) {
    case DeflateFormat::kZlib:
      return MAX_WBITS;
    case DeflateFormat::kGzip:
      return MAX_WBITS + 16;  // zlib's mark for the gzip wrapper
    case DeflateFormat::kRaw:
      return -MAX_WBITS;  // negated: no wrapper
    case DeflateFormat::kZlibOrGzip:
      return MAX_WBITS + 32;  // zlib's automatic detection, which inflate alone has
  }
  return MAX_WBITS;
}

}  // namespace kwz
