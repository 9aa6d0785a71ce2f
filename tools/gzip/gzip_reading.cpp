#include "tools/gzip/gzip_reading.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "contract/contract.h"
#include "tools/gzip/byte_order.h"
#include "tools/gzip/gzip_members.h"
#include "tools/gzip/gzip_trailer.h"
#include "tools/system/layer_pipe.h"
#include "tools/system/progress.h"

namespace kwzhost {

namespace {

// Input handed to a scan at once. Small, so that a scan that must not run far ahead of the gzip
// layer keeps little output: a piece of zeros expands a thousandfold.
constexpr std::size_t kScanPiece = std::size_t{16} * 1024;

// The file's last eight bytes, where a gzip file keeps its last trailer; false when it is shorter
// or they cannot be read.
bool ReadTrailer(const InputFile& in, std::array<unsigned char, 8>& trailer) {
  const std::uint64_t size = in.Size().value_or(0);
  return size >= trailer.size() && in.ReadAt(size - trailer.size(), trailer.data(), trailer.size());
}

// The uncompressed size a large gzip file announces in its last trailer (modulo 4 GiB), for the
// progress bar only; 0 for small files and when it cannot be read.
std::uint64_t AnnouncedSize(const InputFile& in) {
  std::array<unsigned char, 8> trailer{};
  if (in.Size().value_or(0) <= Progress::kThreshold || !ReadTrailer(in, trailer)) return 0;
  return LittleEndian(trailer.data() + 4);
}

// The first two bytes of the file are gzip's magic number. A file too short to tell is plain
// data with `passThrough`, as gzip(1) copies it then, and a Failure otherwise.
bool StartsWithMagic(const InputFile& in, const std::string& name, bool passThrough) {
  std::array<unsigned char, 2> magic{};
  if (in.ReadAt(0, magic.data(), magic.size())) return magic[0] == 0x1F && magic[1] == 0x8B;
  if (passThrough) return false;
  throw Failure(name + ": unexpected end of file");
}

// What the layer gave before it stopped, and why it stopped when that was a failure.
struct LayerResult {
  std::uint64_t total = 0;
  std::optional<std::string> failure;
};

// Reads the gzip layer to its end into `out`. `afterPiece(total)` runs after every piece.
template <typename AfterPiece>
LayerResult DrainLayer(refhost::ObjectRef& file, const std::string& layerPath, OutputStream& out,
                       Progress& progress, AfterPiece afterPiece) {
  LayerResult result;
  while (true) {
    ThrowIfInterrupted();
    const refhost::StringRef piece = file.Call<refhost::StringRef>("Read", kPieceBytes);
    if (piece.IsNil()) {
      // nil with Lasterror 0 is the end of the data; otherwise a failure with zlib's text.
      if (file.Get<std::int32_t>("Lasterror") != 0) {
        result.failure = LayerText(file, layerPath, "invalid compressed data");
      }
      break;
    }
    const std::string bytes = piece.Bytes();
    out.Write(bytes.data(), bytes.size());
    result.total += bytes.size();
    progress.Advance(bytes.size());
    afterPiece(result.total);
  }
  // A truncated file gives all the data there is and ends like a complete one; only the
  // layer's status tells them apart.
  if (!result.failure && file.Get<std::int32_t>("ErrorCode") != 0) {
    result.failure = LayerText(file, layerPath, "invalid compressed data");
  }
  return result;
}

void CloseLayer(refhost::ObjectRef& file, const std::string& name) {
  file.Call("Close");
  if (const std::int32_t code = file.Get<std::int32_t>("Lasterror"); code != 0) {
    throw Failure(name + ": error closing the file (zlib code " + std::to_string(code) + ")");
  }
}

MemberFacts FactsOf(const MemberScanner& scan) {
  MemberFacts facts;
  facts.members = scan.members();
  facts.lastOutput = scan.lastMemberOutput();
  facts.lastCrc = scan.lastMemberCrc();
  facts.firstHeaderBytes = scan.firstHeaderBytes();
  facts.firstName = scan.firstName();
  facts.lastTime = scan.lastTime();
  return facts;
}

// gzip(1)'s judgement of what follows the last member. With `passThrough` it is plain data,
// already copied to the output.
Ending JudgeTrailing(const MemberScanner& scan, const std::string& name, bool passThrough) {
  if (scan.damage()) throw Failure(scan.DamageOf(name));
  if (passThrough) return Ending::kClean;
  const Ending ending =
      JudgeEnding(scan.trailingBytes(), scan.trailingZeros(), scan.firstTrailing());
  if (ending == Ending::kCut) throw Failure(name + ": unexpected end of file");
  return ending;
}

// Feeds the file, from its start, to `scan`, writing what `scan` keeps (output, trailing bytes)
// to `out`. Returns the bytes read.
std::uint64_t ScanFile(InputFile& in, MemberScanner& scan, OutputStream& out, bool rewind = true) {
  if (rewind) in.Rewind();
  std::uint64_t read = 0;
  std::vector<char> piece(kPieceBytes);
  while (!scan.damage() && !scan.notGzip()) {
    ThrowIfInterrupted();
    const std::size_t n = in.Read(piece.data(), piece.size());
    read += n;
    if (n == 0) {
      scan.Finish();
    } else {
      scan.Feed(std::string_view(piece.data(), n));
    }
    const std::string output = scan.TakeOutput();
    out.Write(output.data(), output.size());
    const std::string trailing = scan.TakeTrailing();
    out.Write(trailing.data(), trailing.size());
    if (n == 0) break;
  }
  return read;
}

// Standard input through the gzip layer, which reads it from a pipe. A scan follows the same
// bytes in step with the layer, a little behind it, for what the layer does not say.
class StandardInputReader {
 public:
  StandardInputReader(refhost::Host& host, OutputStream& out, bool passThrough)
      : out_(out),
        passThrough_(passThrough),
        pipe_(LayerPipe::FromStandardInput()),
        file_(OpenGzip(host, pipe_->name(), "rb", kName)),
        scan_(host) {
    pipe_->Start();
    scan_.KeepOutputFrom(0);
    if (passThrough) scan_.KeepTrailing();
  }

