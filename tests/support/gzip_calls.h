// A program's reading loops on GZipFileKWZ: the reference's examples, step for step, each of which
// must end on its own, also when the host builds no string. A broken promise throws CheckFailure.
#pragma once

#include <cstdint>
#include <string>

#include "refhost/reference_host.h"

namespace kwzsupport {

struct GzipRead {
  bool opened = false;
  bool complete = false;   // read to the end of a complete file
  std::string content;     // what was read; the example keeps it only when complete
  std::int32_t ended = 0;  // the loop's end: Lasterror after the last Read, or ErrorCode
  std::string message;     // ErrorMessage where the example shows it; "" for nil
};

// The reference's read loop: `Lasterror` cleared, Open with "rb", Read(65536) with `Lasterror`
// looked at before the piece, then Close and `Lasterror` cleared again.
GzipRead ReadGzipFile(refhost::Host& host, refhost::ObjectRef& file, const std::string& path);

// The reference's ReadByte loop: ReadByte until it answers -1, then ErrorCode, which alone tells
// a complete end (0) from a truncated (-5) or corrupt (-3) one.
GzipRead ReadGzipFileByBytes(refhost::Host& host, refhost::ObjectRef& file,
                             const std::string& path);

}  // namespace kwzsupport
