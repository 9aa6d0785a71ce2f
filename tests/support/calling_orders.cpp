/*
 * Drives a streaming object through whole compress and decompress runs by way of the reference
 * host, and throws CheckFailure at the first answer that differs from the contract. Each piece
 * goes in through SetInput, ProcessZip works on it, and WriteOutput appends what GetOutput
 * delivers to the caller's string. The object's Error steers the loops, so it is read again after
 * each step that may change it. Deflate, Inflate and Finish wrap these runs and turn failed steps
 * into exceptions.
 */
#include "tests/support/calling_orders.h"

#include <zlib.h>

#include "host_api/host_abi.h"
#include "tests/support/check.h"
#include "tests/support/contract_for_tests.h"

namespace kwzsupport {

using refhost::ObjectRef;
using refhost::StringRef;

namespace {

// Far fewer rounds than this empty any stream the tests make; a loop still turning after them
// never ends.
constexpr int kRounds = 100000;

void RequireError(ObjectRef& object, std::int32_t expected, const char* after) {
  const std::int32_t error = Error(object);
  Require(error == expected, std::string("Error ") + std::to_string(error) + " after " + after +
                                 ", expected " + std::to_string(expected));
}

// `Call z.SetInput(piece)`: the example drops the answer, which must be true for such a piece.
void SetInput(refhost::Host& host, ObjectRef& object, const std::string& piece) {
  // Checked in both directions: an empty or oversized piece must be refused, just as a fitting one
  // must be taken.
  Require(object.Call<bool>("SetInput", host.String(piece)) ==
              (!piece.empty() && piece.size() <= kInputCapacity),
          "SetInput takes a piece of 1 to 65536 bytes, and only such a piece");
}

// The counter belongs to the caller's loop and is raised here, so round 100000 still passes and
// the next one throws.
void RequireRound(int& round, const char* loop) {
  Require(++round <= kRounds, std::string(loop) + " never ends");
}

// `out.Write z.GetOutput`: the bytes are appended. A nil result with output waiting is allowed
// only as the host's failure, which keeps the output waiting and says -4.
void WriteOutput(ObjectRef& object, std::string* out) {
  // Both values are read before GetOutput, since that call may change them and the checks below
  // compare against the earlier state.
  const std::int32_t waiting = OutputSize(object);
  const std::int32_t before = Error(object);
  const StringRef got = object.Call<StringRef>("GetOutput");
  if (got.IsNil() && waiting > 0) {
    RequireError(object, Z_MEM_ERROR, "a GetOutput the host gave no string for");
    Require(OutputSize(object) == waiting, "output the host took no string of stays waiting");
    // Nothing is appended and Error stays at -4, which the callers' own loops then see and stop
    // on.
    return;
  }
  Require(Error(object) == before, "a GetOutput that delivers leaves Error alone");
  if (got.IsNil()) return;
  Require(got.Encoding() == kwz::kEncodingBinary, "GetOutput's bytes are tagged binary");
  Require(got.Bytes().size() == static_cast<std::size_t>(waiting),
          "GetOutput hands over all OutputSize bytes");
  Require(got.Bytes().size() <= kOutputCapacity, "GetOutput fits the output buffer");
  Require(OutputSize(object) == 0, "GetOutput leaves nothing waiting");
  *out += got.Bytes();
}

// From "out.Write z.GetOutput  ' empty the buffer before finishing" to the end of CompressFile.
bool FinishCompressing(ObjectRef& object, std::string* out) {
  WriteOutput(object, out);
  if (Error(object) != Z_OK) return false;
  object.Call("EndZip");
  // EndZip answers Z_BUF_ERROR while the stream's end does not fit the buffer, so each round
  // empties it and asks again.
  for (int round = 0; Error(object) == Z_BUF_ERROR;) {
    RequireRound(round, "the compressor's finishing loop");
    WriteOutput(object, out);
    // A delivery leaves the -5 in place, so only -4 means that the output could not be fetched.
    if (Error(object) == Z_MEM_ERROR) return false;
    object.Call("EndZip");
  }
  if (Error(object) != Z_OK) return false;
  // The EndZip that succeeded may have left its last bytes waiting; fetching them can fail too,
  // hence the second look at Error.
  WriteOutput(object, out);
  return Error(object) == Z_OK;
}

// The inner loop of CompressFile: ProcessZip and GetOutput while input waits.
bool CompressWaitingInput(ObjectRef& object, std::string* out) {
  for (int round = 0; InputAvail(object) > 0;) {
    RequireRound(round, "the compressor's input loop");
    object.Call("ProcessZip");
    if (Error(object) != Z_OK) return false;
    WriteOutput(object, out);
    if (Error(object) != Z_OK) return false;
  }
  return true;
}

}  // namespace

std::int32_t Error(ObjectRef& object) { return object.Get<std::int32_t>("Error"); }
std::int32_t InputAvail(ObjectRef& object) { return object.Call<std::int32_t>("InputAvail"); }
std::int32_t OutputSize(ObjectRef& object) { return object.Call<std::int32_t>("OutputSize"); }

std::string ErrorMessage(ObjectRef& object) {
  const StringRef text = object.Get<StringRef>("ErrorMessage");
  if (text.IsNil()) return "<nil>";
  Require(text.Encoding() == kwz::kEncodingMacRoman, "ErrorMessage's text is tagged MacRoman");
  return text.Bytes();
}

// Stricter than WriteOutput: nil while output waits throws here, so this does not suit a host that
// is made to fail at building strings.
std::string Take(ObjectRef& object) {
  const std::int32_t waiting = OutputSize(object);
  const StringRef out = object.Call<StringRef>("GetOutput");
  Require(out.IsNil() == (waiting == 0), "GetOutput is nil exactly when nothing waits");
  if (out.IsNil()) return {};
  Require(out.Encoding() == kwz::kEncodingBinary, "GetOutput's bytes are tagged binary");
  Require(out.Bytes().size() == static_cast<std::size_t>(waiting),
          "GetOutput hands over all OutputSize bytes");
  Require(out.Bytes().size() <= kOutputCapacity, "GetOutput fits the output buffer");
  Require(OutputSize(object) == 0, "GetOutput leaves nothing waiting");
  return out.Bytes();
}

bool CompressFile(refhost::Host& host, ObjectRef& object, const std::string& input,
                  std::size_t piece, std::int32_t level, std::string* out) {
  object.Call("InitZip", level);
  if (Error(object) != Z_OK) return false;
  // `piece` must be at least 1, or the position never advances, and at most kInputCapacity, or
  // SetInput refuses it. For example, 150000 bytes in pieces of 65536 go in as 65536, 65536 and
  // 18928. Empty input skips the loop and is finished directly.
  for (std::size_t at = 0; at < input.size(); at += piece) {
    SetInput(host, object, input.substr(at, piece));
    if (!CompressWaitingInput(object, out)) return false;
  }
  return FinishCompressing(object, out);
}

std::int32_t DecompressFile(refhost::Host& host, ObjectRef& object, const std::string& stream,
                            std::size_t piece, std::string* out) {
  object.Call("InitZip");
  // Any Error other than Z_OK ends the feeding, including Z_STREAM_END, so pieces after the
  // stream's end are not given.
  for (std::size_t at = 0; at < stream.size() && Error(object) == Z_OK; at += piece) {
    SetInput(host, object, stream.substr(at, piece));
    int round = 0;
    ProcessWaitingInput(object, [&] {
      RequireRound(round, "the decompressor's input loop");
      WriteOutput(object, out);
    });
  }
  // Output that found no room comes out here; a cut-short stream ends in -5.
  for (int round = 0; Error(object) == Z_OK;) {
    RequireRound(round, "the decompressor's draining loop");
    object.Call("ProcessZip");
    WriteOutput(object, out);
  }
  // Saved before EndZip, which sets Error to its own result.
  const std::int32_t last = Error(object);
  object.Call("EndZip");
  return last;
}

std::string Finish(ObjectRef& object) {
  std::string out;
  Require(CompressWaitingInput(object, &out), "the compressor consumes the waiting input");
  Require(FinishCompressing(object, &out), "the compressor ends the stream");
  return out;
}

std::string Deflate(refhost::Host& host, ObjectRef& object, const std::string& input,
                    std::size_t piece, std::int32_t level) {
  std::string out;
  Require(CompressFile(host, object, input, piece, level, &out),
          "every step of the compressor's calling order succeeds");
  return out;
}

std::string Inflate(refhost::Host& host, ObjectRef& object, const std::string& stream,
                    std::size_t piece, std::int32_t* last) {
  std::string out;
  const std::int32_t error = DecompressFile(host, object, stream, piece, &out);
  // The stream's result is handed over without being judged, so a caller can test damaged streams
  // and still get the output delivered until then.
  if (last != nullptr) *last = error;
  RequireError(object, Z_OK, "EndZip");
  return out;
}

}  // namespace kwzsupport
