/*
 * Walks a run of gzip members as a state machine fed with pieces of any size. Feed hands the rest
 * of a piece to the handler of the current state, drops what that handler consumed and repeats, so
 * one piece can cross several members. Inflated bytes are counted in output_ but held in kept_
 * only from the mark keepFrom_ on; bytes after the last member are counted and, on request, held
 * in trailing_. Finish has to follow the last Feed, since only it can tell a cut member from one
 * still arriving.
 */
#include "tools/gzip/gzip_members.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "contract/contract.h"
#include "tools/gzip/byte_order.h"

namespace kwzhost {

namespace {

using kwzcontract::kZBufError;
using kwzcontract::kZDataError;
using kwzcontract::kZOk;
using kwzcontract::kZStreamEnd;

// A zlib header that announces deflate data with a 32 KiB window and no dictionary: what every
// gzip member's data is.
constexpr char kZlibHeader[] = {0x78, 0x01};
// What zlib says when a member's CRC does not pass for the check value it expects at that place.
constexpr std::string_view kCheckMismatch = "incorrect data check";

// 0xE0 takes in 0x20 as well, so the encrypted flag has to be tested before the reserved ones to
// get its own message. 0x01 is in none of the masks: a header that sets it passes.
constexpr std::uint8_t kFlagCheck = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10,
                       kFlagEncrypted = 0x20, kFlagsReserved = 0xE0;

}  // namespace

MemberScanner::MemberScanner(refhost::Host& host) : host_(host) {}

// gzip(1) reads no longer name than this from a header; a longer one names nothing.
constexpr std::size_t kLongestName = 1024;

void MemberScanner::Fail(std::string text, bool aboutTheFile) {
  damage_ = std::move(text);
  damageAboutTheFile_ = aboutTheFile;
  state_ = State::kDamaged;
  decoder_.reset();
}

std::string MemberScanner::DamageOf(const std::string& name) const {
  if (!damage_) return name;
  return name + (damageAboutTheFile_ ? " " : ": ") + *damage_;
}

// The mark may move either way, but lowering it brings back nothing already dropped. Its initial
// value, UINT64_MAX, keeps nothing.
void MemberScanner::KeepOutputFrom(std::uint64_t position) {
  keepFrom_ = position;
  // Whatever is kept lies just below output_: drop the part before the new mark.
  const std::uint64_t start = output_ - kept_.size();
  // With output_ at 1000 and 300 bytes kept, start is 700: a position of 800 drops 100 of them,
  // one of 2000 empties kept_.
  if (position > start) {
    kept_.erase(0,
                static_cast<std::size_t>(std::min<std::uint64_t>(position - start, kept_.size())));
  }
}

std::string MemberScanner::TakeOutput() {
  std::string out;
  out.swap(kept_);
  return out;
}

std::string MemberScanner::TakeTrailing() {
  std::string out;
  out.swap(trailing_);
  return out;
}

void MemberScanner::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t used = 0;
    switch (state_) {
      case State::kStart:
      case State::kBetween:
        used = FeedBetween(bytes);
        break;
      case State::kHeader:
        used = FeedHeader(bytes);
        break;
      case State::kBody:
        used = FeedBody(bytes);
        break;
      case State::kSize:
        used = FeedSize(bytes);
        break;
      case State::kTrailing:
        // Takes the whole piece, and no transition leaves kTrailing: a magic number further on
        // does not start a member again.
        FeedTrailing(bytes);
        return;
      case State::kNotGzip:
      case State::kDamaged:
        return;
    }
    bytes.remove_prefix(used);
  }
}

void MemberScanner::Finish() {
  switch (state_) {
    case State::kBetween:
      // One byte after a member: it is trailing data, be it the start of a member or not.
      if (!look_.empty()) {
        // Only a lone 0x1F can wait here, as FeedBetween clears look_ in every other case.
        const std::string rest = look_;
        look_.clear();
        state_ = State::kTrailing;
        FeedTrailing(rest);
      }
      break;
    case State::kStart:
    case State::kBody:
    case State::kHeader:
    case State::kSize:
      Fail("unexpected end of file");
      break;
    case State::kTrailing:
    case State::kNotGzip:
    case State::kDamaged:
      break;
  }
}

