// zlib streams, gzip members and raw deflate data through ZLibCompressKWZ and ZLibDecompressKWZ,
// in the calling order the classes are built for: pieces of at most 64 KiB in, each piece consumed
// before the next, the 128 KiB output buffer emptied after every step.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/commands/command_line.h"
#include "tools/commands/commands.h"
#include "tools/commands/stream_calls.h"
#include "tools/gzip/gzip_trailer.h"
#include "tools/system/files.h"
#include "tools/system/platform.h"
#include "tools/system/progress.h"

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
    "  -f, --force          overwrite an existing OUT; write compressed standard input to a\n"
    "                       terminal, or read compressed data from one\n"
    "      --plugin PATH    the plug-in to load (default: beside kwzhost, or $KWZ_PLUGIN)\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 done, 1 error, 2 data after the end of the stream (ignored; after gzip\n"
    "members judged as gunzip judges it: zeros are padding, a single byte a cut member).\n";

// The formats of InitZipFormat.
constexpr std::int32_t kFormatZlib = 0;
constexpr std::int32_t kFormatGzip = 1;
constexpr std::int32_t kFormatRaw = 2;
constexpr std::int32_t kFormatAuto = 3;  // the decompressor's only
constexpr std::int32_t kSyncFlush = 2;

struct Settings {
  std::int32_t level = -1;
  std::int32_t format = kFormatZlib;
  bool live = false;  // --flush
  bool fromStandardInput = false;
};

// Up to `capacity` bytes of input. Live, standard input gives what it holds now (at least one
// byte, 0 at its end) rather than waiting for a whole piece: a pipe's bytes go on as they come.
std::size_t ReadPiece(InputFile& in, const Settings& settings, char* into, std::size_t capacity) {
  if (!settings.live || !settings.fromStandardInput) return in.Read(into, capacity);
  const platform::Native input = platform::StandardInputFile();
  int error = 0;
  const std::size_t n = platform::ReadSome(input, into, capacity, error);
  if (n == SIZE_MAX) throw Failure(in.name() + ": " + platform::ErrorText(error));
  return n;
}

// A sync flush: everything given so far, written out, for the reader at the other end.
void FlushLive(refhost::ObjectRef& stream, const std::string& name, OutputStream& out) {
  stream.Call("FlushZip", kSyncFlush);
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
  out.Finish();
}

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
      Drain(stream, out);
      if (code != kZOk) throw Failure(in.name() + ": " + StreamText(stream, code));
    }
    if (settings.live) FlushLive(stream, in.name(), out);
    progress.Advance(n);
  }
  Drain(stream, out);
  // EndZip finishes in the room the output buffer has; -5 means it filled up first.
  stream.Call("EndZip");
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
  Drain(stream, out);
}

// How the data after the end of the stream turned out. After gzip members (gzip and automatic
// formats) it is judged as gunzip judges it: zeros are padding, a single byte is a magic number
// cut off (a Failure); after a zlib stream or raw data anything is left over. None of it is
// decompressed.
Ending Decompress(refhost::Host& host, InputFile& in, OutputStream& out, const Settings& settings) {
  const bool members = settings.format == kFormatGzip || settings.format == kFormatAuto;
  MemberReader reader(host, in.name(), out, settings.format, members);
  Progress progress(in.name(), in.Size().value_or(0));
  bool trailing = false;
  // What follows the last member, as far as it has been read: how much, zeros only, its first
  // byte.
  std::uint64_t after = 0;
  bool zeros = true;
  unsigned char first = 0;
  const auto follows = [&](std::string_view bytes) {
    if (bytes.empty()) return;
    if (after == 0) first = static_cast<unsigned char>(bytes[0]);
    after += bytes.size();
    zeros = zeros && bytes.find_first_not_of('\0') == std::string_view::npos;
  };
  std::vector<char> piece(kStreamInputCapacity);
  while (const std::size_t n = ReadPiece(in, settings, piece.data(), piece.size())) {
    const std::string_view given(piece.data(), n);
    if (trailing) {
      follows(given);
      continue;
    }
    if (reader.code() == kZStreamEnd) {
      if (!members) return Ending::kGarbage;
      reader.Restart();
    }
    const std::int32_t left = reader.Consume(given);
    if (reader.EndedBeforeThis()) {
      trailing = true;
      follows(reader.trailingStart());
      continue;
    }
    if (reader.code() == kZStreamEnd && left > 0) return Ending::kGarbage;
    reader.RequireNoError();
    if (settings.live) out.Finish();
    progress.Advance(n);
  }
  if (!trailing && reader.Finish()) {
    trailing = true;
    follows(reader.trailingStart());
  }
  if (!trailing) return Ending::kClean;
  const Ending ending = JudgeEnding(after, zeros, first);
  if (ending == Ending::kCut) throw Failure(in.name() + ": unexpected end of file");
  return ending;
}

