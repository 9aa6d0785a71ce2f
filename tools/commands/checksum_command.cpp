// Running checksums through CRC32MemoryKWZ and Adler32MemoryKWZ: each piece of a file is read
// into one host memoryblock, and each call continues from the previous call's result.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/commands/command_line.h"
#include "tools/commands/commands.h"
#include "tools/system/files.h"
#include "tools/system/progress.h"

namespace kwzhost {

namespace {

// The length goes to the plug-in as an int32, which 1048576 fits; a larger block must stay within
// 2^31-1.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

struct Checksum {
  const char* command;
  const char* method;
  std::uint32_t start;  // the value of a new checksum
};

// The start values are those the two algorithms define, and an empty input prints them unchanged:
// 00000000 for CRC-32, 00000001 for Adler-32.
constexpr Checksum kCrc32 = {"crc32", "CRC32MemoryKWZ", 0};
constexpr Checksum kAdler32 = {"adler32", "Adler32MemoryKWZ", 1};

// The checksum's description is chosen by its start value, so another Checksum starting at 0 would
// be described as CRC-32.
void PrintHelp(const Checksum& sum) {
  std::printf(
      "usage: kwzhost %s [FILE...]\n"
      "\n"
      "Prints the %s of each FILE in hex,\n"
      "followed by the file's name when there is more than one. Without FILE, or for -, reads\n"
      "standard input. The checksum runs through %s over a memoryblock, one MiB at a\n"
      "time, each call continuing from the last result.\n"
      "\n"
      "      --plugin PATH  the plug-in to load (default: beside kwzhost, or $KWZ_PLUGIN)\n"
      "  -h, --help         this text\n"
      "\n"
      "Exit status: 0 done, 1 error (a FILE that cannot be read; the others are still summed).\n",
      sum.command, sum.start == 0 ? "CRC-32 (as gzip and zip use it)" : "Adler-32 (RFC 1950)",
      sum.method);
}

int Run(const Checksum& sum, const Arguments& args) {
  const ParsedArguments parsed = ParseArguments(sum.command, args, {});
  if (parsed.Has('h')) {
    PrintHelp(sum);
    return 0;
  }
  // Counts the operands as typed: with none, standard input is read and its sum stands without a
  // name.
  const bool named = parsed.operands.size() > 1;
  const auto each = [&](Session& session, const std::string& operand, ExitStatus& /*status*/) {
    InputFile in(operand);
    refhost::Host& host = session.host();
    const refhost::MemoryBlockRef block = host.MemoryBlock(std::string(kBlockBytes, '\0'));
    Progress progress(in.name(), in.Size().value_or(0));
    std::uint32_t value = sum.start;
    // Reads straight into the host's block until a read gives 0 bytes. A 1.5 MiB file read in full
    // blocks takes two calls, of 1048576 and 524288 bytes.
    while (const std::size_t n = in.Read(block.data(), block.size())) {
      // Passing n rather than the block size matters after a short read, as the bytes past n are
      // left over from the previous piece or the initial zeros.
      value = host.CallGlobal<std::uint32_t>(sum.method, value, block, std::int32_t{0},
                                             static_cast<std::int32_t>(n));
      progress.Advance(n);
    }
    // Printed only once the whole input is summed, so a Failure on the way leaves no partial sum
    // in the output.
    if (named) {
      std::printf("%08x\t%s\n", static_cast<unsigned>(value), operand.c_str());
    } else {
      std::printf("%08x\n", static_cast<unsigned>(value));
    }
  };
  return ForEachOperand(parsed, each, [](ExitStatus& status) {
    // stdout may be buffered, so a full disk may show only at this flush; recording it as an error
    // makes the exit status 1.
    if (std::fflush(stdout) != 0) status.Error("stdout: " + SystemErrorText(errno));
  });
}

}  // namespace

int RunCrc32(const Arguments& args) { return Run(kCrc32, args); }
int RunAdler32(const Arguments& args) { return Run(kAdler32, args); }

}  // namespace kwzhost
