// gzip and gunzip through GZipFileKWZ, which reads and writes gzip files by name: compressed
// output is written by the plug-in into a temporary file, decompressed output by the tool itself.
// Here are the commands themselves: their options, the checks of each operand, and where the
// output goes; gzip_reading.cpp reads the layer, gzip_names.cpp makes the names.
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

#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/files.h"
#include "tools/gzip_names.h"
#include "tools/gzip_reading.h"
#include "tools/layer_pipe.h"
#include "tools/progress.h"

namespace kwzhost {

namespace fs = std::filesystem;

namespace {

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
// output is in place, and only while its name in the folder is still the file that was read.
void FinishInPlace(PendingFile& pending, const OperandFolder& place, const std::string& inputName,
                   const platform::Identity& inputId, const std::string& input, bool removesTarget,
                   bool keep, ExitStatus& status) {
  pending.Commit();
  if (keep) return;
  if (removesTarget) {
    status.Note(input + ": a link this system cannot remove without its target -- kept");
    return;
  }
  place.Remove(inputName, inputId, input);
}

void Compress(Session& session, const std::string& operand, const GzipFlags& flags,
              ExitStatus& status) {
  const bool toStdout = flags.toStdout || operand == "-";
  const bool refuseLinks = !flags.force && !toStdout;
  // In place, everything of the run is reached through the folder, opened before anything else.
  std::optional<OperandFolder> place;
  std::optional<InputFile> in;
  if (toStdout) {
    in.emplace(operand, !refuseLinks);
  } else {
    place.emplace(operand);
    in.emplace(place->folder(), place->name(), operand, !refuseLinks);
  }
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
  if (const Suffix* suffix = FindSuffix(place->name())) {
    const std::size_t length = std::strlen(suffix->compressed);
    status.Note(operand + " already has " + operand.substr(operand.size() - length) +
                " suffix -- unchanged");
    return;
  }
  std::string target = operand + ".gz";
  std::string targetName = place->name() + ".gz";
  // As gzip(1) does, a name one byte too long for the folder is shortened rather than refused.
  if (const std::size_t limit = place->NameLimit(); targetName.size() > limit) {
    const std::optional<std::string> fitted = FitCompressedName(targetName, limit);
    if (!fitted) throw Failure(operand + ": " + SystemErrorText(ENAMETOOLONG));
    targetName = *fitted;
    target = (fs::path(operand).parent_path() / targetName).string();
    status.Note(operand + " compressed to " + target);
  }
  if (!flags.force && place->Taken(targetName)) {
    status.Warning(target + " already exists; not overwritten");
    return;
  }
  PendingFile pending(place->folder(), targetName, target, flags.force);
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
  const platform::Identity inputId = in->nameId();
  in.reset();  // closed before it is removed: Windows cannot remove an open file
  FinishInPlace(pending, *place, place->name(), inputId, operand, removesTarget, flags.keep,
                status);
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
  // In place, everything of the run is reached through the folder, opened before anything else.
  std::optional<OperandFolder> place;
  if (!flags.toStdout) place.emplace(operand);
  // The input's name in the folder; to standard output, its path.
  std::string name = place ? place->name() : operand;
  const auto taken = [&](const std::string& candidate) {
    return place ? place->Taken(candidate) : NameTaken(candidate);
  };
  // As gzip(1) does, "name" stands for "name.gz" (or another suffix) when only that exists.
  if (!taken(name) && !PlainName(operand)) {
    const char* added = kAddedSuffixes[0];
    for (const char* suffix : kAddedSuffixes) {
      if (taken(name + suffix)) {
        added = suffix;
        break;
      }
    }
    operand += added;
    name += added;
  }
  const bool refuseLinks = !flags.force && !flags.toStdout;
  std::optional<InputFile> in;
  if (place) {
    in.emplace(place->folder(), name, operand, !refuseLinks);
  } else {
    in.emplace(operand, !refuseLinks);
  }
  if (!CheckInput(*in, refuseLinks, flags.toStdout, status)) return;
  if (flags.toStdout) {
    OutputStream out("stdout");
    const Ending ending = ReadGzipFile(session.host(), *in, out, flags.force, true);
    out.Finish();
    ReportEnding(ending, operand, status);
    return;
  }
  const std::optional<std::string> target = PlainName(operand);
  const std::optional<std::string> targetName = PlainName(name);
  if (!target || !targetName) {
    status.Warning(operand + ": unknown suffix -- ignored");
    return;
  }
  if (!flags.force && place->Taken(*targetName)) {
    status.Warning(*target + " already exists; not overwritten");
    return;
  }
  PendingFile pending(place->folder(), *targetName, *target, flags.force);
  OutputStream out(pending);
  const Ending ending = ReadGzipFile(session.host(), *in, out, false, false);
  pending.CopyAttributesFrom(*in);
  const bool removesTarget = in->facts()->removesTarget;
  const platform::Identity inputId = in->nameId();
  in.reset();  // closed before it is removed: Windows cannot remove an open file
  FinishInPlace(pending, *place, name, inputId, operand, removesTarget, flags.keep, status);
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

  return ForEachOperand(parsed,
                        [&](Session& session, const std::string& operand, ExitStatus& status) {
                          if (compress) {
                            Compress(session, operand, flags, status);
                          } else {
                            Decompress(session, operand, flags, status);
                          }
                        });
}

}  // namespace

int RunGzip(const Arguments& args) { return RunGzipLike(args, true); }
int RunGunzip(const Arguments& args) { return RunGzipLike(args, false); }

}  // namespace kwzhost
