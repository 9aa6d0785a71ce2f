// Our patch to libdeflate, shown on the library itself. This program is built twice: against
// libdeflate as Debian ships it (KWZ_STOCK_LIBDEFLATE), which decodes every stream below that
// the table marks so, and against the build the plug-in carries, which fails each as zlib does.
// zlib, the peer, tells what each stream is.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <string>

#include "tests/support/files.h"
#include "tests/support/zlib_reference.h"
#include "tests/support/zlib_rejects.h"

namespace {

using namespace kwzsupport;  // NOLINT(google-build-using-namespace)

struct Decompressor {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Decompressor() { libdeflate_free_decompressor(d); }
};

TEST(LibdeflatePatchTest, EveryStreamZlibRejectsIsDecodedOnlyWithoutThePatch) {
  const Decompressor decompressor;
  ASSERT_NE(decompressor.d, nullptr);
  for (const RejectedStream& s : kZlibRejects) {
    SCOPED_TRACE(s.file);
    const std::string stream = ReadFile(std::string(KWZ_TEST_DATA) + "/zlib_rejects/" + s.file);
    const Inflated zlib = ZlibInflate(stream);
    EXPECT_EQ(zlib.result, Z_DATA_ERROR);
    EXPECT_EQ(zlib.message, s.zlibMessage);

    std::string out(1 << 16, '\0');
    std::size_t produced = 0;
    const libdeflate_result result = libdeflate_zlib_decompress(
        decompressor.d, stream.data(), stream.size(), out.data(), out.size(), &produced);
#if defined(KWZ_STOCK_LIBDEFLATE)
    if (s.releasedDecodes) {
      EXPECT_EQ(result, LIBDEFLATE_SUCCESS);
      EXPECT_GT(produced, 0u);
    } else {
      EXPECT_EQ(result, LIBDEFLATE_BAD_DATA);
    }
#else
    EXPECT_EQ(result, LIBDEFLATE_BAD_DATA);
#endif
  }
}

}  // namespace
