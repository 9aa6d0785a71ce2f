// What kwzhost's zlib command asks of the streaming classes beyond one call: the text of a
// failure, the output buffer emptied, and a decompressor that reads one member after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "contract/contract.h"
#include "refhost/reference_host.h"
#include "tools/system/files.h"

namespace kwzhost {

// zlib's text for the stream's last failure, or a description of the code when zlib left none.
std::string StreamText(refhost::ObjectRef& stream, std::int32_t code);
std::int32_t ErrorOf(refhost::ObjectRef& stream);
// Moves the waiting output to `out`; false when none was waiting.
bool Drain(refhost::ObjectRef& stream, OutputStream& out);

// The decompressor over one member after another: where a member ends with input behind it, the
// next member starts on the rest. Failures throw Failure, named after the input.
class MemberReader {
 public:
  // `members`: whether a member's end with input behind it starts the next (gzip and automatic
  // formats, as gzip(1) reads a file) rather than ending the stream.
  MemberReader(refhost::Host& host, std::string name, OutputStream& out, std::int32_t format,
               bool members);

  std::int32_t code() const { return code_; }
  bool members() const { return members_; }

  // The next member, after the end of the one before.
  void Restart();
  // Decompresses `given` as far as the stream goes: all of it, or up to the end of the last member
  // or an error. Returns the input left.
  std::int32_t Consume(std::string_view given);
  // A member after the first that fails at once is trailing data: the stream ended before it.
  bool EndedBeforeThis();
  // Once EndedBeforeThis said so: the bytes from where the last member ended to the end of the
  // piece given last (with those of earlier pieces the member that never began had taken).
  const std::string& trailingStart() const { return attemptTail_; }
  // Throws the stream's error, if it has one.
  void RequireNoError();
  // Output that found no room comes out now; without more input the stream must end here. Returns
  // true when what was left over is trailing data.
  bool Finish();

 private:
  void Start();
  void Give(std::string_view given);

  refhost::Host& host_;
  std::string name_;
  OutputStream& out_;
  std::int32_t format_;
  bool members_;
  refhost::ObjectRef stream_;
  bool later_ = false;  // reading a member after the first
  // Where, in the piece given last, the member now read began (0: before it), and what it has
  // been given while it may still turn out to be no member at all.
  std::size_t attemptStart_ = 0;
  std::string pendingHead_;
  std::string attemptTail_;
  std::int32_t code_ = kwzcontract::kZOk;
};

}  // namespace kwzhost
