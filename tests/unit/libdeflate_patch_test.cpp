// Our patch to libdeflate, shown on the library itself. This program is built twice: against
// libdeflate as Debian ships it (KWZ_STOCK_LIBDEFLATE), which decodes every stream below that
// the table marks so, and against the build the plug-in carries, which fails each as zlib does.
// zlib, the peer, tells what each stream is.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <string>

#include "tests/support/sample_data.h"
#include "tests/support/test_files.h"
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

// The careful loop at a stream's end copies matches a word at a time while a whole word fits
// before the end of the room: streams of nothing but overlapping matches of 258 bytes, decoded
// into a room that ends exactly with the content, one byte short of it and 1024 bytes past it,
// give zlib's content (or, one byte short, no content at all).
TEST(LibdeflatePatchTest, LongMatchesAtTheEndDecodeAsZlibDoes) {
  const Decompressor decompressor;
  ASSERT_NE(decompressor.d, nullptr);
  for (const std::size_t distance : {1u, 2u, 3u, 7u, 8u, 9u}) {
    for (const std::size_t matches : {1u, 2u, 5u, 64u, 255u}) {
      SCOPED_TRACE(testing::Message() << "distance " << distance << ", " << matches << " matches");
      const std::string content = Periodic(distance, distance + 258 * matches);
      const std::string raw = ZlibDeflate(content, 9, -15);
      ASSERT_EQ(ZlibInflateWhole(raw, -15, content.size()), content);
      for (const std::size_t room : {content.size(), content.size() - 1, content.size() + 1024}) {
        std::string out(room, '\0');
        std::size_t produced = 0;
        const libdeflate_result result = libdeflate_deflate_decompress(
            decompressor.d, raw.data(), raw.size(), out.data(), out.size(), &produced);
        if (room < content.size()) {
          EXPECT_EQ(result, LIBDEFLATE_INSUFFICIENT_SPACE) << room;
        } else {
          ASSERT_EQ(result, LIBDEFLATE_SUCCESS) << room;
          EXPECT_EQ(out.substr(0, produced), content) << room;
        }
      }
    }
  }
}

}  // namespace