// Gathers two bytes, from one piece or two. A single 0x1F decides nothing yet and stays in look_
// until the next piece or Finish.
std::size_t MemberScanner::FeedBetween(std::string_view bytes) {
  const std::size_t used = std::min(bytes.size(), 2 - look_.size());
  look_.append(bytes.substr(0, used));
  const bool magic = static_cast<std::uint8_t>(look_[0]) == 0x1F &&
                     (look_.size() < 2 || static_cast<std::uint8_t>(look_[1]) == 0x8B);
  if (!magic) {
    const std::string rest = look_;
    look_.clear();
    if (state_ == State::kStart) {
      state_ = State::kNotGzip;
      return bytes.size();
    }
    state_ = State::kTrailing;
    // Replayed from look_, since its first byte may have come with an earlier piece; Feed passes
    // on what is left of this one.
    FeedTrailing(rest);
    return used;
  }
  if (look_.size() == 2) {
    look_.clear();
    StartMember();
  }
  return used;
}

// The magic number went into look_, so it is entered here into header_, the header's length and
// its CRC.
void MemberScanner::StartMember() {
  state_ = State::kHeader;
  headerPart_ = HeaderPart::kFixed;
  header_[0] = 0x1F;
  header_[1] = 0x8B;
  headerHave_ = 2;
  headerBytes_ = 2;
  extraLeft_ = 0;
  headerCheck_ = 0;
  // Made at the first member and kept for later ones. It has to exist before the next line, as Crc
  // computes through it.
  if (!decoder_) decoder_.emplace(host_.NewObject(kwzcontract::kDecompressor));
  headerCrc_ = Crc(0, std::string_view(reinterpret_cast<const char*>(header_), 2));
}

// Moves on to the next part of the header the flags announce; starts the body after the last.
void MemberScanner::AdvanceHeader() {
  // Each case is the part just finished. With flags 0x08 the first call runs from kFixed to kName
  // and returns; after the name's zero byte the next one runs through kComment and kCheck into
  // StartBody.
  const std::uint8_t flags = header_[3];
  while (true) {
    switch (headerPart_) {
      case HeaderPart::kFixed:
        headerPart_ = HeaderPart::kExtraLength;
        headerHave_ = 0;
        if ((flags & kFlagExtra) != 0) return;
        break;
      case HeaderPart::kExtraLength:
        headerPart_ = HeaderPart::kExtra;
        // extraLeft_ is 0 for an empty field and also when the flag was not set; both go straight
        // on to the name.
        if (extraLeft_ > 0) return;
        break;
      case HeaderPart::kExtra:
        headerPart_ = HeaderPart::kName;
        if ((flags & kFlagName) != 0) return;
        break;
      case HeaderPart::kName:
        headerPart_ = HeaderPart::kComment;
        if ((flags & kFlagComment) != 0) return;
        break;
      case HeaderPart::kComment:
        headerPart_ = HeaderPart::kCheck;
        headerHave_ = 0;
        if ((flags & kFlagCheck) != 0) return;
        break;
      case HeaderPart::kCheck:
        StartBody();
        return;
    }
  }
}

// Everything before the header's own check is covered by it; zlib's gzip layer refuses a
// member whose check does not match before it gives any of its data, and so does the scan.
std::size_t MemberScanner::FeedHeader(std::string_view bytes) {
  const std::size_t used = FeedHeaderFields(bytes);
  if (used > 0) headerCrc_ = Crc(headerCrc_, bytes.substr(0, used));
  if (state_ != State::kHeader || headerPart_ != HeaderPart::kCheck) return used;
  // The check may be split over pieces, so headerHave_ counts its bytes. They add to the header's
  // length but not to its CRC.
  const std::size_t checkBytes = std::min(bytes.size() - used, std::size_t{2} - headerHave_);
  headerBytes_ += checkBytes;
  for (std::size_t i = 0; i < checkBytes; ++i) {
    headerCheck_ |= static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[used + i])
                                               << (8 * headerHave_++));
  }
  if (headerHave_ == 2) {
    // The check is the low half of the CRC-32: 0xCBF43926 calls for 0x3926, stored as 26 39.
    if (headerCheck_ != (headerCrc_ & 0xFFFFU)) {
      char text[80];
      std::snprintf(text, sizeof text, "header checksum 0x%04x != computed checksum 0x%04x",
                    static_cast<unsigned>(headerCheck_),
                    static_cast<unsigned>(headerCrc_ & 0xFFFFU));
      Fail(text);
      return bytes.size();
    }
    AdvanceHeader();
  }
  return used + checkBytes;
}

