/*
 * Helpers shared by the plug-in tests: they compare a registered class with its contract, check
 * that a streaming object is idle, and let Python's zlib act as an independent decompressor.
 * Mismatches are reported through GoogleTest's macros, so they fail the calling test, but the
 * caller goes on running even when an ASSERT ends a helper early.
 */
#include "tests/plugin/plugin_test.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kwztest {

std::string PluginPath() { return refhost::DefaultPluginPath(KWZ_PLUGIN_FILE); }

std::string TestData(const std::string& name) { return std::string(KWZ_TEST_DATA) + "/" + name; }

void ExpectContractRows(const refhost::ClassInfo& info, const ClassContract& expected) {
  SCOPED_TRACE(expected.name);
  EXPECT_EQ(info.dataSize, DataSize(expected));
  // Stops here on a different count, since the loop indexes both tables by the same position.
  ASSERT_EQ(info.methods.size(), expected.methodCount);
  for (std::size_t i = 0; i < expected.methodCount; ++i) {
    EXPECT_EQ(info.methods[i].declarationText, expected.declarations[i]);
  }
  ASSERT_EQ(info.properties.size(), expected.propertyCount);
  for (std::size_t i = 0; i < expected.propertyCount; ++i) {
    const refhost::PropertyInfo& row = info.properties[i];
    const PropertyRow& want = expected.properties[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(row.name, want.name);
    EXPECT_EQ(row.type, refhost::ParseTypeName(want.type));
    EXPECT_EQ(row.direct(), want.direct);
    // A direct property has the kDirectField marker as its setter and the field's offset as its
    // parameter; the others must have parameter 0.
    if (want.direct) {
      EXPECT_EQ(row.setter, kwz::kDirectField);
      EXPECT_EQ(row.parameter, Offset(want));
    } else {
      EXPECT_EQ(row.setter != kwz::kReadOnly, want.writable);
      EXPECT_NE(row.setter, kwz::kDirectField);
      EXPECT_EQ(row.parameter, 0u);
    }
  }
}

void ExpectStreamIdle(refhost::ObjectRef& object, std::int32_t totalInput,
                      std::int32_t totalOutput) {
  EXPECT_EQ(object.Get<std::int32_t>("TotalInput"), totalInput);
  EXPECT_EQ(object.Get<std::int32_t>("TotalOutput"), totalOutput);
  EXPECT_EQ(InputAvail(object), 0);
  EXPECT_EQ(OutputSize(object), 0);
  EXPECT_TRUE(object.Call<refhost::StringRef>("GetOutput").IsNil());
  EXPECT_EQ(ErrorMessage(object), "<nil>");
}

bool PythonAvailable() {
#if defined(_WIN32)
  return false;
#else
  // Static, so the shell is started once per test program and later calls reuse the answer.
  static const bool available = std::system("python3 -c pass >/dev/null 2>&1") == 0;
  return available;
#endif
}

std::string PythonDecompress(const std::string& stream) {
  namespace fs = std::filesystem;
  const TempFolder folder("python");
  const fs::path in = folder / "in.zz";
  const fs::path out = folder / "out.bin";
  // The unnamed stream closes at the end of this statement, so the bytes are on file before Python
  // opens it.
  std::ofstream(in, std::ios::binary) << stream;
  const std::string command =
      "python3 -c \"import sys, zlib; open(sys.argv[2], 'wb').write("
      "zlib.decompress(open(sys.argv[1], 'rb').read()))\" '" +
      in.string() + "' '" + out.string() + "'";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << "Python's zlib refused the stream";
  return status == 0 ? ReadFile(out.string()) : std::string();
}

}  // namespace kwztest
