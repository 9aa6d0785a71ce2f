// A host whose exit handler calls a one-shot decompressor: the handler is registered before the
// plug-in is loaded, so on Linux the C runtime runs it after the plug-in's static destructors
// (Windows runs a program's handlers first and detaches its DLLs after). The calls must still give
// the content and touch nothing the destructors freed, which the sanitizer build and valgrind
// report.
//
//   kwz_exit_call METHOD    one of the one-shot decompressors
//
// Prints "exit calls gave the content" from the handler and ends with 0; any other outcome ends
// otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "refhost/reference_host.h"
#include "tests/support/sample_data.h"
#include "tests/support/zlib_reference.h"

namespace {

struct OneShot {
  const char* method;
  int windowBits;  // the format zlib writes for it
  bool sized;      // its argument is the content's size; otherwise a limit, 0 for none
};
constexpr OneShot kOneShots[] = {
    {"DecompressZLibKWZ", 15, true},
    {"DecompressGZipKWZ", 31, false},
    {"DecompressDeflateKWZ", -15, false},
    {"DecompressAnyKWZ", 31, false},
};

// Never destroyed: the handler calls through it after every static destructor that would run
// before it. Reachable to the end, so no leak check counts it.
refhost::Host* gHost = nullptr;
const OneShot* gCase = nullptr;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "kwz_exit_call %s: %s\n", gCase != nullptr ? gCase->method : "",
               why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// Decompresses a fresh stream `times` times; Fail()s unless every call gives the content.
void DecompressAndCheck(int times) {
  const std::string content = kwzsupport::SampleText(5000);
  const std::string packed = kwzsupport::ZlibDeflate(content, 6, gCase->windowBits);
  const std::int32_t argument = gCase->sized ? static_cast<std::int32_t>(content.size()) : 0;
  for (int i = 0; i < times; ++i) {
    const refhost::StringRef result =
        gHost->CallGlobal<refhost::StringRef>(gCase->method, gHost->String(packed), argument);
    if (result.IsNil()) Fail("call " + std::to_string(i) + " gave nil");
    if (result.Bytes() != content) Fail("call " + std::to_string(i) + " gave other bytes");
  }
  if (gHost->LiveStrings() != 0) Fail("host strings left alive");
  for (const std::string& error : gHost->Errors()) Fail("host: " + error);
}

// An exception cannot leave an exit handler.
void CallAtExit() {
  try {
    DecompressAndCheck(3);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  std::puts("exit calls gave the content");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  for (const OneShot& c : kOneShots) {
    if (argc == 2 && std::strcmp(argv[1], c.method) == 0) gCase = &c;
  }
  if (gCase == nullptr) {
    std::fprintf(stderr, "usage: kwz_exit_call METHOD (a one-shot decompressor)\n");
    return 2;
  }
  if (std::atexit(&CallAtExit) != 0) Fail("atexit refused the handler");
  try {
    gHost = new refhost::Host(refhost::DefaultPluginPath(KWZ_PLUGIN_FILE));
    // The decompressor the plug-in keeps is made now, so that its destructors have one to free.
    DecompressAndCheck(1);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  return 0;
}
