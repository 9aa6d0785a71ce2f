// zlib-format streams through ZLibCompressKWZ and ZLibDecompressKWZ, in the calling order the
// classes are built for: pieces of at most 64 KiB in, each piece consumed before the next, the
// 128 KiB output buffer emptied after every step.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/files.h"
#include "tools/progress.h"

namespace kwzhost {

namespace {

const char* const kZlibHelp =
    "usage: kwzhost zlib compress [-l LEVEL] [-f] [IN [OUT]]\n"
    "       kwzhost zlib decompress [-f] [IN [OUT]]\n"
    "\n"
    "Streams IN into OUT in the zlib format (RFC 1950) through ZLibCompressKWZ or\n"
    "ZLibDecompressKWZ. IN and OUT default to standard input and output; - names them too.\n"
    "OUT appears only once it is complete.\n"
    "\n"
    "  -l, --level LEVEL  compression level, -1 (zlib's default, 6) or 0 to 9\n"
    "  -f, --force        overwrite an existing OUT; write compressed data to a terminal\n"
    "      --plugin PATH  the plug-in to load (default: beside kwzhost, or $KWZ_PLUGIN)\n"
    "  -h, --help         this text\n"
    "\n"
    "Exit status: 0 done, 1 error, 2 data after the end of the stream (ignored).\n";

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

void Compress(refhost::Host& host, InputFile& in, OutputStream& out, std::int32_t level) {
  refhost::ObjectRef stream = host.NewObject("ZLibCompressKWZ");
  stream.Call("InitZip", level);
  if (const std::int32_t code = ErrorOf(stream); code != kZOk) {
    throw Failure(in.name() + ": cannot start compressing: " + StreamText(stream, code));
  }
  Progress progress(in.name(), in.Size().value_or(0));
  std::vector<char> piece(kStreamInputCapacity);
  while (const std::size_t n = in.Read(piece.data(), piece.size())) {
    if (!stream.Call<bool>("SetInput", host.String(std::string_view(piece.data(), n)))) {
      throw Failure(in.name() + ": the compressor refused a piece of input");
    }
    while (stream.Call<std::int32_t>("InputAvail") > 0) {
      stream.Call("ProcessZip");
      const std::int32_t code = ErrorOf(stream);
      Drain(stream, out);
      if (code != kZOk) throw Failure(in.name() + ": " + StreamText(stream, code));
    }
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

// Returns true when data followed the end of the stream; it is not decompressed.
bool Decompress(refhost::Host& host, InputFile& in, OutputStream& out) {
  refhost::ObjectRef stream = host.NewObject("ZLibDecompressKWZ");
  stream.Call("InitZip");
  std::int32_t code = ErrorOf(stream);
  if (code != kZOk) {
    throw Failure(in.name() + ": cannot start decompressing: " + StreamText(stream, code));
  }
  Progress progress(in.name(), in.Size().value_or(0));
  bool trailing = false;
  std::vector<char> piece(kStreamInputCapacity);
  while (const std::size_t n = in.Read(piece.data(), piece.size())) {
    if (code == kZStreamEnd) {
      trailing = true;
      break;
    }
    if (!stream.Call<bool>("SetInput", host.String(std::string_view(piece.data(), n)))) {
      throw Failure(in.name() + ": the decompressor refused a piece of input");
    }
    do {
      stream.Call("ProcessZip");
      code = ErrorOf(stream);
      Drain(stream, out);
    } while (code == kZOk && stream.Call<std::int32_t>("InputAvail") > 0);
    if (code == kZStreamEnd && stream.Call<std::int32_t>("InputAvail") > 0) trailing = true;
    if (code != kZOk && code != kZStreamEnd) {
      throw Failure(in.name() + ": " + StreamText(stream, code));
    }
    progress.Advance(n);
  }
  // Output that found no room comes out now; without more input the stream must end here.
  while (code == kZOk) {
    stream.Call("ProcessZip");
    code = ErrorOf(stream);
    Drain(stream, out);
  }
  if (code == kZBufError) throw Failure(in.name() + ": unexpected end of data");
  if (code != kZStreamEnd) throw Failure(in.name() + ": " + StreamText(stream, code));
  stream.Call("EndZip");
  return trailing;
}

std::int32_t ParseLevel(const std::string& text) {
  std::size_t used = 0;
  int level = 0;
  try {
    level = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || level < -1 || level > 9) {
    throw UsageError("level must be -1 or 0 to 9, not '" + text + "'");
  }
  return level;
}

}  // namespace

int RunZlib(const Arguments& args) {
  const ParsedArguments parsed =
      ParseArguments(args, {{'l', "level", true}, {'f', "force", false}});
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
  if (operands.size() > 3) throw UsageError("zlib: one input and one output at most");
  const std::optional<std::string> levelText = parsed.Value("level");
  if (!compress && levelText) throw UsageError("zlib decompress takes no level");
  const std::int32_t level = levelText ? ParseLevel(*levelText) : -1;
  const bool force = parsed.Has('f');
  const std::string inPath = operands.size() > 1 ? operands[1] : "-";
  const std::string outPath = operands.size() > 2 ? operands[2] : "-";

  Session session(parsed);
  ExitStatus status;
  try {
    if (compress && outPath == "-" && !force && IsTerminal(stdout)) {
      throw Failure("compressed data not written to a terminal; use -f to force compression");
    }
    InputFile in(inPath);
    std::optional<PendingFile> pending;
    if (outPath != "-") pending.emplace(outPath, force);
    bool trailing = false;
    {
      std::optional<OutputStream> stream;
      if (pending) {
        stream.emplace(*pending);
      } else {
        stream.emplace("stdout");
      }
      OutputStream& out = *stream;
      if (compress) {
        Compress(session.host(), in, out, level);
      } else {
        trailing = Decompress(session.host(), in, out);
      }
      out.Finish();
    }
    if (pending) pending->Commit();
    if (trailing) status.Warning(in.name() + ": decompression OK, trailing data ignored");
  } catch (const Failure& failure) {
    status.Error(failure.what());
  }
  return session.ReportHostErrors() ? 1 : status.code();
}

}  // namespace kwzhost
