// Tests that load the built plug-in into the reference host.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "refhost/reference_host.h"
#include "tests/support/calling_orders.h"
#include "tests/support/check.h"
#include "tests/support/contract_for_tests.h"
#include "tests/support/gzip_calls.h"
#include "tests/support/sample_data.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_files.h"
#include "tests/support/zlib_reference.h"

namespace kwztest {

// The shared helpers and constants, by their plain names.
using namespace kwzsupport;  // NOLINT(google-build-using-namespace)

// The plug-in under test: $KWZ_PLUGIN, or the one beside the test program.
std::string PluginPath();
// A file of the committed test data.
std::string TestData(const std::string& name);

// Host options under which the resolver answers `entry` with null until a test supplies it: the
// plug-in then has no such service, as under a host that lacks it or cannot give it now.
inline refhost::Options Withholding(const char* entry) {
  refhost::Options options;
  options.withheld = {entry};
  return options;
}

// Each test gets a fresh load of the plug-in, and must leave no host string alive and no contract
// violation behind.
class PluginTest : public ::testing::Test {
 protected:
  virtual refhost::Options HostOptions() const { return {}; }
  void SetUp() override { host_ = std::make_unique<refhost::Host>(PluginPath(), HostOptions()); }
  void TearDown() override {
    // A load that failed in SetUp has failed the test already; reading its host would crash the
    // program and take the remaining tests with it.
    if (host_ == nullptr) return;
    EXPECT_EQ(host_->LiveStrings(), 0u) << "host strings leaked";
    for (const std::string& error : host_->Errors()) ADD_FAILURE() << "host: " << error;
    host_.reset();
  }
  refhost::Host& host() { return *host_; }
  refhost::StringRef Str(std::string_view bytes) { return host_->String(bytes); }

 private:
  std::unique_ptr<refhost::Host> host_;
};

// The class as the host registered it: exactly the contract's method and property rows, in order.
void ExpectContractRows(const refhost::ClassInfo& info, const ClassContract& expected);

// A streaming object with nothing waiting either way, nothing to fetch and no failure text, its
// counters at `totalInput` and `totalOutput`.
void ExpectStreamIdle(refhost::ObjectRef& object, std::int32_t totalInput,
                      std::int32_t totalOutput);

// True where Python can be run from the tests (not from the emulated Windows target).
bool PythonAvailable();
// What Python's zlib.decompress makes of `stream`; a test failure and "" when Python fails on it.
std::string PythonDecompress(const std::string& stream);

}  // namespace kwztest
