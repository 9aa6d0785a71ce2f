// gzip and gunzip through GZipFileKWZ, which reads and writes gzip files by name: compressed
// output is written by the plug-in into a temporary file, decompressed output by the tool itself.
// Here are the commands themselves: what each mode does with each operand, folders followed
// down with -r, the checks of each file, where the output goes, and what -v and -l print;
// gzip_options.cpp reads the options, gzip_reading.cpp reads the layer, gzip_names.cpp makes the
// names, gzip_list.cpp words the figures.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kwz_version.h"
#include "tools/commands/command_line.h"
#include "tools/commands/commands.h"
#include "tools/commands/gzip_options.h"
#include "tools/gzip/gzip_list.h"
#include "tools/gzip/gzip_names.h"
#include "tools/gzip/gzip_reading.h"
#include "tools/system/files.h"
#include "tools/system/layer_pipe.h"
#include "tools/system/progress.h"

namespace kwzhost {

namespace fs = std::filesystem;

namespace {

const char* const kGzipHelp =
    "usage: kwzhost gzip [OPTION]... [FILE]...\n"
    "\n"
    "Compresses each FILE into FILE.gz through GZipFileKWZ, and removes FILE once FILE.gz is\n"
    "complete, as gzip(1) does; with -d, -t or -l it decompresses, tests or lists as gunzip does.\n"
    "Without FILE, or for -, reads standard input and writes standard output.\n"
    "\n"
    "  -c, --stdout, --to-stdout  write to standard output, keep the input files\n"
    "  -d, --decompress           decompress (as kwzhost gunzip)\n"
    "  -f, --force                overwrite existing output; compress links and files with\n"
    "                             other names; read or write a terminal; with -c, copy data\n"
    "                             that is not in gzip format unchanged\n"
    "  -k, --keep                 keep the input files\n"
    "  -l, --list                 list each compressed file: sizes, ratio, name (with -v also\n"
    "                             method, CRC and date)\n"
    "  -n, --no-name              store no name or time (never stored: the default here)\n"
    "  -N, --name                 decompressing, name the output and date it as the header does\n"
    "  -q, --quiet                no warnings\n"
    "  -r, --recursive            compress the files in each folder FILE, and in those below it,\n"
    "                             never through a link\n"
    "  -S, --suffix=SUF           use SUF instead of .gz\n"
    "      --synchronous          wait for each output to reach the disk before the input goes\n"
    "  -t, --test                 decompress and check each file, write nothing\n"
    "  -v, --verbose              name each file and its ratio on standard error\n"
    "  -1 .. -9, --fast, --best   compression level (default 6)\n"
    "  -V, --version, -L, --license  kwzhost's version or license\n"
    "      --plugin PATH          the plug-in to load (default: beside kwzhost, or $KWZ_PLUGIN)\n"
    "  -h, --help                 this text\n"
    "\n"
    "GZIP in the environment may hold -1..-9, --fast, --best, -n, -N, -q, -v and --rsyncable, as\n"
    "gzip 1.12 takes them there (with its warning). --rsyncable and --ascii are taken and\n"
    "ignored; -Z and -b are gzip's for LZW, which it no longer writes either.\n"
    "\n"
    "Exit status: 0 done, 1 error, 2 warning (a file skipped, data after the last member).\n";

const char* const kGunzipHelp =
    "usage: kwzhost gunzip [OPTION]... [FILE]...\n"
    "\n"
    "Decompresses each FILE.gz (or FILE.tgz and gzip(1)'s other suffixes) into FILE (FILE.tar)\n"
    "through GZipFileKWZ, and removes the input once the output is complete, as gunzip(1) does.\n"
    "Reads concatenated members as one stream. Without FILE, or for -, reads standard input and\n"
    "writes standard output; gunzip -c is zcat.\n"
    "\n"
    "Takes the options of kwzhost gzip (kwzhost gzip --help): -c, -f, -k, -l, -n, -N, -q, -r,\n"
    "-S SUF, -t, -v, --synchronous, -V, -L, --plugin PATH, -h; -S adds SUF to the suffixes\n"
    "looked for, first.\n"
    "\n"
    "Exit status: 0 done, 1 error, 2 warning (a file skipped, data after the last member).\n";

const char* const kLicense =
    "Copyright (C) 2026 the KWZZipPlugin authors\n"
    "This is free software under the zlib license (LICENSE in the package): it may be used,\n"
    "changed and passed on by anyone; it comes with no warranty.\n";

// The header and trailer of a gzip file the layer writes: no name, no time, no extra fields.
constexpr std::int64_t kLayerHeaderBytes = 10 + 8;

// Compresses all of `in` into a gzip file at `layerPath`; `name` is what messages call it. With
// `pipe`, `layerPath` is a pipe whose thread writes the output. Returns the bytes read.
std::uint64_t WriteGzip(refhost::Host& host, InputFile& in, const std::string& layerPath, int level,
                        const std::string& name, LayerPipe* pipe) {
  refhost::ObjectRef file = OpenGzip(host, layerPath, "wb" + std::to_string(level), name);
  if (pipe != nullptr) pipe->Start();
  Progress progress(in.name(), in.Size().value_or(0));
  std::vector<char> piece(kPieceBytes);
  std::uint64_t read = 0;
  while (const std::size_t n = in.Read(piece.data(), piece.size())) {
    ThrowIfInterrupted();
    read += n;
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
  return read;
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
    status.Warning(path + " is not a directory or a regular file - ignored");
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

// One run of gzip or gunzip over its operands: the options, the host, the exit status, and what
// a listing adds up.
class GzipRun {
 public:
  GzipRun(Session& session, const GzipOptions& options, ExitStatus& status)
      : session_(session), o_(options), status_(status) {}

  void Operand(const std::string& operand);
  void FinishListing();

 private:
  void StandardInput();
  void Recurse(platform::Folder& folder, const std::string& shown);
  void File(OperandFolder& place, const std::string& shown, bool named);
  void Compress(OperandFolder& place, const std::string& shown, bool named);
  void Decompress(OperandFolder& place, std::string shown, bool named);
  void List(InputFile& in, const std::string& shown, const std::string& plain);
  // The compressed file `shown` stands for, as gunzip finds it: the name itself, or the name
  // with a suffix added when only that exists. Updates `shown` and the name in `place`; none when
  // the name has no suffix and, in a folder followed down, is to be skipped.
  std::optional<std::string> CompressedName(OperandFolder& place, std::string& shown, bool named);
  void ReportEnding(Ending ending, const std::string& name);
  bool Verbose() const { return o_.verbose > 0; }
  bool InputIsTerminal() const { return o_.presumeInputTerminal || IsTerminal(stdin); }

  Session& session_;
  const GzipOptions& o_;
  ExitStatus& status_;
  // The listing: its title once printed, the totals so far, and the header bytes the last file
  // left out of its ratio, which gzip(1) leaves out of the totals' too.
  bool titled_ = false;
  std::uint64_t totalCompressed_ = 0;
  std::uint64_t totalUncompressed_ = 0;
  std::uint64_t lastHeaderBytes_ = 0;
};

void GzipRun::ReportEnding(Ending ending, const std::string& name) {
  if (ending == Ending::kGarbage) {
    status_.Warning(name + ": decompression OK, trailing garbage ignored");
  } else if (ending == Ending::kZeros && Verbose()) {
    status_.Warning(name + ": decompression OK, trailing zero bytes ignored");
  }
}

void GzipRun::Operand(const std::string& operand) {
  if (operand == "-") {
    StandardInput();
    return;
  }
  OperandFolder place(operand);
  if (o_.recursive && place.IsFolder()) {
    platform::Folder folder;
    int error = 0;
    if (!platform::OpenFolderIn(place.folder(), place.name(), folder, error)) {
      throw Failure(operand + ": " + platform::ErrorText(error));
    }
    folder.path = operand;
    Recurse(folder, operand);
    return;
  }
  File(place, operand, true);
}

// Every name in the folder, in the order the system lists them, as gzip(1) takes them; a folder
// met on the way is followed down at once, never through a link. Takes `top` over.
void GzipRun::Recurse(platform::Folder& top, const std::string& shown) {
  struct Frame {
    platform::Folder folder;
    std::string shown;
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  struct Frames {
    std::vector<Frame> open;
    ~Frames() {
      for (Frame& frame : open) platform::CloseFolder(frame.folder);
    }
  } frames;
  const auto enter = [&](platform::Folder& folder, const std::string& path) {
    frames.open.push_back({folder, path, {}, 0});
    folder = platform::Folder{};
    int error = 0;
    if (!platform::ListFolder(frames.open.back().folder, frames.open.back().names, error)) {
      throw Failure(path + ": " + platform::ErrorText(error));
    }
  };
  enter(top, shown);
  while (!frames.open.empty()) {
    Frame& frame = frames.open.back();
    if (frame.next == frame.names.size()) {
      platform::CloseFolder(frame.folder);
      frames.open.pop_back();
      continue;
    }
    const std::string name = frame.names[frame.next++];
    const std::string path = frame.shown.empty() || frame.shown.back() == '/'
                                 ? frame.shown + name
                                 : frame.shown + "/" + name;
    try {
      if (platform::IsFolderName(frame.folder, name)) {
        platform::Folder below;
        int error = 0;
        if (!platform::OpenFolderIn(frame.folder, name, below, error)) {
          throw Failure(path + ": " + platform::ErrorText(error));
        }
        below.path = path;
        enter(below, path);
      } else {
        OperandFolder place(frame.folder, name, path);
        File(place, path, false);
      }
    } catch (const Failure& failure) {
      status_.Error(failure.what());
    }
  }
}

void GzipRun::File(OperandFolder& place, const std::string& shown, bool named) {
  if (o_.mode == GzipMode::kCompress) {
    Compress(place, shown, named);
  } else {
    Decompress(place, shown, named);
  }
}

void GzipRun::StandardInput() {
  refhost::Host& host = session_.host();
  if (o_.mode == GzipMode::kList) {
    InputFile in("-");
    List(in, "stdin", "stdout");
    return;
  }
  if (o_.mode == GzipMode::kCompress) {
    if (!o_.force && IsTerminal(stdout)) {
      throw Failure(
          "compressed data not written to a terminal. Use -f to force compression.\n"
          "For help, type: kwzhost gzip -h");
    }
    InputFile in("-");
    OutputStream out("stdout");
    std::uint64_t read = 0;
    {
      const std::unique_ptr<LayerPipe> pipe = LayerPipe::IntoOutput(out);
      read = WriteGzip(host, in, pipe->name(), o_.level, "stdout", pipe.get());
    }
    out.Finish();
    if (Verbose()) {
      FinishLine(RatioText(read, static_cast<std::int64_t>(out.written()) - kLayerHeaderBytes));
    }
    return;
  }
  if (!o_.force && InputIsTerminal()) {
    throw Failure(
        "compressed data not read from a terminal. Use -f to force decompression.\n"
        "For help, type: kwzhost gzip -h");
  }
  const bool test = o_.mode == GzipMode::kTest;
  OutputStream out("stdout",
                   test ? OutputStream::Sink::kNowhere : OutputStream::Sink::kStandardOutput);
  const ReadOutcome outcome = ReadGzipStandardInput(host, out, o_.force && !test);
  out.Finish();
  ReportEnding(outcome.ending, "stdin");
  if (test && Verbose() && outcome.ending == Ending::kClean) FinishLine(" OK");
}

void GzipRun::Compress(OperandFolder& place, const std::string& shown, bool named) {
  const bool refuseLinks = !o_.force && !o_.toStdout;
  std::optional<InputFile> in;
  in.emplace(place.folder(), place.name(), shown, !refuseLinks);
  if (!CheckInput(*in, refuseLinks, o_.toStdout, status_)) return;
  const std::string& suffix = o_.suffix.empty() ? std::string(".gz") : o_.suffix;
  if (const std::optional<SuffixMatch> found = MatchSuffix(place.name(), o_.suffix)) {
    if (named || Verbose()) {
      status_.Note(shown + " already has " + shown.substr(shown.size() - found->length) +
                   " suffix -- unchanged");
    }
    return;
  }
  if (o_.toStdout) {
    if (Verbose()) StartLine(shown + ":\t");
    OutputStream out("stdout");
    std::uint64_t read = 0;
    {
      const std::unique_ptr<LayerPipe> pipe = LayerPipe::IntoOutput(out);
      read = WriteGzip(session_.host(), *in, pipe->name(), o_.level, "stdout", pipe.get());
    }
    out.Finish();
    if (Verbose()) {
      FinishLine(RatioText(read, static_cast<std::int64_t>(out.written()) - kLayerHeaderBytes) +
                 " -- replaced with stdout");
    }
    return;
  }
  std::string target = shown + suffix;
  std::string targetName = place.name() + suffix;
  // As gzip(1) does, a name one byte too long for the folder is shortened rather than refused.
  if (const std::size_t limit = place.NameLimit(); targetName.size() > limit) {
    const std::optional<std::string> fitted = FitCompressedName(targetName, limit, suffix);
    if (!fitted) throw Failure(shown + ": " + SystemErrorText(ENAMETOOLONG));
    targetName = *fitted;
    target = (fs::path(shown).parent_path() / targetName).string();
    status_.Note(shown + " compressed to " + target);
  }
  if (!o_.force && place.Taken(targetName)) {
    status_.Warning(target + " already exists;\tnot overwritten", true);
    return;
  }
  PendingFile pending(place.folder(), targetName, target, o_.force);
  if (Verbose()) StartLine(shown + ":\t");
  std::uint64_t read = 0;
  std::uint64_t written = 0;
  if (const std::optional<std::string> layerName = pending.LayerName()) {
    read = WriteGzip(session_.host(), *in, *layerName, o_.level, target, nullptr);
    written = pending.Size();
  } else {
    // No name reaches the open file: the layer writes into a pipe, and the tool into the file.
    OutputStream out(pending);
    {
      const std::unique_ptr<LayerPipe> pipe = LayerPipe::IntoOutput(out);
      read = WriteGzip(session_.host(), *in, pipe->name(), o_.level, target, pipe.get());
    }
    written = out.written();
  }
  pending.CopyAttributesFrom(*in);
  if (o_.synchronous) pending.Sync();
  const bool removesTarget = in->facts()->removesTarget;
  const platform::Identity inputId = in->nameId();
  in.reset();  // closed before it is removed: Windows cannot remove an open file
  FinishInPlace(pending, place, place.name(), inputId, shown, removesTarget, o_.keep, status_);
  if (Verbose()) {
    FinishLine(RatioText(read, static_cast<std::int64_t>(written) - kLayerHeaderBytes) +
               (o_.keep ? " -- created " : " -- replaced with ") + target);
  }
}

// `name` in the folder of the operand `shown`, as messages call it.
std::string Beside(const std::string& shown, const std::string& name) {
#ifdef _WIN32
  const std::size_t slash = shown.find_last_of("/\\");
#else
  const std::size_t slash = shown.rfind('/');
#endif
  return slash == std::string::npos ? name : shown.substr(0, slash + 1) + name;
}

// The name a header stores, without its folders, as -N takes it; none when nothing is left of it
// that could name a file in the input's folder.
std::optional<std::string> StoredName(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
#ifdef _WIN32
  const std::size_t slash = stored->find_last_of("/\\:");
#else
  const std::size_t slash = stored->rfind('/');
#endif
  std::string name = slash == std::string::npos ? *stored : stored->substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// gzip(1)'s ratio of a decompressed file: the last member's output against the whole file, less
// the header and trailer when there is one member and nothing after it.
std::string DecompressedRatio(const ReadOutcome& outcome, const InputFile& in) {
  const auto size = static_cast<std::int64_t>(in.Size().value_or(0));
  if (!outcome.facts) return RatioText(outcome.output, size);
  const MemberFacts& facts = *outcome.facts;
  const bool single = facts.members == 1 && outcome.ending == Ending::kClean;
  return RatioText(facts.lastOutput,
                   size - (single ? static_cast<std::int64_t>(facts.firstHeaderBytes) + 8 : 0));
}

std::optional<std::string> GzipRun::CompressedName(OperandFolder& place, std::string& shown,
                                                   bool named) {
  std::string name = place.name();
  if (!named) {
    // In a folder followed down, only names with a suffix are compressed files.
    if (MatchSuffix(name, o_.suffix)) return name;
    if (Verbose()) status_.Warning(shown + ": unknown suffix -- ignored");
    return std::nullopt;
  }
  // As gzip(1) does, "name" stands for "name.gz" (or another suffix, -S first) when only that
  // exists.
  if (place.Taken(name) || MatchSuffix(name, o_.suffix)) return name;
  std::vector<std::string> suffixes;
  if (!o_.suffix.empty()) suffixes.push_back(o_.suffix);
  suffixes.insert(suffixes.end(), std::begin(kAddedSuffixes), std::end(kAddedSuffixes));
  std::string added = suffixes.front();
  for (const std::string& suffix : suffixes) {
    if (place.Taken(name + suffix)) {
      added = suffix;
      break;
    }
  }
  shown += added;
  return name + added;
}

void GzipRun::Decompress(OperandFolder& place, std::string shown, bool named) {
  const std::optional<std::string> found = CompressedName(place, shown, named);
  if (!found) return;
  const std::string& name = *found;
  const bool toStdout = o_.toStdout || o_.mode == GzipMode::kTest || o_.mode == GzipMode::kList;
  const bool refuseLinks = !o_.force && !toStdout;
  refhost::Host& host = session_.host();
  std::optional<InputFile> in;
  in.emplace(place.folder(), name, shown, !refuseLinks);
  if (!CheckInput(*in, refuseLinks, toStdout, status_)) return;
  if (o_.mode == GzipMode::kList) {
    List(*in, shown, PlainName(shown, o_.suffix).value_or(shown));
    return;
  }
  const bool passThrough = o_.force && o_.mode == GzipMode::kDecompress && o_.toStdout;
  std::optional<std::string> target;
  std::optional<std::string> targetName;
  if (!toStdout) {
    target = PlainName(shown, o_.suffix);
    targetName = PlainName(name, o_.suffix);
    if (!target || !targetName) {
      status_.Warning(shown + ": unknown suffix -- ignored");
      return;
    }
  }
  // Its faults, and a start that is not gzip, are told before anything is made, as gzip(1) tells
  // them.
  const std::optional<MemberFacts> header = ReadFirstHeader(host, *in, passThrough);
  if (o_.mode == GzipMode::kTest) {
    if (Verbose()) StartLine(shown + ":\t");
    OutputStream nowhere(shown, OutputStream::Sink::kNowhere);
    const ReadOutcome outcome = ReadGzipFile(host, *in, nowhere, false, false);
    ReportEnding(outcome.ending, shown);
    if (Verbose()) FinishLine(" OK");
    return;
  }
  if (o_.toStdout) {
    if (Verbose()) StartLine(shown + ":\t");
    OutputStream out("stdout");
    const ReadOutcome outcome = ReadGzipFile(host, *in, out, passThrough, true, Verbose());
    out.Finish();
    ReportEnding(outcome.ending, shown);
    if (Verbose()) FinishLine(DecompressedRatio(outcome, *in) + " -- replaced with stdout");
    return;
  }
  if (o_.storedName && header) {
    if (const std::optional<std::string> stored = StoredName(header->firstName)) {
      targetName = *stored;
      target = Beside(shown, *stored);
    }
  }
  if (!o_.force && place.Taken(*targetName)) {
    status_.Warning(*target + " already exists;\tnot overwritten", true);
    return;
  }
  PendingFile pending(place.folder(), *targetName, *target, o_.force);
  if (Verbose()) StartLine(shown + ":\t");
  OutputStream out(pending);
  const ReadOutcome outcome =
      ReadGzipFile(host, *in, out, false, false, Verbose() || o_.storedTime);
  std::optional<std::int64_t> modified;
  if (o_.storedTime) {
    const std::uint32_t time = outcome.facts ? outcome.facts->lastTime : header->lastTime;
    if (time != 0) modified = time;
  }
  pending.CopyAttributesFrom(*in, modified);
  if (o_.synchronous) pending.Sync();
  const std::string ratio = Verbose() ? DecompressedRatio(outcome, *in) : std::string();
  const bool removesTarget = in->facts()->removesTarget;
  const platform::Identity inputId = in->nameId();
  in.reset();  // closed before it is removed: Windows cannot remove an open file
  FinishInPlace(pending, place, name, inputId, shown, removesTarget, o_.keep, status_);
  ReportEnding(outcome.ending, shown);
  if (Verbose()) FinishLine(ratio + (o_.keep ? " -- created " : " -- replaced with ") + *target);
}

void GzipRun::List(InputFile& in, const std::string& shown, const std::string& plain) {
  // A file read and found wanting leaves no header bytes for the totals to take off.
  lastHeaderBytes_ = 0;
  const ScanOutcome scanned = ScanGzip(session_.host(), in);
  if (scanned.ending == Ending::kGarbage) {
    // gzip(1) lists no line for such a file, only the warning.
    ReportEnding(scanned.ending, shown);
    return;
  }
  const MemberFacts& facts = scanned.facts;
  ListEntry entry;
  entry.compressed = in.Size().value_or(scanned.input);
  entry.uncompressed = facts.lastOutput;
  const bool single = facts.members == 1 && scanned.ending == Ending::kClean;
  entry.headerBytes = single ? facts.firstHeaderBytes + 8 : 0;
  entry.crc = facts.lastCrc;
  if (o_.storedTime && facts.lastTime != 0) {
    entry.time = facts.lastTime;
  } else {
    entry.time = in.facts() ? platform::ModifiedSeconds(*in.facts())
                            : static_cast<std::int64_t>(std::time(nullptr));
  }
  entry.name = plain;
  if (o_.storedName && in.facts()) {
    if (const std::optional<std::string> stored = StoredName(facts.firstName)) {
      entry.name = Beside(shown, *stored);
    }
  }
  if (!o_.quiet && !titled_) std::printf("%s\n", ListTitle(Verbose()).c_str());
  titled_ = true;
  std::printf("%s\n", ListLine(entry, Verbose()).c_str());
  totalCompressed_ += entry.compressed;
  totalUncompressed_ += entry.uncompressed;
  lastHeaderBytes_ = entry.headerBytes;
}

void GzipRun::FinishListing() {
  if (o_.mode == GzipMode::kList && titled_ && !o_.quiet && o_.operands.size() > 1) {
    std::printf(
        "%s\n",
        ListTotals(totalCompressed_, totalUncompressed_, lastHeaderBytes_, Verbose()).c_str());
  }
}

int RunGzipLike(const Arguments& args, const char* command) {
  const char* environment = std::getenv("GZIP");
  const GzipOptions o = ReadGzipOptions(
      command, args,
      environment != nullptr ? std::optional<std::string>(environment) : std::nullopt);
  switch (o.action) {
    case GzipAction::kHelp:
      std::fputs(std::strcmp(command, "gunzip") == 0 ? kGunzipHelp : kGzipHelp, stdout);
      return 0;
    case GzipAction::kVersion:
    case GzipAction::kLicense:
      std::fputs("kwzhost (" KWZ_PRODUCT_NAME ") " KWZ_VERSION "\n", stdout);
      if (o.action == GzipAction::kLicense) std::fputs(kLicense, stdout);
      return 0;
    case GzipAction::kRun:
      break;
  }
  if (!o.quiet) {
    for (const std::string& notice : o.notices) PrintMessage(notice);
  }
  ParsedArguments forSession = ParseArguments(command, o.pluginOptions, {});
  Session session(forSession);
  ExitStatus status;
  status.SetQuiet(o.quiet);
  GzipRun run(session, o, status);
  std::vector<std::string> operands = o.operands;
  if (operands.empty()) operands.emplace_back("-");
  for (const std::string& operand : operands) {
    try {
      run.Operand(operand);
    } catch (const Failure& failure) {
      status.Error(failure.what());
    }
  }
  run.FinishListing();
  if (std::fflush(stdout) != 0) status.Error("stdout: " + SystemErrorText(errno));
  return session.ReportHostErrors() ? 1 : status.code();
}

}  // namespace

int RunGzip(const Arguments& args) { return RunGzipLike(args, "gzip"); }
int RunGunzip(const Arguments& args) { return RunGzipLike(args, "gunzip"); }

}  // namespace kwzhost