std::size_t MemberScanner::FeedHeaderFields(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && state_ == State::kHeader && headerPart_ != HeaderPart::kCheck) {
    const auto byte = static_cast<std::uint8_t>(bytes[at++]);
    ++headerBytes_;
    switch (headerPart_) {
      case HeaderPart::kFixed:
        header_[headerHave_++] = byte;
        if (headerHave_ < sizeof header_) break;
        // zlib refuses these; so does the gzip layer, before this scan is asked anything.
        if (header_[2] != 8) {
          Fail("unknown method " + std::to_string(header_[2]) + " -- not supported");
        } else if ((header_[3] & kFlagEncrypted) != 0) {
          Fail("is encrypted -- not supported", true);
        } else if ((header_[3] & kFlagsReserved) != 0) {
          char text[48];
          std::snprintf(text, sizeof text, "has flags 0x%x -- not supported",
                        static_cast<unsigned>(header_[3]));
          Fail(text, true);
        } else {
          const std::uint32_t time = LittleEndian(header_ + 4);
          // Zero means that no time is given, so it does not replace the stamp of an earlier
          // member.
          if (time != 0) lastTime_ = time;
          // Set but still empty: this tells a header with an empty name from one without, and lets
          // the kName case collect bytes.
          if (members_ == 0 && (header_[3] & kFlagName) != 0) firstName_.emplace();
          AdvanceHeader();
        }
        break;
      case HeaderPart::kExtraLength:
        // Low byte first: 04 and then 01 give 0x0104, 260 bytes.
        extraLeft_ |= std::size_t{byte} << (8 * headerHave_);
        if (++headerHave_ == 2) AdvanceHeader();
        break;
      case HeaderPart::kExtra: {
        // The byte just read is part of the field; the rest of it is skipped at once.
        const std::size_t skip = std::min(extraLeft_ - 1, bytes.size() - at);
        at += skip;
        headerBytes_ += skip;
        // With 260 left and 100 bytes after this one, 100 are skipped and 159 remain.
        // AdvanceHeader never stops at an empty field, so extraLeft_ is at least 1 on entry and
        // the subtraction above cannot wrap.
        extraLeft_ -= skip + 1;
        if (extraLeft_ == 0) AdvanceHeader();
        break;
      }
      case HeaderPart::kName:
        if (byte == 0) {
          AdvanceHeader();
        } else if (members_ == 0 && firstName_) {
          if (firstName_->size() < kLongestName) {
            firstName_->push_back(static_cast<char>(byte));
          } else {
            // 1024 bytes still fit; one more drops the name, and with firstName_ unset the rest is
            // passed over up to the zero.
            firstName_.reset();
          }
        }
        break;
      case HeaderPart::kComment:
        if (byte == 0) AdvanceHeader();
        break;
      case HeaderPart::kCheck:
        break;
    }
  }
  return at;
}

std::uint32_t MemberScanner::Crc(std::uint32_t crc, std::string_view bytes) {
  return decoder_->Call<std::uint32_t>("CRC32", crc, host_.String(bytes));
}

void MemberScanner::StartBody() {
  state_ = State::kBody;
  if (members_ == 0) {
    firstHeaderBytes_ = headerBytes_;
    firstHeaderRead_ = true;
  }
  headerHave_ = 0;
  extraLeft_ = 0;
  memberCrc_ = 0;
  memberOutput_ = 0;
  std::memset(lastFour_, 0, sizeof lastFour_);
  decoder_->Call("InitZip");
  if (decoder_->Get<std::int32_t>("Error") != kZOk ||
      !decoder_->Call<bool>("SetInput", host_.String(std::string_view(kZlibHeader, 2)))) {
    return Fail("cannot start decompressing");
  }
  // Runs the two made-up header bytes through on their own, so that FeedBody's count of consumed
  // input is about bytes of the file only.
  decoder_->Call("ProcessZip");
}

std::size_t MemberScanner::DrainDecoder() {
  const refhost::StringRef piece = decoder_->Call<refhost::StringRef>("GetOutput");
  if (piece.IsNil()) return 0;
  // Covers the dropped bytes too, since the trailer's CRC is over the whole member.
  memberCrc_ = decoder_->Call<std::uint32_t>("CRC32", memberCrc_, piece);
  const std::string bytes = piece.Bytes();
  const std::uint64_t start = output_;
  output_ += bytes.size();
  memberOutput_ += bytes.size();
  if (output_ > keepFrom_) {
    // With the mark at 500, a piece covering 400 to 600 loses its first 100 bytes and keeps the
    // others.
    const std::uint64_t skip = keepFrom_ > start ? keepFrom_ - start : 0;
    kept_.append(bytes, static_cast<std::size_t>(skip), std::string::npos);
  }
  return bytes.size();
}

