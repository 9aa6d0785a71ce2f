// kwzhost: loads the built plug-in exactly as a host does and uses it, through the records it
// registers and nothing else, on real files.
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "kwz_version.h"
#include "refhost/reference_host.h"
#include "tools/commands/command_line.h"
#include "tools/commands/commands.h"
#include "tools/commands/file_version.h"
#include "tools/system/files.h"

namespace kwzhost {

namespace {

const char* const kToolHelp =
    "usage: kwzhost [--plugin PATH] COMMAND [ARGS...]\n"
    "       kwzhost [--plugin PATH] --version\n"
    "\n"
    "Loads the KWZZipPlugin library as a host does and uses it on real files.\n"
    "\n"
    "commands:\n"
    "  info                      what a host sees: classes, members, global methods\n"
    "  gzip [OPTION]... FILE...  compress to FILE.gz through GZipFileKWZ, with gzip(1)'s\n"
    "                            options (-d, -t, -l, -v, -r, -S, ...)\n"
    "  gunzip [OPTION]... FILE.gz...\n"
    "                            decompress through GZipFileKWZ; gunzip -c is zcat\n"
    "  zlib compress|decompress [IN [OUT]]\n"
    "                            zlib, gzip or raw deflate streams through ZLibCompressKWZ and\n"
    "                            ZLibDecompressKWZ (--format, --flush for live pipes)\n"
    "  crc32 FILE...             CRC-32 through CRC32MemoryKWZ\n"
    "  adler32 FILE...           Adler-32 through Adler32MemoryKWZ\n"
    "\n"
    "The plug-in is the one beside kwzhost unless --plugin PATH or the environment variable\n"
    "KWZ_PLUGIN names another. 'kwzhost COMMAND --help' describes each command.\n";

struct Command {
  const char* name;
  int (*run)(const Arguments&);
};

constexpr Command kCommands[] = {
    {"info", &RunInfo}, {"gzip", &RunGzip},   {"gunzip", &RunGunzip},
    {"zlib", &RunZlib}, {"crc32", &RunCrc32}, {"adler32", &RunAdler32},
};

// kwzhost's own version, then the plug-in it would use: the version its file carries, read from
// the file (the two may come from different builds), and the zlib inside, which only the loaded
// plug-in can tell through `Version`. A path that holds no plug-in fails as every command fails,
// after kwzhost's own line.
int PrintVersions(const Arguments& pluginOptions) {
  std::fputs("kwzhost (" KWZ_PRODUCT_NAME ") " KWZ_VERSION "\n", stdout);
  std::fflush(stdout);
  Session session(ParseArguments("", pluginOptions, {}));
  const std::optional<std::string> zlib = ZlibVersion(session.host());
  const std::optional<FileVersion> version = ReadFileVersion(session.pluginPath());
  std::string line = "plug-in " + session.pluginPath();
  line += version ? ", version " + version->version : ", no version found in the file";
  if (zlib) line += ", zlib " + *zlib;
  std::printf("%s\n", line.c_str());
  return 0;
}

int Run(const Arguments& args) {
  // Options before the command word: --help, --version, and --plugin, which is handed on to the
  // command. The command's own options follow its word.
  const ParsedArguments top = ParseArguments("", args, {{0, "version", false}}, true);
  if (top.Has('h')) {
    std::fputs(kToolHelp, stdout);
    return 0;
  }
  Arguments passOn;
  for (const ParsedOption& o : top.options) {
    if (o.definition.longName != nullptr && std::strcmp(o.definition.longName, "plugin") == 0) {
      passOn.push_back("--plugin=" + o.value);
    }
  }
  if (top.Has("version")) return PrintVersions(passOn);
  if (top.operands.empty()) throw UsageError("no command given");
  const std::string& word = top.operands.front();
  if (word == "help") {
    std::fputs(kToolHelp, stdout);
    return 0;
  }
  for (const Command& command : kCommands) {
    if (word == command.name) {
      passOn.insert(passOn.end(), top.operands.begin() + 1, top.operands.end());
      return command.run(passOn);
    }
  }
  throw UsageError("unknown command '" + word + "'");
}

}  // namespace

}  // namespace kwzhost

int main(int argc, char** argv) {
  kwzhost::SetProgramName(argc > 0 ? argv[0] : nullptr);
  kwzhost::UseBinaryStandardStreams();
  kwzhost::InstallInterruptCleanup();
  const kwzhost::Arguments args(argv + 1, argv + argc);
  try {
    return kwzhost::Run(args);
  } catch (const kwzhost::Interrupted& interrupted) {
    return interrupted.status;
  } catch (const kwzhost::UsageError& e) {
    kwzhost::PrintMessage(e.what());
    const std::string help =
        e.command().empty() ? "kwzhost --help" : "kwzhost " + e.command() + " --help";
    std::fprintf(stderr, "Try '%s' for more information.\n", help.c_str());
  } catch (const kwzhost::Failure& e) {
    kwzhost::PrintMessage(e.what());
  } catch (const refhost::HostError& e) {
    // A member missing, or declared other than the tool calls it: the plug-in does not match.
    kwzhost::PrintMessage(std::string("the plug-in does not fit: ") + e.what());
  } catch (const std::exception& e) {
    kwzhost::PrintMessage(e.what());
  }
  return 1;
}
