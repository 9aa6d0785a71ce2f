/*
 * Feeds pieces of compressed data to a decompressor object and writes out what it yields, going on
 * to the next member within the same piece where members are allowed. The constructor starts the
 * first member, Consume takes each piece, and Finish is called when the input is over. code_
 * carries the outcome between the calls. After Consume, EndedBeforeThis has to be asked before
 * RequireNoError, which would otherwise throw for mere trailing data.
 */
#include "tools/commands/stream_calls.h"

#include <utility>

#include "tools/commands/commands.h"

namespace kwzhost {

namespace {

// A member after the first that fails within its first two bytes, before any output, begins no
// member: those bytes are trailing data, as gzip(1) takes them (zeros of padding, text).
bool BeginsNoMember(refhost::ObjectRef& stream, std::int32_t code) {
  return (code == kZDataError || code == kZBufError) &&
         stream.Get<std::int32_t>("TotalOutput") == 0 &&
         stream.Get<std::int32_t>("TotalInput") <= 2;
}

}  // namespace

std::string StreamText(refhost::ObjectRef& stream, std::int32_t code) {
  std::string text = stream.Get<refhost::StringRef>("ErrorMessage").Bytes();
  if (!text.empty()) return text;
  switch (code) {
    case kZNeedDict:
      return "the stream needs a preset dictionary";
    case kZStreamError:
      return "stream error";
    case kZDataError:
      return "invalid compressed data";
    case kZMemError:
      return "out of memory";
    case kZBufError:
      return "no progress possible";
    case kZVersionError:
      return "incompatible zlib version";
    default:
      return "zlib code " + std::to_string(code);
  }
}

std::int32_t ErrorOf(refhost::ObjectRef& stream) { return stream.Get<std::int32_t>("Error"); }

bool Drain(refhost::ObjectRef& stream, OutputStream& out) {
  const refhost::StringRef piece = stream.Call<refhost::StringRef>("GetOutput");
  if (piece.IsNil()) return false;
  const std::string bytes = piece.Bytes();
  out.Write(bytes.data(), bytes.size());
  return true;
}

MemberReader::MemberReader(refhost::Host& host, std::string name, OutputStream& out,
                           std::int32_t format, bool members)
    : host_(host),
      name_(std::move(name)),
      out_(out),
      format_(format),
      members_(members),
      stream_(host.NewObject(kwzcontract::kDecompressor)) {
  Start();
}

// Initializes the same stream object again and forgets the attempt's bookkeeping, which belonged
// to the member before.
void MemberReader::Restart() {
  Start();
  later_ = true;
  attemptStart_ = 0;
  pendingHead_.clear();
  attemptTail_.clear();
}

std::int32_t MemberReader::Consume(std::string_view given) {
  const std::string_view piece = given;
  Give(given);
  while (true) {
    stream_.Call("ProcessZip");
    code_ = ErrorOf(stream_);
    Drain(stream_, out_);
    const std::int32_t left = stream_.Call<std::int32_t>("InputAvail");
    if (code_ == kZStreamEnd && left > 0 && members_) {
      // With a piece of 100 bytes and 30 left, the next member gets the last 30 and attemptStart_
      // becomes 70. It is set after Restart, which resets it to 0.
      given = given.substr(given.size() - static_cast<std::size_t>(left));
      Restart();
      attemptStart_ = piece.size() - given.size();
      Give(given);
      continue;
    }
    if (code_ != kZOk || left == 0) {
      // A member not begun yet keeps what it was given, for the judgement of the end if it
      // turns out to be none.
      if (later_ && stream_.Get<std::int32_t>("TotalOutput") == 0 &&
          stream_.Get<std::int32_t>("TotalInput") <= 2) {
        // The tail joins bytes of earlier pieces to those of this one. If one byte after a member
        // ended the last piece and a 50-byte piece now fails at once, the tail holds 51 bytes.
        // While the code is still kZOk, the bytes are kept for the next piece.
        attemptTail_ = pendingHead_;
        attemptTail_.append(piece.substr(attemptStart_));
        if (code_ == kZOk) pendingHead_ = attemptTail_;
      }
      attemptStart_ = 0;
      return left;
    }
  }
}

// Changing code_ to the end of the stream lets the members already read count as complete. It also
// makes a second call return false, so the caller must keep the first answer.
bool MemberReader::EndedBeforeThis() {
  if (!later_ || !BeginsNoMember(stream_, code_)) return false;
  code_ = kZStreamEnd;
  return true;
}

void MemberReader::RequireNoError() {
  if (code_ != kZOk && code_ != kZStreamEnd) {
    throw Failure(name_ + ": " + StreamText(stream_, code_));
  }
}

bool MemberReader::Finish() {
  while (code_ == kZOk) {
    stream_.Call("ProcessZip");
    code_ = ErrorOf(stream_);
    Drain(stream_, out_);
  }
  // Asked before the test for kZBufError: a stray byte or two after the last member would
  // otherwise be reported as an unexpected end of data.
  const bool trailing = EndedBeforeThis();
  if (code_ == kZBufError) throw Failure(name_ + ": unexpected end of data");
  if (code_ != kZStreamEnd) throw Failure(name_ + ": " + StreamText(stream_, code_));
  stream_.Call("EndZip");
  return trailing;
}

void MemberReader::Start() {
  stream_.Call("InitZipFormat", format_);
  const std::int32_t code = ErrorOf(stream_);
  if (code != kZOk) {
    throw Failure(name_ + ": cannot start decompressing: " + StreamText(stream_, code));
  }
}

void MemberReader::Give(std::string_view given) {
  if (!stream_.Call<bool>("SetInput", host_.String(given))) {
    throw Failure(name_ + ": the decompressor refused a piece of input");
  }
}

}  // namespace kwzhost