  ReadOutcome Read();

 private:
  static constexpr const char* kName = "stdin";

  void DecideFormat();
  void Follow(std::uint64_t total, bool wait);
  void WriteOut(const std::string& bytes) { out_.Write(bytes.data(), bytes.size()); }

  OutputStream& out_;
  const bool passThrough_;
  // Declared before the layer's file, so that the layer closes its end first.
  const std::unique_ptr<LayerPipe> pipe_;
  refhost::ObjectRef file_;
  MemberScanner scan_;
  bool direct_ = false;  // not gzip data, which the layer copies as it is
};

// Only the magic number, so that the scan starts no further ahead than it must. Input too short
// for it, or without it, is copied as it is, and only with `passThrough`.
void StandardInputReader::DecideFormat() {
  bool tooShort = false;
  std::size_t taken = 0;
  while (!scan_.decided()) {
    const std::string bytes = pipe_->TakeCopy(1, true);
    if (bytes.empty()) {
      scan_.Finish();
      tooShort = true;
    } else {
      taken += bytes.size();
      scan_.Feed(bytes);
    }
  }
  // gzip(1) reads the magic number whole: a single byte that starts none is a cut one.
  if (scan_.notGzip() && taken < 2 && !passThrough_ && pipe_->TakeCopy(1, true).empty()) {
    tooShort = true;
  }
  pipe_->ThrowIfFailed();
  direct_ = scan_.notGzip() || tooShort;
  if (direct_ && !passThrough_) {
    throw Failure(std::string(kName) +
                  (tooShort ? ": unexpected end of file" : ": not in gzip format"));
  }
}

// Feeds the scan what has arrived, until it is ahead of the layer's output `total`; with `wait`,
// all of the input.
void StandardInputReader::Follow(std::uint64_t total, bool wait) {
  if (direct_) {
    while (!pipe_->TakeCopy(kScanPiece, wait).empty()) {
    }
    return;
  }
  scan_.KeepOutputFrom(total);
  while (!scan_.damage() && (wait || scan_.output() <= total)) {
    ThrowIfInterrupted();
    const std::string bytes = pipe_->TakeCopy(kScanPiece, wait);
    if (bytes.empty()) {
      if (wait) scan_.Finish();
      break;
    }
    scan_.Feed(bytes);
    // Past the last member with all its output out, plain data may follow at once.
    if (passThrough_ && scan_.inTrailing() && scan_.output() == total) {
      WriteOut(scan_.TakeTrailing());
    }
  }
}

ReadOutcome StandardInputReader::Read() {
  DecideFormat();
  Progress progress(kName, 0);
  const LayerResult result = DrainLayer(file_, pipe_->name(), out_, progress,
                                        [this](std::uint64_t total) { Follow(total, false); });
  // Closed first: the layer may have stopped reading before the input ended, and the pipe's
  // thread reads on only once the layer's end is closed.
  file_.Call("Close");
  if (result.failure) {
    if (!direct_) {
      scan_.KeepOutputFrom(result.total);
      Follow(result.total, true);
      WriteOut(scan_.TakeOutput());
      if (scan_.damage()) throw Failure(scan_.DamageOf(kName));
    }
    throw Failure(std::string(kName) + ": " + GzipWords(*result.failure));
  }
  Follow(result.total, true);
  pipe_->ThrowIfFailed();
  ReadOutcome outcome;
  outcome.output = result.total;
  outcome.plain = direct_;
  if (direct_) return outcome;
  WriteOut(scan_.TakeTrailing());
  outcome.ending = JudgeTrailing(scan_, kName, passThrough_);
  outcome.facts = FactsOf(scan_);
  return outcome;
}

}  // namespace

std::string LayerText(refhost::ObjectRef& file, const std::string& layerPath,
                      const char* fallback) {
  std::string text = file.Get<refhost::StringRef>("ErrorMessage").Bytes();
  const std::string prefix = layerPath + ": ";
  if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
  return text.empty() ? fallback : text;
}

refhost::ObjectRef OpenGzip(refhost::Host& host, const std::string& layerPath,
                            const std::string& mode, const std::string& name) {
  refhost::ObjectRef file = host.NewObject(kwzcontract::kGzipFile);
  if (!file.Call<bool>("Open", host.FolderItem(layerPath), host.String(mode))) {
    throw Failure(name + ": the gzip layer cannot open the file");
  }
  return file;
}

ReadOutcome ReadGzipFile(refhost::Host& host, InputFile& in, OutputStream& out, bool passThrough,
                         bool partialOutput, bool facts) {
  const std::string& name = in.name();
  const bool gzipData = StartsWithMagic(in, name, passThrough);
  if (!gzipData && !passThrough) throw Failure(name + ": not in gzip format");
  // Declared before the layer's file, so that the layer closes its end first.
  std::unique_ptr<LayerPipe> pipe;
  std::string path;
  if (std::optional<std::string> layerName = in.LayerName()) {
    path = *layerName;
  } else {
    pipe = LayerPipe::FromFile(in);
    path = pipe->name();
  }
  refhost::ObjectRef file = OpenGzip(host, path, "rb", name);
  if (pipe != nullptr) pipe->Start();
  Progress progress(name, AnnouncedSize(in));
  const LayerResult result = DrainLayer(file, path, out, progress, [](std::uint64_t /*total*/) {});
  // A read error of the pipe's own is the cause of whatever the layer then made of its end.
  if (pipe != nullptr) pipe->ThrowIfFailed();
  if (result.failure) {
    // The layer drops the output of the read that met the damage; a scan from the start gives
    // it back, up to the damage itself, and names the damage in gzip(1)'s words.
    MemberScanner scan(host);
    if (partialOutput && gzipData) scan.KeepOutputFrom(result.total);
    if (gzipData) ScanFile(in, scan, out);
    if (scan.damage()) throw Failure(scan.DamageOf(name));
    throw Failure(name + ": " + GzipWords(*result.failure));
  }
  CloseLayer(file, name);
  ReadOutcome outcome;
  outcome.output = result.total;
  outcome.plain = !gzipData;
  std::array<unsigned char, 8> trailer{};
  if (!gzipData || (!facts && ReadTrailer(in, trailer) && EndsWithTrailer(trailer, result.total))) {
    return outcome;
  }
  // Several members, or bytes after the last one: a second pass finds where the members end.
  MemberScanner scan(host);
  if (passThrough) scan.KeepTrailing();
  ScanFile(in, scan, out);
  outcome.ending = JudgeTrailing(scan, name, passThrough);
  outcome.facts = FactsOf(scan);
  return outcome;
}

ReadOutcome ReadGzipStandardInput(refhost::Host& host, OutputStream& out, bool passThrough) {
  return StandardInputReader(host, out, passThrough).Read();
}

ScanOutcome ScanGzip(refhost::Host& host, InputFile& in) {
  const bool standardInput = !in.facts().has_value();
  MemberScanner scan(host);
  OutputStream nowhere(in.name(), OutputStream::Sink::kNowhere);
  ScanOutcome outcome;
  outcome.input = ScanFile(in, scan, nowhere, !standardInput);
  if (scan.notGzip()) throw Failure(in.name() + ": not in gzip format");
  outcome.ending = JudgeTrailing(scan, in.name(), false);
  outcome.facts = FactsOf(scan);
  return outcome;
}

std::optional<MemberFacts> ReadFirstHeader(refhost::Host& host, const InputFile& in,
                                           bool passThrough) {
  const std::string& name = in.name();
  if (!StartsWithMagic(in, name, passThrough)) {
    if (passThrough) return std::nullopt;
    throw Failure(name + ": not in gzip format");
  }
  MemberScanner scan(host);
  // Small looks: what the scan decodes past the header is not judged here.
  constexpr std::size_t kLook = 64;
  std::array<char, kLook> piece{};
  const std::uint64_t size = in.Size().value_or(0);
  for (std::uint64_t at = 0; !scan.firstHeaderRead() && !scan.damage() && at < size; at += kLook) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kLook, size - at));
    if (!in.ReadAt(at, piece.data(), n)) break;
    scan.Feed(std::string_view(piece.data(), n));
  }
  if (scan.firstHeaderRead()) return FactsOf(scan);
  if (scan.damage()) throw Failure(scan.DamageOf(name));
  throw Failure(name + ": unexpected end of file");
}

std::string GzipWords(const std::string& layerText) {
  if (layerText == "incorrect data check") return "invalid compressed data--crc error";
  if (layerText == "incorrect length check") return "invalid compressed data--length error";
  if (layerText == "unexpected end of file") return layerText;
  return "invalid compressed data--format violated";
}

}  // namespace kwzhost
