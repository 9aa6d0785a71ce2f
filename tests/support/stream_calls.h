// A program's calling orders on the streaming classes, checked at every step as strictly as the
// contract allows. A broken promise throws CheckFailure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/reference_host.h"

namespace kwzsupport {

std::int32_t Error(refhost::ObjectRef& object);

// The bytes GetOutput hands over, "" for nil: nil exactly when OutputSize was 0, else all of the
// OutputSize bytes, tagged binary and within the output buffer, leaving nothing waiting.
std::string Take(refhost::ObjectRef& object);

// The compressor's documented end: ProcessZip until the waiting input is consumed, then EndZip,
// and GetOutput and EndZip again while it answers -5 for a full buffer; the output on the way.
std::string Finish(refhost::ObjectRef& object);

// The compressor's calling order over `input` in pieces of `piece` bytes; the joined output.
std::string Deflate(refhost::Host& host, refhost::ObjectRef& object, const std::string& input,
                    std::size_t piece, std::int32_t level = 6);

// The decompressor's calling order over `stream` in pieces of `piece` bytes; the joined output.
// `Error` after the last ProcessZip lands in `*last`: 1 for a complete stream.
std::string Inflate(refhost::Host& host, refhost::ObjectRef& object, const std::string& stream,
                    std::size_t piece, std::int32_t* last = nullptr);

}  // namespace kwzsupport