std::int32_t ParseLevel(const std::string& text) {
  const std::optional<int> level = WholeInt(text);
  if (!level || *level < -1 || *level > 9) {
    throw UsageError("level must be -1 or 0 to 9, not '" + text + "'", "zlib");
  }
  return *level;
}

std::int32_t ParseFormat(const std::string& text, bool compress) {
  if (text == "zlib") return kFormatZlib;
  if (text == "gzip") return kFormatGzip;
  if (text == "raw") return kFormatRaw;
  if (text == "auto" && !compress) return kFormatAuto;
  throw UsageError(compress ? "format must be zlib, gzip or raw, not '" + text + "'"
                            : "format must be zlib, gzip, raw or auto, not '" + text + "'",
                   "zlib");
}

}  // namespace

int RunZlib(const Arguments& args) {
  const ParsedArguments parsed = ParseArguments(
      "zlib", args,
      {{'l', "level", true}, {'f', "force", false}, {0, "format", true}, {0, "flush", false}});
  if (parsed.Has('h')) {
    std::fputs(kZlibHelp, stdout);
    return 0;
  }
  const std::vector<std::string>& operands = parsed.operands;
  if (operands.empty()) throw UsageError("zlib: say compress or decompress", "zlib");
  const bool compress = operands[0] == "compress";
  if (!compress && operands[0] != "decompress") {
    throw UsageError("zlib: unknown mode '" + operands[0] + "' (compress or decompress)", "zlib");
  }
  if (operands.size() > 3) throw UsageError("zlib: one input and one output at most", "zlib");
  const std::optional<std::string> levelText = parsed.Value("level");
  if (!compress && levelText) throw UsageError("zlib decompress takes no level", "zlib");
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
    // As gzip(1) 1.12: compressed data from standard input goes to no terminal, and none is read
    // from one, unless forced; a file's compressed data goes where it is sent.
    if (compress && inPath == "-" && outPath == "-" && !force && IsTerminal(stdout)) {
      throw Failure(
          "compressed data not written to a terminal. Use -f to force compression.\n"
          "For help, type: kwzhost zlib -h");
    }
    if (!compress && inPath == "-" && !force && IsTerminal(stdin)) {
      throw Failure(
          "compressed data not read from a terminal. Use -f to force decompression.\n"
          "For help, type: kwzhost zlib -h");
    }
    InputFile in(inPath);
    std::optional<PendingFile> pending;
    std::optional<ExistingOutput> existing;
    if (outPath != "-") {
      // As gzip(1) treats an output that exists: a warning, and nothing done.
      if (!force && NameTaken(outPath)) {
        status.Warning(outPath + " already exists;\tnot overwritten", true);
        return session.ReportHostErrors() ? 1 : status.code();
      }
      // Forced, a FIFO or a device is written into, as a shell's redirection writes into it; a
      // symbolic link is refused (a link in a shared folder would lead root's output anywhere);
      // only a regular file is replaced.
      if (force && ExistingOutput::IsSpecial(outPath)) {
        existing.emplace(outPath);
      } else {
        pending.emplace(outPath, force);
      }
    }
    Ending ending = Ending::kClean;
    {
      std::optional<OutputStream> stream;
      if (pending) {
        stream.emplace(*pending);
      } else if (existing) {
        stream.emplace(outPath, existing->handle());
      } else {
        stream.emplace("stdout");
      }
      OutputStream& out = *stream;
      if (compress) {
        Compress(session.host(), in, out, settings);
      } else {
        ending = Decompress(session.host(), in, out, settings);
      }
      out.Finish();
    }
    if (pending) {
      // The mode, times and owner of IN, as gzip(1) gives them; from standard input, the mode a
      // new file gets.
      if (in.facts()) {
        pending->CopyAttributesFrom(in);
      } else {
        pending->GiveNewFileMode();
      }
      pending->Commit();
    }
    if (ending == Ending::kGarbage) {
      status.Warning(in.name() + ": decompression OK, trailing data ignored");
    }
  } catch (const Failure& failure) {
    status.Error(failure.what());
  }
  return session.ReportHostErrors() ? 1 : status.code();
}

}  // namespace kwzhost
