// Opening a deflate stream, one-shot or streaming, with what every stream the plug-in writes
// shares: zlib's default memory level and strategy, and a gzip header that is the same on every
// target.
#pragma once

#include <zlib.h>

#include "codec/deflate_format.h"

namespace kwz {

// Opens `stream`, zero-filled or ended, for deflate at `level` in `format` (kZlib, kGzip or kRaw);
// a gzip member gets the portable header. Returns zlib's answer; on any other than Z_OK no stream
// is left open.
int OpenDeflate(z_stream& stream, int level, DeflateFormat format) noexcept;

}  // namespace kwz
