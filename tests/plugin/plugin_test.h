// Tests that load the built plug-in into the reference host.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/reference_host.h"

namespace kwztest {

// The plug-in under test: $KWZ_PLUGIN, or the one beside the test program.
std::string PluginPath();
// A file of the committed test data.
std::string TestData(const std::string& name);
std::string ReadFile(const std::string& path);

// Each test gets a fresh load of the plug-in, and must leave no host string alive and no contract
// violation behind.
class PluginTest : public ::testing::Test {
 protected:
  virtual refhost::Options HostOptions() const { return {}; }
  void SetUp() override { host_ = std::make_unique<refhost::Host>(PluginPath(), HostOptions()); }
  void TearDown() override {
    EXPECT_EQ(host_->LiveStrings(), 0u) << "host strings leaked";
    for (const std::string& error : host_->Errors()) ADD_FAILURE() << "host: " << error;
    host_.reset();
  }
  refhost::Host& host() { return *host_; }
  refhost::StringRef Str(std::string_view bytes) { return host_->String(bytes); }

 private:
  std::unique_ptr<refhost::Host> host_;
};

// Deterministic test data: text-like, so that it compresses but not to nothing.
std::string SampleText(std::size_t size, unsigned seed = 1);
// Deterministic bytes that do not compress.
std::string RandomBytes(std::size_t size, unsigned seed = 1);

// zlib's own one-shot answers, to compare the plug-in with. Failures are test failures.
std::string ZlibCompress(const std::string& data, int level = 6);
std::string ZlibUncompress(const std::string& stream, std::size_t size);

// True where Python can be run from the tests (not from the emulated Windows target).
bool PythonAvailable();
// What Python's zlib.decompress makes of `stream`; a test failure and "" when Python fails on it.
std::string PythonDecompress(const std::string& stream);

}  // namespace kwztest
