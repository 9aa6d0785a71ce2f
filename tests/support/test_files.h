// Files the tests and fuzz targets make and check without the plug-in: plain bytes, and gzip
// files written and read by the gzip layer of the test's own zlib. A failure throws CheckFailure.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kwzsupport {

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// A gzip file holding `data`.
void WriteGzipFile(const std::filesystem::path& path, const std::string& data);
// The content as zlib's gzip layer reads it; none where it reports an error.
std::optional<std::string> GunzipFile(const std::filesystem::path& path);

#if defined(__linux__)
// A size field of /proc/self/status in bytes (VmRSS, VmHWM, VmSize, ...); -1 when it is missing.
long long ProcessStatusBytes(const char* field);
#endif

}  // namespace kwzsupport
