// zlib streams, gzip members and raw deflate data through ZLibCompressKWZ and ZLibDecompressKWZ,
// in the calling order the classes are built for: pieces of at most 64 KiB in, each piece consumed
// before the next, the 128 KiB output buffer emptied after every step.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/files.h"
#include "tools/platform.h"
#include "tools/progress.h"

namespace kwzhost {

namespace {

const char* const kZlibHelp =
    "usage: kwzhost zlib compress [-l LEVEL] [--format FORMAT] [--flush] [-f] [IN [OUT]]\n"
    "       kwzhost zlib decompress [--format FORMAT] [--flush] [-f] [IN [OUT]]\n"
    "\n"
    "Streams IN into OUT through ZLibCompressKWZ or ZLibDecompressKWZ, in the zlib format\n"
    "(RFC 1950) unless --format says otherwise. IN and OUT default to standard input and output;\n"
    "- names them too. OUT appears only once it is complete.\n"
    "\n"
    "  -l, --level LEVEL    compression level, -1 (zlib's default, 6) or 0 to 9\n"
    "      --format FORMAT  zlib (RFC 1950), gzip (RFC 1952; decompressing reads every member,\n"
    "                       as gzip(1) does) or raw (RFC 1951 deflate data); decompress also\n"
    "                       takes auto: zlib or gzip, told by the header\n"
    "      --flush          pass data on as it comes: each piece read (what a pipe holds at the\n"
    "                       moment) is compressed with a sync flush, or decompressed, and written\n"
    "                       out at once, so that a reader at the other end sees it live\n"
    "  -f, --force          overwrite an existing OUT; write compressed data to a terminal\n"
    "      --plugin PATH    the plug-in to load (default: beside kwzhost, or $KWZ_PLUGIN)\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 done, 1 error, 2 data after the end of the stream (ignored).\n";

// The formats of InitZipFormat.
constexpr std::int32_t kFormatZlib = 0;
constexpr std::int32_t kFormatGzip = 1;
constexpr std::int32_t kFormatRaw = 2;
constexpr std::int32_t kFormatAuto = 3;  // the decompressor's only
constexpr std::int32_t kSyncFlush = 2;

// The choices of one run, set by RunZlib before any work starts and only read afterwards. level
// has no effect on decompressing.
struct Settings {
  std::int32_t level = -1;
  std::int32_t format = kFormatZlib;
  bool live = false;  // --flush
  bool fromStandardInput = false;
};

// Up to `capacity` bytes of input. Live, standard input gives what it holds now (at least one
// byte, 0 at its end) rather than waiting for a whole piece: a pipe's bytes go on as they come.
std::size_t ReadPiece(InputFile& in, const Settings& settings, char* into, std::size_t capacity) {
  // A named input is read through InputFile even with --flush. The settings stay fixed for the
  // run, so the two ways of reading never alternate on one input.
  if (!settings.live || !settings.fromStandardInput) return in.Read(into, capacity);
  const platform::Native input = platform::StandardInputFile();
  int error = 0;
  const std::size_t n = platform::ReadSome(input, into, capacity, error);
  // SIZE_MAX marks a failed read and must be caught here, because callers take a nonzero result as
  // the length of the piece.
  if (n == SIZE_MAX) throw Failure(in.name() + ": " + platform::ErrorText(error));
  return n;
}

// zlib's text for the stream's last failure, or a description of the code when zlib left none.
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

// Moves the waiting output to `out`; false when none was waiting.
bool Drain(refhost::ObjectRef& stream, OutputStream& out) {
  const refhost::StringRef piece = stream.Call<refhost::StringRef>("GetOutput");
  if (piece.IsNil()) return false;
  const std::string bytes = piece.Bytes();
  out.Write(bytes.data(), bytes.size());
  return true;
}

// A sync flush: everything given so far, written out, for the reader at the other end.
void FlushLive(refhost::ObjectRef& stream, const std::string& name, OutputStream& out) {
  stream.Call("FlushZip", kSyncFlush);
  // kZBufError means that the flush ran out of room. Emptying the buffer makes room for another
  // try; if there was nothing to empty, another try would change nothing and the loop could go on
  // forever, hence the failure.
  while (ErrorOf(stream) == kZBufError) {
    if (!Drain(stream, out)) {
      throw Failure(name + ": the compressor cannot flush: " + StreamText(stream, kZBufError));
    }
    stream.Call("FlushZip", kSyncFlush);
  }
  if (const std::int32_t code = ErrorOf(stream); code != kZOk) {
    throw Failure(name + ": " + StreamText(stream, code));
  }
  Drain(stream, out);
  // This runs once for each piece and Compress goes on writing to out afterwards, so Finish must
  // leave the stream open for more.
  out.Finish();
}

// Sets the stream up once, then gives it each piece and runs ProcessZip until no input is left,
// and finally repeats EndZip until the end of the stream has found room. An empty input skips the
// piece loop and goes straight to EndZip.
void Compress(refhost::Host& host, InputFile& in, OutputStream& out, const Settings& settings) {
  refhost::ObjectRef stream = host.NewObject(kwzcontract::kCompressor);
  stream.Call("InitZipFormat", settings.level, settings.format);
  if (const std::int32_t code = ErrorOf(stream); code != kZOk) {
    throw Failure(in.name() + ": cannot start compressing: " + StreamText(stream, code));
  }
  Progress progress(in.name(), in.Size().value_or(0));
  std::vector<char> piece(kStreamInputCapacity);
  while (const std::size_t n = ReadPiece(in, settings, piece.data(), piece.size())) {
    if (!stream.Call<bool>("SetInput", host.String(std::string_view(piece.data(), n)))) {
      throw Failure(in.name() + ": the compressor refused a piece of input");
    }
    while (stream.Call<std::int32_t>("InputAvail") > 0) {
      stream.Call("ProcessZip");
      const std::int32_t code = ErrorOf(stream);
      // Emptying the buffer at each step gives the next ProcessZip room to work; the code is saved
      // first and judged after.
      Drain(stream, out);
      if (code != kZOk) throw Failure(in.name() + ": " + StreamText(stream, code));
    }
    if (settings.live) FlushLive(stream, in.name(), out);
    progress.Advance(n);
  }
  Drain(stream, out);
  // EndZip finishes in the room the output buffer has; -5 means it filled up first.
  stream.Call("EndZip");
  // The same pattern as in FlushLive: drain and repeat, and give up when nothing could be drained.
  while (ErrorOf(stream) == kZBufError) {
    if (!Drain(stream, out)) {
      throw Failure(in.name() +
                    ": the compressor cannot finish the stream: " + StreamText(stream, kZBufError));
    }
    stream.Call("EndZip");
  }
  if (const std::int32_t code = ErrorOf(stream); code != kZOk) {
    throw Failure(in.name() + ": " + StreamText(stream, code));
  }
  // The EndZip that succeeded leaves its last output in the buffer; without this drain the end of
  // the stream would be lost.
  Drain(stream, out);
}

// A member after the first that fails within its first two bytes, before any output, begins no
// member: those bytes are trailing data, as gzip(1) takes them (zeros of padding, text).
bool BeginsNoMember(refhost::ObjectRef& stream, std::int32_t code) {
  return (code == kZDataError || code == kZBufError) &&
         stream.Get<std::int32_t>("TotalOutput") == 0 &&
         stream.Get<std::int32_t>("TotalInput") <= 2;
}

// Returns true when data followed the end of the stream; it is not decompressed. In the gzip
// format, and in the automatic one, every member is read, one after another, as gzip(1) reads a
// file: a member's end with more input behind it starts the next member on the rest.
bool Decompress(refhost::Host& host, InputFile& in, OutputStream& out, const Settings& settings) {
  refhost::ObjectRef stream = host.NewObject(kwzcontract::kDecompressor);
  const auto start = [&] {
    stream.Call("InitZipFormat", settings.format);
    const std::int32_t code = ErrorOf(stream);
    if (code != kZOk) {
      throw Failure(in.name() + ": cannot start decompressing: " + StreamText(stream, code));
    }
  };
  start();
  const bool members = settings.format == kFormatGzip || settings.format == kFormatAuto;
  bool later = false;  // reading a member after the first
  std::int32_t code = kZOk;
  Progress progress(in.name(), in.Size().value_or(0));
  bool trailing = false;
  std::vector<char> piece(kStreamInputCapacity);
  while (const std::size_t n = ReadPiece(in, settings, piece.data(), piece.size())) {
    if (code == kZStreamEnd) {
      if (!members) {
        trailing = true;
        break;
      }
      start();
      later = true;
    }
    std::string_view given(piece.data(), n);
    if (!stream.Call<bool>("SetInput", host.String(given))) {
      throw Failure(in.name() + ": the decompressor refused a piece of input");
    }
    std::int32_t left = 0;
    while (true) {
      stream.Call("ProcessZip");
      code = ErrorOf(stream);
      Drain(stream, out);
      left = stream.Call<std::int32_t>("InputAvail");
      if (code == kZStreamEnd && left > 0 && members) {
        given = given.substr(given.size() - static_cast<std::size_t>(left));
        start();
        later = true;
        if (!stream.Call<bool>("SetInput", host.String(given))) {
          throw Failure(in.name() + ": the decompressor refused a piece of input");
        }
        continue;
      }
      if (code != kZOk || left == 0) break;
    }
    if (later && BeginsNoMember(stream, code)) {
      trailing = true;
      code = kZStreamEnd;
      break;
    }
    if (code == kZStreamEnd && left > 0) trailing = true;
    if (code != kZOk && code != kZStreamEnd) {
      throw Failure(in.name() + ": " + StreamText(stream, code));
    }
    if (settings.live) out.Finish();
    progress.Advance(n);
  }
  // Output that found no room comes out now; without more input the stream must end here.
  while (code == kZOk) {
    stream.Call("ProcessZip");
    code = ErrorOf(stream);
    Drain(stream, out);
  }
  if (later && BeginsNoMember(stream, code)) {
    trailing = true;
    code = kZStreamEnd;
  }
  if (code == kZBufError) throw Failure(in.name() + ": unexpected end of data");
  if (code != kZStreamEnd) throw Failure(in.name() + ": " + StreamText(stream, code));
  stream.Call("EndZip");
  return trailing;
}

// Text that is no whole number and a number out of range, such as 10, get the same message.
std::int32_t ParseLevel(const std::string& text) {
  const std::optional<int> level = WholeInt(text);
  if (!level || *level < -1 || *level > 9) {
    throw UsageError("level must be -1 or 0 to 9, not '" + text + "'");
  }
  return *level;
}

std::int32_t ParseFormat(const std::string& text, bool compress) {
  if (text == "zlib") return kFormatZlib;
  if (text == "gzip") return kFormatGzip;
  if (text == "raw") return kFormatRaw;
  // When compressing, auto falls through to the error, whose list of formats leaves it out.
  if (text == "auto" && !compress) return kFormatAuto;
  throw UsageError(compress ? "format must be zlib, gzip or raw, not '" + text + "'"
                            : "format must be zlib, gzip, raw or auto, not '" + text + "'");
}

}  // namespace

int RunZlib(const Arguments& args) {
  const ParsedArguments parsed = ParseArguments(
      args,
      {{'l', "level", true}, {'f', "force", false}, {0, "format", true}, {0, "flush", false}});
  // Answered before the operands are checked, so help works without a mode.
  if (parsed.Has('h')) {
    std::fputs(kZlibHelp, stdout);
    return 0;
  }
  const std::vector<std::string>& operands = parsed.operands;
  if (operands.empty()) throw UsageError("zlib: say compress or decompress");
  const bool compress = operands[0] == "compress";
  if (!compress && operands[0] != "decompress") {
    throw UsageError("zlib: unknown mode '" + operands[0] + "' (compress or decompress)");
  }
  // The mode counts as an operand, so three are the mode, IN and OUT.
  if (operands.size() > 3) throw UsageError("zlib: one input and one output at most");
  const std::optional<std::string> levelText = parsed.Value("level");
  if (!compress && levelText) throw UsageError("zlib decompress takes no level");
  Settings settings;
  settings.level = levelText ? ParseLevel(*levelText) : -1;
  if (const std::optional<std::string> format = parsed.Value("format")) {
    settings.format = ParseFormat(*format, compress);
  }
  settings.live = parsed.Has("flush");
  const bool force = parsed.Has('f');
  const std::string inPath = operands.size() > 1 ? operands[1] : "-";
  settings.fromStandardInput = inPath == "-";
  const std::string outPath = operands.size() > 2 ? operands[2] : "-";

  Session session(parsed);
  ExitStatus status;
  try {
    // Checked before the input is opened. Decompressed output may go to a terminal without -f.
    if (compress && outPath == "-" && !force && IsTerminal(stdout)) {
      throw Failure("compressed data not written to a terminal; use -f to force compression");
    }
    InputFile in(inPath);
    std::optional<PendingFile> pending;
    if (outPath != "-") pending.emplace(outPath, force);
    bool trailing = false;
    {
      // The stream writes into pending, so it lives in this inner block and is gone before Commit
      // runs.
      std::optional<OutputStream> stream;
      if (pending) {
        stream.emplace(*pending);
      } else {
        stream.emplace("stdout");
      }
      OutputStream& out = *stream;
      if (compress) {
        Compress(session.host(), in, out, settings);
      } else {
        trailing = Decompress(session.host(), in, out, settings);
      }
      // A Failure from the last write leaves the block here and skips Commit, so an incomplete OUT
      // is not put in place.
      out.Finish();
    }
    if (pending) pending->Commit();
    if (trailing) status.Warning(in.name() + ": decompression OK, trailing data ignored");
  } catch (const Failure& failure) {
    status.Error(failure.what());
  }
  // Errors reported by the host outrank the rest: the result is then 1, even where the work itself
  // succeeded or only gave a warning.
  return session.ReportHostErrors() ? 1 : status.code();
}

}  // namespace kwzhost
