// gzip and gunzip through GZipFileKWZ, which reads and writes gzip files by name: compressed
// output is written by the plug-in into a temporary file, decompressed output by the tool itself.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/files.h"
#include "tools/progress.h"

namespace kwzhost {

namespace fs = std::filesystem;

namespace {

// Bytes moved per Read and Write call. The gzip layer buffers on its own, so the size only bounds
// the host strings that carry each piece.
constexpr std::int32_t kPieceBytes = 128 * 1024;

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

// The part of a name that gzip(1) adds, and what it stands for when removed.
struct Suffix {
  const char* compressed;
  const char* plain;
};
constexpr Suffix kSuffixes[] = {{".gz", ""}, {".tgz", ".tar"}};

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The output name for a compressed file, or none when its name has no gzip suffix. A name that
// is nothing but the suffix has none either.
std::optional<std::string> PlainName(const std::string& path) {
  const std::string base = fs::path(path).filename().string();
  for (const Suffix& s : kSuffixes) {
    if (EndsWith(base, s.compressed) && base.size() > std::string(s.compressed).size()) {
      return path.substr(0, path.size() - std::string(s.compressed).size()) + s.plain;
    }
  }
  return std::nullopt;
}

bool HasGzipSuffix(const std::string& path) {
  const std::string base = fs::path(path).filename().string();
  for (const Suffix& s : kSuffixes) {
    if (EndsWith(base, s.compressed)) return true;
  }
  return false;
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

// Compresses all of `in` into a gzip file at `layerPath`; `name` is what messages call it.
void WriteGzip(refhost::Host& host, InputFile& in, const std::string& layerPath, int level,
               const std::string& name) {
  refhost::ObjectRef file = OpenGzip(host, layerPath, "wb" + std::to_string(level), name);
  Progress progress(in.name(), in.Size().value_or(0));
  std::vector<char> piece(kPieceBytes);
  while (const std::size_t n = in.Read(piece.data(), piece.size())) {
    file.Call("Write", host.String(std::string_view(piece.data(), n)));
    if (file.Get<std::int32_t>("Lasterror") != 0) {
      throw Failure(name + ": " + LayerText(file, layerPath, "write error"));
    }
    progress.Advance(n);
  }
  // The layer writes its last block and the trailer only now, so a full disk can show here.
  file.Call("Close");
  if (const std::int32_t code = file.Get<std::int32_t>("Lasterror"); code != 0) {
    throw Failure(name + ": cannot complete the gzip file (zlib code " + std::to_string(code) +
                  ")");
  }
}

// The uncompressed size a large gzip file announces in its last trailer (modulo 4 GiB), for the
// progress bar only; 0 for small files and when it cannot be read.
std::uint64_t AnnouncedSize(const std::string& path) {
  std::error_code ignored;
  const std::uintmax_t size = fs::file_size(path, ignored);
  if (ignored || size <= Progress::kThreshold) return 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  unsigned char trailer[4] = {};
  const bool read = std::fseek(f, -4, SEEK_END) == 0 && std::fread(trailer, 1, 4, f) == 4;
  std::fclose(f);
  if (!read) return 0;
  return std::uint64_t{trailer[0]} | std::uint64_t{trailer[1]} << 8 |
         std::uint64_t{trailer[2]} << 16 | std::uint64_t{trailer[3]} << 24;
}

// gzip(1) refuses what is not a gzip file; the gzip layer would hand its bytes through as they
// are, so the tool checks the magic number itself.
void RequireGzipMagic(const std::string& path, const std::string& name) {
  InputFile in(path);
  std::array<unsigned char, 2> magic{};
  std::size_t n = 0;
  while (n < magic.size()) {
    const std::size_t got = in.Read(magic.data() + n, magic.size() - n);
    if (got == 0) break;
    n += got;
  }
  if (n < magic.size()) throw Failure(name + ": unexpected end of file");
  if (magic[0] != 0x1F || magic[1] != 0x8B) throw Failure(name + ": not in gzip format");
}

// Decompresses the gzip file at `layerPath` into `out`. With `passThrough`, input that is not
// in gzip format is copied unchanged, as the gzip layer reads it.
void ReadGzip(refhost::Host& host, const std::string& layerPath, const std::string& name,
              OutputStream& out, bool passThrough) {
  if (!passThrough) RequireGzipMagic(layerPath, name);
  refhost::ObjectRef file = OpenGzip(host, layerPath, "rb", name);
  Progress progress(name, AnnouncedSize(layerPath));
  while (true) {
    const refhost::StringRef piece = file.Call<refhost::StringRef>("Read", kPieceBytes);
    if (piece.IsNil()) {
      // nil with Lasterror 0 is the end of the data; -1 is a failure with zlib's text.
      if (file.Get<std::int32_t>("Lasterror") != 0) {
        throw Failure(name + ": " + LayerText(file, layerPath, "invalid compressed data"));
      }
      break;
    }
    const std::string bytes = piece.Bytes();
    out.Write(bytes.data(), bytes.size());
    progress.Advance(bytes.size());
  }
  // A truncated file gives all the data there is and ends like a complete one; only the
  // layer's status tells them apart.
  if (file.Get<std::int32_t>("ErrorCode") != 0) {
    throw Failure(name + ": " + LayerText(file, layerPath, "invalid compressed data"));
  }
  file.Call("Close");
  if (const std::int32_t code = file.Get<std::int32_t>("Lasterror"); code != 0) {
    throw Failure(name + ": error closing the file (zlib code " + std::to_string(code) + ")");
  }
}

enum class InputKind : std::uint8_t { kMissing, kDirectory, kOther, kRegular };

InputKind Classify(const std::string& path) {
  std::error_code ignored;
  const fs::file_status status = fs::status(path, ignored);
  if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none) {
    return InputKind::kMissing;
  }
  if (status.type() == fs::file_type::directory) return InputKind::kDirectory;
  if (status.type() != fs::file_type::regular) return InputKind::kOther;
  return InputKind::kRegular;
}

// Reports what makes `path` unusable as an input file; true when it can be used.
bool CheckInput(const std::string& path, ExitStatus& status) {
  switch (Classify(path)) {
    case InputKind::kMissing:
      status.Error(path + ": " + SystemErrorText(ENOENT));
      return false;
    case InputKind::kDirectory:
      status.Warning(path + " is a directory -- ignored");
      return false;
    case InputKind::kOther:
      status.Warning(path + " is not a directory or a regular file -- ignored");
      return false;
    case InputKind::kRegular:
      return true;
  }
  return false;
}

// Replaces the input by the finished output: the input goes only after the output is in place.
void FinishInPlace(PendingFile& pending, const std::string& input, bool keep) {
  pending.CopyAttributesFrom(input);
  pending.Commit();
  if (keep) return;
  std::error_code error;
  fs::remove(input, error);
  if (error) throw Failure(input + ": cannot remove: " + error.message());
}

void Compress(Session& session, const std::string& operand, const GzipFlags& flags,
              ExitStatus& status) {
  const bool toStdout = flags.toStdout || operand == "-";
  if (operand != "-" && !CheckInput(operand, status)) return;
  if (toStdout) {
    if (!flags.force && IsTerminal(stdout)) {
      status.Error("compressed data not written to a terminal; use -f to force compression");
      return;
    }
    InputFile in(operand);
    ScratchFile scratch(".gz");
    WriteGzip(session.host(), in, scratch.path(), flags.level, "stdout");
    OutputStream out("", "stdout");
    CopyToOutput(scratch.path(), out);
    out.Finish();
    return;
  }
  if (HasGzipSuffix(operand)) {
    status.Note(operand + " already has " + fs::path(operand).extension().string() +
                " suffix -- unchanged");
    return;
  }
  const std::string target = operand + ".gz";
  if (!flags.force && Classify(target) != InputKind::kMissing) {
    status.Warning(target + " already exists; not overwritten");
    return;
  }
  PendingFile pending(target, flags.force);
  {
    // Closed before the input is removed: Windows cannot remove an open file.
    InputFile in(operand);
    WriteGzip(session.host(), in, pending.path(), flags.level, target);
  }
  FinishInPlace(pending, operand, flags.keep);
}

void Decompress(Session& session, std::string operand, const GzipFlags& flags, ExitStatus& status) {
  if (operand == "-") {
    if (!flags.force && IsTerminal(stdin)) {
      status.Error("compressed data not read from a terminal; use -f to force decompression");
      return;
    }
    // The gzip layer opens files by name, so standard input is first kept in a file.
    ScratchFile copy(".gz");
    {
      OutputStream keep(copy.path(), "a temporary file");
      InputFile in("-");
      std::vector<char> piece(kPieceBytes);
      while (const std::size_t n = in.Read(piece.data(), piece.size())) keep.Write(piece.data(), n);
      keep.Finish();
    }
    OutputStream out("", "stdout");
    ReadGzip(session.host(), copy.path(), "stdin", out, flags.force);
    out.Finish();
    return;
  }
  // As gzip(1) does, "name" stands for "name.gz" when only the latter exists.
  if (Classify(operand) == InputKind::kMissing && !PlainName(operand) &&
      Classify(operand + ".gz") != InputKind::kMissing) {
    operand += ".gz";
  }
  if (!CheckInput(operand, status)) return;
  if (flags.toStdout) {
    OutputStream out("", "stdout");
    ReadGzip(session.host(), operand, operand, out, flags.force);
    out.Finish();
    return;
  }
  const std::optional<std::string> target = PlainName(operand);
  if (!target) {
    status.Warning(operand + ": unknown suffix -- ignored");
    return;
  }
  if (!flags.force && Classify(*target) != InputKind::kMissing) {
    status.Warning(*target + " already exists; not overwritten");
    return;
  }
  PendingFile pending(*target, flags.force);
  {
    OutputStream out(pending.path(), *target);
    ReadGzip(session.host(), operand, operand, out, false);
    out.Finish();
  }
  FinishInPlace(pending, operand, flags.keep);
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