std::size_t MemberScanner::FeedBody(std::string_view bytes) {
  const std::string_view piece = bytes.substr(0, kwzcontract::kInputCapacity);
  if (!decoder_->Call<bool>("SetInput", host_.String(piece))) {
    Fail("the decompressor refused a piece of input");
    return bytes.size();
  }
  std::int32_t code = kZOk;
  while (true) {
    decoder_->Call("ProcessZip");
    code = decoder_->Get<std::int32_t>("Error");
    // Drained before the code is judged, so that output from the call that ended or broke the
    // stream still enters the CRC and can be kept.
    const std::size_t drained = DrainDecoder();
    if (code != kZOk) break;
    // Used-up input is not enough to stop: zlib may hold more output than one call gives, so it
    // runs until a call gives none.
    if (decoder_->Call<std::int32_t>("InputAvail") == 0 && drained == 0) break;
  }
  const auto waiting = static_cast<std::size_t>(decoder_->Call<std::int32_t>("InputAvail"));
  // What zlib left unread lies behind the CRC; Feed gives it to the next state.
  const std::size_t used = piece.size() - waiting;
  // The check value zlib took is the last four bytes it consumed, across pieces if need be.
  std::uint8_t window[4];
  std::memcpy(window, lastFour_, 4);
  const std::size_t fresh = std::min<std::size_t>(used, 4);
  // With A B C D held and E F new, the window becomes C D E F; four or more new bytes replace it
  // whole.
  std::memmove(window, window + fresh, 4 - fresh);
  std::memcpy(window + 4 - fresh, piece.data() + used - fresh, fresh);
  std::memcpy(lastFour_, window, 4);

  // kZBufError only says that zlib can go no further for now, not that the data is bad.
  if (code == kZOk || code == kZBufError) return used;
  const std::string message = decoder_->Get<refhost::StringRef>("ErrorMessage").Bytes();
  // zlib compares its Adler-32 with the CRC bytes, so a sound member normally ends in this
  // mismatch, and in kZStreamEnd if the two happen to agree. Either way the CRC computed here
  // decides. Other data errors mean broken deflate data.
  if (code == kZStreamEnd || (code == kZDataError && message == kCheckMismatch)) {
    storedCrc_ = LittleEndian(lastFour_);
    if (storedCrc_ != memberCrc_) {
      Fail("invalid compressed data--crc error");
      return bytes.size();
    }
    state_ = State::kSize;
    sizeHave_ = 0;
    return used;
  }
  // Whatever zlib calls it, gzip(1) has one name for deflate data it cannot read.
  Fail("invalid compressed data--format violated");
  return bytes.size();
}

std::size_t MemberScanner::FeedSize(std::string_view bytes) {
  const std::size_t used = std::min(bytes.size(), sizeof size_ - sizeHave_);
  std::memcpy(size_ + sizeHave_, bytes.data(), used);
  sizeHave_ += used;
  if (sizeHave_ == sizeof size_) {
    // The trailer holds the length modulo 2^32: a member of 4 GiB and 5 bytes has to store 5.
    if (LittleEndian(size_) != static_cast<std::uint32_t>(memberOutput_)) {
      Fail("invalid compressed data--length error");
      return bytes.size();
    }
    // Counted only once CRC and length have both passed, so a damaged member leaves the facts of
    // the last complete one alone. Until then members_ == 0 marks the first member.
    ++members_;
    lastOutput_ = memberOutput_;
    lastCrc_ = storedCrc_;
    state_ = State::kBetween;
  }
  return used;
}

void MemberScanner::FeedTrailing(std::string_view bytes) {
  if (bytes.empty()) return;
  if (trailingBytes_ == 0) firstTrailing_ = static_cast<std::uint8_t>(bytes[0]);
  trailingBytes_ += bytes.size();
  if (trailingZeros_) {
    trailingZeros_ = std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
  }
  if (keepTrailing_) trailing_.append(bytes);
}

}  // namespace kwzhost
