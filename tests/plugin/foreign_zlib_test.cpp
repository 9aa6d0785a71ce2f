// A host process that carries a zlib of its own, exported from the program (another version, or a
// statically linked copy built with its symbols visible), must not answer the plug-in's zlib
// calls: the plug-in runs the zlib it was built with. This program links no zlib and exports
// two impostors, which the dynamic loader would bind first if the plug-in looked zlib up in the
// process.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "refhost/reference_host.h"

#ifdef _WIN32
#define KWZ_PROCESS_EXPORT
#else
#define KWZ_PROCESS_EXPORT __attribute__((visibility("default"), used))
#endif

extern "C" {
// zlib's own signatures, so that a plug-in that imports zlib would bind exactly these.
KWZ_PROCESS_EXPORT const char* zlibVersion(void) { return "0.0-impostor"; }
KWZ_PROCESS_EXPORT unsigned long crc32(unsigned long, const unsigned char*, unsigned int) {
  return 0x0BADC0DEul;
}
}

namespace {

using refhost::Host;
using refhost::ObjectRef;
using refhost::StringRef;

TEST(ForeignZlibTest, ZlibOfTheProcessAnswersNothing) {
  Host host(refhost::DefaultPluginPath(KWZ_PLUGIN_FILE));
  for (const char* name : {"ZLibCompressKWZ", "ZLibDecompressKWZ", "GZipFileKWZ"}) {
    SCOPED_TRACE(name);
    ObjectRef object = host.NewObject(name);
    const StringRef version = object.Get<StringRef>("Version");
    ASSERT_FALSE(version.IsNil());
    EXPECT_EQ(version.Bytes(), "1.3.1");
  }
  EXPECT_EQ(host.CallGlobal<std::uint32_t>("CRC32StringKWZ", 0u, host.String("123456789")),
            0xCBF43926u);
  EXPECT_EQ(host.LiveStrings(), 0u);
  EXPECT_TRUE(host.Errors().empty());
}

}  // namespace
