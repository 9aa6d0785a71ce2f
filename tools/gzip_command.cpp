// gzip and gunzip through GZipFileKWZ, which reads and writes gzip files by name: compressed
// output is written by the plug-in into a temporary file, decompressed output by the tool itself.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/byte_order.h"
#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/files.h"
#include "tools/gzip_members.h"
#include "tools/gzip_trailer.h"
#include "tools/layer_pipe.h"
#include "tools/progress.h"

namespace kwzhost {

namespace fs = std::filesystem;

namespace {

// Bytes moved per Read and Write call. The gzip layer buffers on its own, so the size only bounds
// the host strings that carry each piece.
constexpr std::int32_t kPieceBytes = 128 * 1024;
// Input handed to a scan at once. Small, so that a scan that must not run far ahead of the gzip
// layer keeps little output: a piece of zeros expands a thousandfold.
constexpr std::size_t kScanPiece = 16 * 1024;

struct GzipFlags {
  int level = 6;  // gzip(1)'s default
  bool keep = false;
  bool force = false;
  bool toStdout = false;
};

const char* const kGzipHelp =
    "usage: kwzhost gzip [-1..-9] [-k] [-f] [-c] [FILE...]\n"
    "\n"
    "Compresses each FILE into FILE.gz through GZipFileKWZ and removes FILE once FILE.gz is\n"
    "complete. Without FILE, or for -, compresses standard input to standard output.\n"
    "\n"
    "  -1 .. -9, --fast, --best  compression level (default 6)\n"
    "  -k, --keep                keep the input files\n"
    "  -f, --force               overwrite existing output; write to a terminal\n"
    "  -c, --stdout              write to standard output, keep the input files\n"
    "      --plugin PATH         the plug-in to load (default: beside kwzhost, or $KWZ_PLUGIN)\n"
    "  -h, --help                this text\n"
    "\n"
    "Exit status: 0 done, 1 error, 2 warning (a file skipped).\n";

const char* const kGunzipHelp =
    "usage: kwzhost gunzip [-k] [-f] [-c] [FILE.gz...]\n"
    "\n"
    "Decompresses each FILE.gz (or FILE.tgz) into FILE (FILE.tar) through GZipFileKWZ and\n"
    "removes the input once the output is complete. Reads concatenated members as one stream.\n"
    "Without FILE, or for -, decompresses standard input to standard output.\n"
    "\n"
    "  -k, --keep         keep the input files\n"
    "  -f, --force        overwrite existing output; read from a terminal; with -c, copy\n"
    "                     input that is not in gzip format unchanged\n"
    "  -c, --stdout       write to standard output, keep the input files\n"
    "      --plugin PATH  the plug-in to load (default: beside kwzhost, or $KWZ_PLUGIN)\n"
    "  -h, --help         this text\n"
    "\n"
    "Exit status: 0 done, 1 error, 2 warning (a file skipped).\n";

// The parts of a name that gzip(1) takes for its own, in any case, and what each stands for
// when removed.
struct Suffix {
  const char* compressed;
  const char* plain;
};
constexpr Suffix kSuffixes[] = {{".gz", ""}, {".z", ""}, {".taz", ".tar"}, {".tgz", ".tar"},
                                {"-gz", ""}, {"-z", ""}, {"_z", ""}};
// What gunzip adds, in this order, to a name that does not exist.
constexpr const char* kAddedSuffixes[] = {".gz", ".z", "-z", ".Z"};

char LowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The gzip suffix `base` ends in, if any. A name that is nothing but the suffix has none.
const Suffix* FindSuffix(const std::string& base) {
  for (const Suffix& s : kSuffixes) {
    const std::string_view end(s.compressed);
    if (base.size() <= end.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < end.size(); ++i) {
      same = same && LowerCase(base[base.size() - end.size() + i]) == end[i];
    }
    if (same) return &s;
  }
  return nullptr;
}

// The output name for a compressed file, or none when its name has no gzip suffix.
std::optional<std::string> PlainName(const std::string& path) {
  const Suffix* suffix = FindSuffix(fs::path(path).filename().string());
  if (suffix == nullptr) return std::nullopt;
  return path.substr(0, path.size() - std::strlen(suffix->compressed)) + suffix->plain;
}

// One step of gzip(1)'s way of fitting a compressed file's name into its folder: "NAME.tar.gz"
// becomes "NAME.tgz"; otherwise one byte goes from the end of the last dot-separated part longer
// than three bytes (two, one, if there is none). Empty when nothing is left to take.
std::string ShortenCompressedName(const std::string& name) {
  const Suffix* suffix = FindSuffix(name);
  if (suffix == nullptr) return {};
  std::string stem = name.substr(0, name.size() - std::strlen(suffix->compressed));
  constexpr std::string_view kTar = ".tar";
  if (stem.size() > kTar.size() &&
      stem.compare(stem.size() - kTar.size(), kTar.size(), kTar) == 0) {
    return stem.substr(0, stem.size() - kTar.size()) + ".tgz";
  }
  for (std::size_t minPart = 3; minPart > 0; --minPart) {
    std::size_t cut = std::string::npos;
    for (std::size_t start = 0; start <= stem.size();) {
      const std::size_t end = std::min(stem.find('.', start), stem.size());
      if (end - start > minPart) cut = end - 1;
      start = end + 1;
    }
    if (cut != std::string::npos) return stem.erase(cut, 1) + ".gz";
  }
  const std::size_t dot = stem.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  // Every part is a single byte: the last one goes, its dot with it.
  return stem.substr(0, dot + 1 == stem.size() ? dot - 1 : dot) + ".gz";
}

// zlib's text for the file's state. The gzip layer puts the path it was opened with in front,
// which here may be a temporary name, so that part is dropped: the caller names the file.
std::string LayerText(refhost::ObjectRef& file, const std::string& layerPath,
                      const char* fallback) {
  std::string text = file.Get<refhost::StringRef>("ErrorMessage").Bytes();
  const std::string prefix = layerPath + ": ";
  if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
  return text.empty() ? fallback : text;
}

refhost::ObjectRef OpenGzip(refhost::Host& host, const std::string& layerPath,
                            const std::string& mode, const std::string& name) {
  refhost::ObjectRef file = host.NewObject("GZipFileKWZ");
  if (!file.Call<bool>("Open", host.FolderItem(layerPath), host.String(mode))) {
    throw Failure(name + ": the gzip layer cannot open the file");
  }
  return file;
}

// Compresses all of `in` into a gzip file at `layerPath`; `name` is what messages call it. With
// `pipe`, `layerPath` is a pipe whose thread writes the output.
void WriteGzip(refhost::Host& host, InputFile& in, const std::string& layerPath, int level,
               const std::string& name, LayerPipe* pipe) {
  refhost::ObjectRef file = OpenGzip(host, layerPath, "wb" + std::to_string(level), name);
  if (pipe != nullptr) pipe->Start();
  Progress progress(in.name(), in.Size().value_or(0));
  std::vector<char> piece(kPieceBytes);
  while (const std::size_t n = in.Read(piece.data(), piece.size())) {
    ThrowIfInterrupted();
    file.Call("Write", host.String(std::string_view(piece.data(), n)));
    if (pipe != nullptr) pipe->ThrowIfFailed();
    if (file.Get<std::int32_t>("Lasterror") != 0) {
      throw Failure(name + ": " + LayerText(file, layerPath, "write error"));
    }
    progress.Advance(n);
  }
  // The layer writes its last block and the trailer only now, so a full disk can show here.
  file.Call("Close");
  if (pipe != nullptr) pipe->Finish();
  if (const std::int32_t code = file.Get<std::int32_t>("Lasterror"); code != 0) {
    throw Failure(name + ": cannot complete the gzip file (zlib code " + std::to_string(code) +
                  ")");
  }
}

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

// How the data after the last member turned out.
enum class Ending : std::uint8_t { kClean, kGarbage };

// gzip(1)'s judgement of what follows the last member: nothing, or zeros (padding), is clean;
// a single other byte is a magic number cut off; anything else is ignored with a warning.
// With `passThrough` it is plain data, already copied to the output.
Ending JudgeTrailing(const MemberScanner& scan, const std::string& name, bool passThrough) {
  if (scan.damage()) throw Failure(name + ": " + *scan.damage());
  if (passThrough || scan.trailingBytes() == 0 || scan.trailingZeros()) return Ending::kClean;
  if (scan.trailingLoneByte()) throw Failure(name + ": unexpected end of file");
  return Ending::kGarbage;
}

// Feeds the file, from its start, to `scan`, writing what `scan` keeps (output, trailing bytes)
// to `out`.
void ScanFile(InputFile& in, MemberScanner& scan, OutputStream& out) {
  in.Rewind();
  std::vector<char> piece(kPieceBytes);
  while (!scan.damage()) {
    ThrowIfInterrupted();
    const std::size_t n = in.Read(piece.data(), piece.size());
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
}

// Decompresses the gzip file `in` into `out`. With `passThrough`, input that is not in gzip
// format, and whatever follows the last member, is copied unchanged. With `partialOutput` the
// output is kept even on failure, so every byte decoded before damage is written.
Ending ReadGzipFile(refhost::Host& host, InputFile& in, OutputStream& out, bool passThrough,
                    bool partialOutput) {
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
    if (partialOutput && gzipData) {
      // The layer drops the output of the read that met the damage; a scan from the start gives
      // it back, up to the damage itself.
      MemberScanner scan(host);
      scan.KeepOutputFrom(result.total);
      ScanFile(in, scan, out);
    }
    throw Failure(name + ": " + *result.failure);
  }
  CloseLayer(file, name);
  std::array<unsigned char, 8> trailer{};
  if (!gzipData || (ReadTrailer(in, trailer) && EndsWithTrailer(trailer, result.total))) {
    return Ending::kClean;
  }
  // Several members, or bytes after the last one: a second pass finds where the members end.
  MemberScanner scan(host);
  if (passThrough) scan.KeepTrailing();
  ScanFile(in, scan, out);
  return JudgeTrailing(scan, name, passThrough);
}

// Standard input through the gzip layer, which reads it from a pipe. A scan follows the same
// bytes in step with the layer, a little behind it, for what the layer does not say.
Ending ReadGzipStandardInput(refhost::Host& host, OutputStream& out, bool passThrough) {
  const std::string name = "stdin";
  const std::unique_ptr<LayerPipe> pipe = LayerPipe::FromStandardInput();
  refhost::ObjectRef file = OpenGzip(host, pipe->name(), "rb", name);
  pipe->Start();
  MemberScanner scan(host);
  scan.KeepOutputFrom(0);
  if (passThrough) scan.KeepTrailing();
  bool tooShort = false;
  while (!scan.decided()) {
    // Only the magic number, so that the scan starts no further ahead than it must.
    const std::string bytes = pipe->TakeCopy(1, true);
    if (bytes.empty()) {
      scan.Finish();
      tooShort = true;
    } else {
      scan.Feed(bytes);
    }
  }
  pipe->ThrowIfFailed();
  // Too short for the magic number, or without it: the layer copies such input as it is.
  const bool direct = scan.notGzip() || tooShort;
  if (direct && !passThrough) {
    throw Failure(name + (scan.notGzip() ? ": not in gzip format" : ": unexpected end of file"));
  }
  // Feeds the scan what has arrived, until it is ahead of the layer's output.
  const auto follow = [&](std::uint64_t total, bool wait) {
    if (direct) {
      while (!pipe->TakeCopy(kScanPiece, wait).empty()) {
      }
      return;
    }
    scan.KeepOutputFrom(total);
    while (!scan.damage() && (wait || scan.output() <= total)) {
      ThrowIfInterrupted();
      const std::string bytes = pipe->TakeCopy(kScanPiece, wait);
      if (bytes.empty()) {
        if (wait) scan.Finish();
        break;
      }
      scan.Feed(bytes);
      // Past the last member with all its output out, plain data may follow at once.
      if (passThrough && scan.inTrailing() && scan.output() == total) {
        const std::string trailing = scan.TakeTrailing();
        out.Write(trailing.data(), trailing.size());
      }
    }
  };
  Progress progress(name, 0);
  const LayerResult result = DrainLayer(file, pipe->name(), out, progress,
                                        [&](std::uint64_t total) { follow(total, false); });
  // Closed first: the layer may have stopped reading before the input ended, and the pipe's
  // thread reads on only once the layer's end is closed.
  file.Call("Close");
  if (result.failure) {
    if (!direct) {
      scan.KeepOutputFrom(result.total);
      follow(result.total, true);
      const std::string output = scan.TakeOutput();
      out.Write(output.data(), output.size());
    }
    throw Failure(name + ": " + *result.failure);
  }
  follow(result.total, true);
  pipe->ThrowIfFailed();
  if (direct) return Ending::kClean;
  const std::string trailing = scan.TakeTrailing();
  out.Write(trailing.data(), trailing.size());
  return JudgeTrailing(scan, name, passThrough);
}

// Reports what makes the open input unusable; true when it can be used. As gzip(1): a file with
// set-user-ID or set-group-ID bits is replaced only by output to standard output, and one with
// the sticky bit or with other names (hard links) only when forced or written to standard
// output, since replacing it would not do what its other names or bits expect. Symbolic links
// were refused, or followed, as the file was opened.
bool CheckInput(const InputFile& in, bool refuseLinks, bool toStdout, ExitStatus& status) {
  if (!in.facts()) return true;  // standard input
  const platform::Facts& facts = *in.facts();
  const std::string& path = in.name();
  if (facts.kind == platform::Kind::kDirectory) {
    status.Warning(path + " is a directory -- ignored");
    return false;
  }
  if (facts.kind != platform::Kind::kRegular) {
    status.Warning(path + " is not a directory or a regular file -- ignored");
    return false;
  }
  constexpr std::uint32_t kSetUserId = 04000;
  constexpr std::uint32_t kSetGroupId = 02000;
  constexpr std::uint32_t kSticky = 01000;
  if (!toStdout && (facts.mode & kSetUserId) != 0) {
    status.Warning(path + " is set-user-ID on execution - ignored");
    return false;
  }
  if (!toStdout && (facts.mode & kSetGroupId) != 0) {
    status.Warning(path + " is set-group-ID on execution - ignored");
    return false;
  }
  if (!refuseLinks) return true;
  if ((facts.mode & kSticky) != 0) {
    status.Warning(path + " has the sticky bit set - file ignored");
    return false;
  }
  if (facts.links > 1) {
    const std::uint64_t others = facts.links - 1;
    status.Warning(path + " has " + std::to_string(others) + " other link" +
                   (others > 1 ? "s" : "") + " -- file ignored");
    return false;
  }
  return true;
}

// Replaces the input by the finished output: the input, closed by now, goes only after the
// output is in place.
void FinishInPlace(PendingFile& pending, const std::string& input, bool removesTarget, bool keep,
                   ExitStatus& status) {
  pending.Commit();
  if (keep) return;
  if (removesTarget) {
    status.Note(input + ": a link this system cannot remove without its target -- kept");
    return;
  }
  std::error_code error;
  fs::remove(input, error);
  if (error) throw Failure(input + ": cannot remove: " + error.message());
}

void Compress(Session& session, const std::string& operand, const GzipFlags& flags,
              ExitStatus& status) {
  const bool toStdout = flags.toStdout || operand == "-";
  const bool refuseLinks = !flags.force && !toStdout;
  std::optional<InputFile> in(std::in_place, operand, !refuseLinks);
  if (!CheckInput(*in, refuseLinks, toStdout, status)) return;
  if (toStdout) {
    if (!flags.force && IsTerminal(stdout)) {
      status.Error("compressed data not written to a terminal; use -f to force compression");
      return;
    }
    OutputStream out("stdout");
    {
      const std::unique_ptr<LayerPipe> pipe = LayerPipe::IntoOutput(out);
      WriteGzip(session.host(), *in, pipe->name(), flags.level, "stdout", pipe.get());
    }
    out.Finish();
    return;
  }
  if (const Suffix* suffix = FindSuffix(fs::path(operand).filename().string())) {
    const std::size_t length = std::strlen(suffix->compressed);
    status.Note(operand + " already has " + operand.substr(operand.size() - length) +
                " suffix -- unchanged");
    return;
  }
  std::string target = operand + ".gz";
  // As gzip(1) does, a name one byte too long for the folder is shortened rather than refused.
  const fs::path folder = fs::path(operand).parent_path();
  const std::size_t limit = NameLimit(folder.string());
  for (std::string name = fs::path(target).filename().string(); name.size() > limit;) {
    name = ShortenCompressedName(name);
    if (name.empty()) throw Failure(operand + ": " + SystemErrorText(ENAMETOOLONG));
    target = (folder / name).string();
    if (name.size() <= limit) status.Note(operand + " compressed to " + target);
  }
  if (!flags.force && NameTaken(target)) {
    status.Warning(target + " already exists; not overwritten");
    return;
  }
  PendingFile pending(target, flags.force);
  if (const std::optional<std::string> layerName = pending.LayerName()) {
    WriteGzip(session.host(), *in, *layerName, flags.level, target, nullptr);
  } else {
    // No name reaches the open file: the layer writes into a pipe, and the tool into the file.
    OutputStream out(pending);
    const std::unique_ptr<LayerPipe> pipe = LayerPipe::IntoOutput(out);
    WriteGzip(session.host(), *in, pipe->name(), flags.level, target, pipe.get());
  }
  pending.CopyAttributesFrom(*in);
  const bool removesTarget = in->facts()->removesTarget;
  in.reset();  // closed before it is removed: Windows cannot remove an open file
  FinishInPlace(pending, operand, removesTarget, flags.keep, status);
}

void ReportEnding(Ending ending, const std::string& name, ExitStatus& status) {
  if (ending == Ending::kGarbage)
    status.Warning(name + ": decompression OK, trailing garbage ignored");
}

void Decompress(Session& session, std::string operand, const GzipFlags& flags, ExitStatus& status) {
  if (operand == "-") {
    if (!flags.force && IsTerminal(stdin)) {
      status.Error("compressed data not read from a terminal; use -f to force decompression");
      return;
    }
    OutputStream out("stdout");
    const Ending ending = ReadGzipStandardInput(session.host(), out, flags.force);
    out.Finish();
    ReportEnding(ending, "stdin", status);
    return;
  }
  // As gzip(1) does, "name" stands for "name.gz" (or another suffix) when only that exists.
  if (!NameTaken(operand) && !PlainName(operand)) {
    for (const char* suffix : kAddedSuffixes) {
      if (NameTaken(operand + suffix)) {
        operand += suffix;
        break;
      }
    }
    if (!NameTaken(operand)) operand += kAddedSuffixes[0];
  }
  const bool refuseLinks = !flags.force && !flags.toStdout;
  std::optional<InputFile> in(std::in_place, operand, !refuseLinks);
  if (!CheckInput(*in, refuseLinks, flags.toStdout, status)) return;
  if (flags.toStdout) {
    OutputStream out("stdout");
    const Ending ending = ReadGzipFile(session.host(), *in, out, flags.force, true);
    out.Finish();
    ReportEnding(ending, operand, status);
    return;
  }
  const std::optional<std::string> target = PlainName(operand);
  if (!target) {
    status.Warning(operand + ": unknown suffix -- ignored");
    return;
  }
  if (!flags.force && NameTaken(*target)) {
    status.Warning(*target + " already exists; not overwritten");
    return;
  }
  PendingFile pending(*target, flags.force);
  OutputStream out(pending);
  const Ending ending = ReadGzipFile(session.host(), *in, out, false, false);
  pending.CopyAttributesFrom(*in);
  const bool removesTarget = in->facts()->removesTarget;
  in.reset();  // closed before it is removed: Windows cannot remove an open file
  FinishInPlace(pending, operand, removesTarget, flags.keep, status);
  ReportEnding(ending, operand, status);
}

int RunGzipLike(const Arguments& args, bool compress) {
  std::vector<OptionDefinition> known = {
      {'k', "keep", false},
      {'f', "force", false},
      {'c', "stdout", false},
      {0, "to-stdout", false},
  };
  if (compress) {
    known.push_back({'1', "fast", false});
    known.push_back({'9', "best", false});
    for (char digit = '2'; digit <= '8'; ++digit) known.push_back({digit, nullptr, false});
  }
  const ParsedArguments parsed = ParseArguments(args, known);
  if (parsed.Has('h')) {
    std::fputs(compress ? kGzipHelp : kGunzipHelp, stdout);
    return 0;
  }
  GzipFlags flags;
  for (const ParsedOption& o : parsed.options) {
    const char c = o.definition.shortName;
    if (c >= '1' && c <= '9') flags.level = c - '0';
  }
  flags.keep = parsed.Has('k');
  flags.force = parsed.Has('f');
  flags.toStdout = parsed.Has('c') || parsed.Has("to-stdout");

  std::vector<std::string> operands = parsed.operands;
  if (operands.empty()) operands.push_back("-");
  Session session(parsed);
  ExitStatus status;
  for (const std::string& operand : operands) {
    try {
      if (compress) {
        Compress(session, operand, flags, status);
      } else {
        Decompress(session, operand, flags, status);
      }
    } catch (const Failure& failure) {
      status.Error(failure.what());
    }
  }
  return session.ReportHostErrors() ? 1 : status.code();
}

}  // namespace

int RunGzip(const Arguments& args) { return RunGzipLike(args, true); }
int RunGunzip(const Arguments& args) { return RunGzipLike(args, false); }

}  // namespace kwzhost
