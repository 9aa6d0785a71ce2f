// A folder of its own under the system's temporary folder (which the Windows build can name under
// wine too), made empty on construction and removed with everything in it on destruction.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kwzsupport {

class TempFolder {
 public:
  // `label` becomes part of the name, made safe for a file name; the process id and a count keep
  // folders of parallel runs and of one process apart.
  explicit TempFolder(std::string_view label);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace kwzsupport
