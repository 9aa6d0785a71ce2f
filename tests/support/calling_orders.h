// A program's calling orders on the streaming classes, checked at every step as strictly as the
// contract allows. A broken promise throws CheckFailure.
//
// CompressFile and DecompressFile are the reference's examples of the same names, step for step:
// every loop of theirs that a program copies is run here, and each must end on its own, also when
// the host builds no string. A loop that is still turning after far more rounds than any stream
// needs is reported as one that never ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "refhost/reference_host.h"

namespace kwzsupport {

std::int32_t Error(refhost::ObjectRef& object);
// Input bytes not yet consumed; output bytes waiting for GetOutput.
std::int32_t InputAvail(refhost::ObjectRef& object);
std::int32_t OutputSize(refhost::ObjectRef& object);
// ErrorMessage's text, "<nil>" for nil. A text is always tagged MacRoman.
std::string ErrorMessage(refhost::ObjectRef& object);

// The loop a program runs over each piece it has given with SetInput: ProcessZip, then `drain`
// to fetch what it produced, while input waits and Error stays 0. Returns Error after it.
template <typename Drain>
std::int32_t ProcessWaitingInput(refhost::ObjectRef& object, Drain&& drain) {
  do {
    object.Call("ProcessZip");
    drain();
  } while (InputAvail(object) > 0 && Error(object) == 0);
  return Error(object);
}

// The bytes GetOutput hands over, "" for nil: nil exactly when OutputSize was 0, else all of the
// OutputSize bytes, tagged binary and within the output buffer, leaving nothing waiting.
std::string Take(refhost::ObjectRef& object);

// The reference's CompressFile over `input` in pieces of `piece` bytes at `level`: true where it
// returns True, with the whole stream joined in `*out`; false where it returns False, with the
// output delivered until then.
bool CompressFile(refhost::Host& host, refhost::ObjectRef& object, const std::string& input,
                  std::size_t piece, std::int32_t level, std::string* out);

// The reference's DecompressFile over `stream` in pieces of `piece` bytes: the output delivered in
// `*out`, and `Error` after its loops as the result (1 for a complete stream; -5 truncated, -3
// corrupt, -4 a string the host could not build), after which it ends the stream with EndZip.
std::int32_t DecompressFile(refhost::Host& host, refhost::ObjectRef& object,
                            const std::string& stream, std::size_t piece, std::string* out);

// The compressor's documented end, the last part of CompressFile: ProcessZip until the waiting
// input is consumed, then EndZip, and GetOutput and EndZip again while it answers -5 for a full
// buffer; the output on the way. Every step must succeed.
std::string Finish(refhost::ObjectRef& object);

// CompressFile, every step of which must succeed; the joined output.
std::string Deflate(refhost::Host& host, refhost::ObjectRef& object, const std::string& input,
                    std::size_t piece, std::int32_t level = 6);

// DecompressFile; the joined output. `Error` after the last ProcessZip lands in `*last`: 1 for a
// complete stream. The EndZip that follows must succeed.
std::string Inflate(refhost::Host& host, refhost::ObjectRef& object, const std::string& stream,
                    std::size_t piece, std::int32_t* last = nullptr);

}  // namespace kwzsupport
