// What the gzip layer does not tell: where the last member of a gzip file ends, what follows it,
// and the data a damaged member gave before the damage. The layer reads concatenated members as
// one stream, stops silently at bytes that do not start another member, and drops the output of
// the read that met an error; gzip(1) reports the first and keeps the second.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "refhost/reference_host.h"

namespace kwzhost {

// Follows gzip members through ZLibDecompressKWZ as the gzip layer reads them: a member starts
// with the magic number, anything else after a member ends the data. Each member's deflate data
// is inflated behind a zlib header of our own; zlib then stops at the member's CRC, which it takes
// for its own check value, so the member's end is known to the byte.
class MemberScanner {
 public:
  explicit MemberScanner(refhost::Host& host);
  MemberScanner(const MemberScanner&) = delete;
  MemberScanner& operator=(const MemberScanner&) = delete;

  // The input, in order, in pieces of any size. Does nothing once the data proved damaged.
  void Feed(std::string_view bytes);
  // The input has ended: a member left incomplete, or input too short for the magic number, is
  // damage ("unexpected end of file").
  void Finish();

  // Whether the first two bytes were seen, or the input ended before them (which is damage).
  bool decided() const { return state_ != State::kStart; }
  // The input does not start with the magic number; nothing is decoded then.
  bool notGzip() const { return state_ == State::kNotGzip; }
  // gzip(1)'s text for the damage; none while the data is sound.
  const std::optional<std::string>& damage() const { return damage_; }
  // The damage as gzip(1) reports it of the input `name`: "name: text", or "name text" for the
  // header faults gzip words about the file itself ("is encrypted -- not supported").
  std::string DamageOf(const std::string& name) const;

  // What the headers and trailers said, for gzip(1)'s -l, -v and -N: the complete members so
  // far, the last one's output and CRC, the first one's header length (its optional fields
  // included) and name, and the last time stamp that is not zero.
  std::uint64_t members() const { return members_; }
  std::uint64_t lastMemberOutput() const { return lastOutput_; }
  std::uint32_t lastMemberCrc() const { return lastCrc_; }
  std::uint64_t firstHeaderBytes() const { return firstHeaderBytes_; }
  bool firstHeaderRead() const { return firstHeaderRead_; }
  const std::optional<std::string>& firstName() const { return firstName_; }
  std::uint32_t lastTime() const { return lastTime_; }

  // Decoded bytes so far, every member counted.
  std::uint64_t output() const { return output_; }
  // Decoded bytes from `position` on are kept for TakeOutput; those before it are dropped.
  void KeepOutputFrom(std::uint64_t position);
  std::string TakeOutput();

  // After the last complete member: how many bytes, whether all are zero (gzip(1) takes those
  // for padding), and the bytes themselves once KeepTrailing was asked for.
  std::uint64_t trailingBytes() const { return trailingBytes_; }
  bool trailingZeros() const { return trailingZeros_; }
  // The trailing bytes are one byte that is not zero: gzip(1) reads the next magic number whole,
  // and meets the end of the input inside it.
  bool trailingLoneByte() const { return trailingBytes_ == 1 && firstTrailing_ != 0; }
  std::uint8_t firstTrailing() const { return firstTrailing_; }
  void KeepTrailing() { keepTrailing_ = true; }
  bool inTrailing() const { return state_ == State::kTrailing; }
  std::string TakeTrailing();

 private:
  enum class State : std::uint8_t {
    kStart,     // before the magic number
    kHeader,    // in a member's header
    kBody,      // in its deflate data
    kSize,      // in the length that ends its trailer
    kBetween,   // after a member: another one, or the end of the data
    kTrailing,  // after the last member
    kNotGzip,
    kDamaged,
  };
  enum class HeaderPart : std::uint8_t { kFixed, kExtraLength, kExtra, kName, kComment, kCheck };

  std::size_t FeedHeader(std::string_view bytes);
  std::size_t FeedHeaderFields(std::string_view bytes);
  std::uint32_t Crc(std::uint32_t crc, std::string_view bytes);
  std::size_t FeedBody(std::string_view bytes);
  std::size_t FeedSize(std::string_view bytes);
  std::size_t FeedBetween(std::string_view bytes);
  void FeedTrailing(std::string_view bytes);
  void StartMember();
  void AdvanceHeader();
  void StartBody();
  // Moves the decoder's waiting output on; returns its size.
  std::size_t DrainDecoder();
  void Fail(std::string text, bool aboutTheFile = false);

  refhost::Host& host_;
  std::optional<refhost::ObjectRef> decoder_;
  State state_ = State::kStart;
  std::optional<std::string> damage_;
  bool damageAboutTheFile_ = false;  // worded "name text" rather than "name: text"

  std::string look_;  // the first bytes after a member or at the start, up to two
  HeaderPart headerPart_ = HeaderPart::kFixed;
  std::uint8_t header_[10] = {};
  std::size_t headerHave_ = 0;
  std::size_t extraLeft_ = 0;
  std::uint32_t headerCrc_ = 0;    // of the header so far, for its optional check
  std::uint16_t headerCheck_ = 0;  // the check it carries

  // The last four bytes given to the decoder: when it stops, they are the member's CRC.
  std::uint8_t lastFour_[4] = {};
  std::uint32_t memberCrc_ = 0;
  std::uint32_t storedCrc_ = 0;
  std::uint64_t memberOutput_ = 0;
  std::uint8_t size_[4] = {};
  std::size_t sizeHave_ = 0;

  std::uint64_t output_ = 0;
  std::uint64_t keepFrom_ = UINT64_MAX;
  std::string kept_;

  std::uint64_t members_ = 0;
  std::uint64_t lastOutput_ = 0;
  std::uint32_t lastCrc_ = 0;
  std::uint64_t headerBytes_ = 0;  // of the member's header so far
  std::uint64_t firstHeaderBytes_ = 0;
  bool firstHeaderRead_ = false;
  std::optional<std::string> firstName_;
  std::uint32_t lastTime_ = 0;

  std::uint64_t trailingBytes_ = 0;
  bool trailingZeros_ = true;
  std::uint8_t firstTrailing_ = 0;
  bool keepTrailing_ = false;
  std::string trailing_;
};

}  // namespace kwzhost
