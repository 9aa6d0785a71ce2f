/*
 * Runs one reading object over a whole file, in pieces or byte by byte, and records in a GzipRead
 * how the loop ended. Both ways share the opening and closing helpers, and a refused Open returns
 * at once without a Close. What was read before an error stays in the result.
 */
#include "tests/support/gzip_calls.h"

#include <zlib.h>

#include "tests/support/check.h"

namespace kwzsupport {

using refhost::ObjectRef;
using refhost::StringRef;

namespace {

constexpr std::int32_t kPiece = 65536;
// A loop still turning after this many rounds never ends: no file the tests make comes near.
constexpr std::int64_t kRounds = std::int64_t{1} << 24;

std::int32_t LastError(ObjectRef& file) { return file.Get<std::int32_t>("Lasterror"); }

std::string Message(ObjectRef& file) { return file.Get<StringRef>("ErrorMessage").Bytes(); }

bool OpenForReading(refhost::Host& host, ObjectRef& file, const std::string& path) {
  file.Set("Lasterror", 0);
  return file.Call<bool>("Open", host.FolderItem(path), host.String("rb"));
}

void CloseAfterReading(ObjectRef& file) {
  file.Call("Close");
  file.Set("Lasterror", 0);
}

}  // namespace

GzipRead ReadGzipFile(refhost::Host& host, ObjectRef& file, const std::string& path) {
  GzipRead read;
  read.opened = OpenForReading(host, file, path);
  if (!read.opened) return read;
  for (std::int64_t round = 0;; ++round) {
    Require(round < kRounds, "the gzip read loop never ends");
    const StringRef piece = file.Call<StringRef>("Read", kPiece);
    // Taken right after Read, because nil alone is ambiguous: with Z_OK it means the end of the
    // file, with any other code a failure.
    read.ended = LastError(file);
    if (read.ended == Z_OK) {
      if (piece.IsNil()) {
        read.complete = true;
        break;
      }
      read.content += piece.Bytes();
      continue;
    }
    Require(piece.IsNil(), "a Read that fails returns nil");
    // Fetched while the failure still stands, before CloseAfterReading clears Lasterror.
    read.message = Message(file);
    break;
  }
  CloseAfterReading(file);
  return read;
}

GzipRead ReadGzipFileByBytes(refhost::Host& host, ObjectRef& file, const std::string& path) {
  GzipRead read;
  read.opened = OpenForReading(host, file, path);
  if (!read.opened) return read;
  std::int32_t byte = file.Call<std::int32_t>("ReadByte");
  for (std::int64_t round = 0; byte >= 0; ++round) {
    // One round yields one byte here, so the limit grows by the piece size: 2^24 * 65536 = 2^40
    // bytes, as much as the piece loop can read.
    Require(round < kRounds * kPiece, "the ReadByte loop never ends");
    Require(byte <= 255, "ReadByte answers a byte or -1");
    read.content += static_cast<char>(byte);
    byte = file.Call<std::int32_t>("ReadByte");
  }
  read.ended = file.Get<std::int32_t>("ErrorCode");
  read.complete = read.ended == Z_OK;
  if (!read.complete) read.message = Message(file);
  CloseAfterReading(file);
  return read;
}

}  // namespace kwzsupport
