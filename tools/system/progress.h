// A progress bar on standard error for long work: shown only for inputs over 16 MiB and only when
// standard error is a terminal, so scripts and logs never see it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kwzhost {

class Progress {
 public:
  static constexpr std::uint64_t kThreshold = std::uint64_t{16} << 20;

  // `total` is the expected number of bytes; 0 when unknown, which shows no bar.
  Progress(std::string label, std::uint64_t total);
  ~Progress();  // clears the bar
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Advance(std::uint64_t bytes);

 private:
  void Draw();

  std::string label_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  bool active_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace kwzhost
