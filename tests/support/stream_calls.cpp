/*
 * Drives a streaming object by method name and throws as soon as an answer breaks the expected
 * order. Input goes in through SetInput, ProcessZip works on it, and Take empties the output
 * buffer after each round so that the next has room. Deflate ends through Finish, which repeats
 * EndZip while the buffer is full; Inflate runs ProcessZip until Error leaves Z_OK and then calls
 * EndZip. The stream's state lives in the object, so both start with InitZip.
 */
#include "tests/support/stream_calls.h"

#include <zlib.h>

#include "host_api/host_abi.h"
#include "tests/support/check.h"
#include "tests/support/contract.h"

namespace kwzsupport {

using refhost::ObjectRef;
using refhost::StringRef;

namespace {

// A stream that keeps answering -5 or 0 without progress would loop for ever; far fewer rounds
// than this empty any stream the tests make.
constexpr int kRounds = 100000;

void RequireError(ObjectRef& object, std::int32_t expected, const char* after) {
  const std::int32_t error = Error(object);
  Require(error == expected, std::string("Error ") + std::to_string(error) + " after " + after +
                                 ", expected " + std::to_string(expected));
}

// ProcessZip and GetOutput while input waits and zlib goes on.
std::string ProcessWaitingInput(ObjectRef& object, bool requireSuccess) {
  std::string out;
  // Error is tested too because a decompressor at its stream's end may leave trailing bytes
  // unread, and InputAvail would then stay above 0.
  while (object.Call<std::int32_t>("InputAvail") > 0 && Error(object) == Z_OK) {
    object.Call("ProcessZip");
    if (requireSuccess) RequireError(object, Z_OK, "ProcessZip");
    out += Take(object);
  }
  return out;
}

}  // namespace

std::int32_t Error(ObjectRef& object) { return object.Get<std::int32_t>("Error"); }

std::string Take(ObjectRef& object) {
  // Read first, since GetOutput brings OutputSize down to 0.
  const std::int32_t waiting = object.Call<std::int32_t>("OutputSize");
  const StringRef out = object.Call<StringRef>("GetOutput");
  Require(out.IsNil() == (waiting == 0), "GetOutput is nil exactly when nothing waits");
  if (out.IsNil()) return {};
  Require(out.Encoding() == kwz::kEncodingBinary, "GetOutput's bytes are tagged binary");
  Require(out.Bytes().size() == static_cast<std::size_t>(waiting),
          "GetOutput hands over all OutputSize bytes");
  Require(out.Bytes().size() <= kOutputCapacity, "GetOutput fits the output buffer");
  Require(object.Call<std::int32_t>("OutputSize") == 0, "GetOutput leaves nothing waiting");
  return out.Bytes();
}

std::string Finish(ObjectRef& object) {
  std::string out = ProcessWaitingInput(object, true);
  out += Take(object);
  object.Call("EndZip");
  // Z_BUF_ERROR means a full buffer here, not a failure, so Take makes room before each new
  // EndZip. If the rounds run out, Error is still -5 and the check below throws.
  for (int round = 0; Error(object) == Z_BUF_ERROR && round < kRounds; ++round) {
    out += Take(object);
    object.Call("EndZip");
  }
  RequireError(object, Z_OK, "the last EndZip");
  // The EndZip that succeeds may itself have left output behind.
  return out + Take(object);
}

std::string Deflate(refhost::Host& host, ObjectRef& object, const std::string& input,
                    std::size_t piece, std::int32_t level) {
  object.Call("InitZip", level);
  RequireError(object, Z_OK, "InitZip");
  std::string out;
  // `piece` must be above 0 or `at` would never advance. Ten bytes in pieces of 4 go in as 4, 4
  // and 2; empty input skips the loop and Finish alone makes the stream.
  for (std::size_t at = 0; at < input.size(); at += piece) {
    Require(object.Call<bool>("SetInput", host.String(input.substr(at, piece))),
            "SetInput takes a piece");
    out += ProcessWaitingInput(object, true);
  }
  return out + Finish(object);
}

std::string Inflate(refhost::Host& host, ObjectRef& object, const std::string& stream,
                    std::size_t piece, std::int32_t* last) {
  object.Call("InitZip");
  RequireError(object, Z_OK, "InitZip");
  std::string out;
  for (std::size_t at = 0; at < stream.size() && Error(object) == Z_OK; at += piece) {
    Require(object.Call<bool>("SetInput", host.String(stream.substr(at, piece))),
            "SetInput takes a piece");
    out += ProcessWaitingInput(object, false);
  }
  // Output that found no room comes out here; a cut-short stream ends in -5.
  for (int round = 0; Error(object) == Z_OK && round < kRounds; ++round) {
    object.Call("ProcessZip");
    out += Take(object);
  }
  // Taken before EndZip, which sets Error anew.
  if (last != nullptr) *last = Error(object);
  object.Call("EndZip");
  RequireError(object, Z_OK, "EndZip");
  return out;
}

}  // namespace kwzsupport
