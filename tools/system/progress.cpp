/*
 * Counts bytes of long work and repaints one status line on standard error. Whether to draw is
 * settled once, at construction; Advance then adds to the count and, at most every 100 ms, has
 * Draw repaint from the shared totals and times. The destructor blanks the line if one was drawn.
 */
#include "tools/system/progress.h"

#include <cstdio>

#include "tools/system/files.h"

namespace kwzhost {

namespace {

constexpr int kBarWidth = 24;
constexpr std::chrono::milliseconds kRedrawInterval{100};

std::string Mebibytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
  return text;
}

}  // namespace

Progress::Progress(std::string label, std::uint64_t total)
    : label_(std::move(label)),
      total_(total),
      active_(total > kThreshold && IsTerminal(stderr)),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() {
  // Beyond label and bar, 15 of the 60 columns cover fixed text and percentage, leaving 45 for the
  // three sizes.
  if (drawn_) std::fprintf(stderr, "\r%*s\r", kBarWidth + 60 + static_cast<int>(label_.size()), "");
}

void Progress::Advance(std::uint64_t bytes) {
  done_ += bytes;
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastDraw_ < kRedrawInterval) return;
  // Set before Draw, which takes elapsed time from it.
  lastDraw_ = now;
  Draw();
}

void Progress::Draw() {
  const double seconds = std::chrono::duration<double>(lastDraw_ - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0.0;
  // The expected total can be short (a gzip trailer counts modulo 4 GiB): the bar then stays full.
  const double fraction =
      done_ >= total_ ? 1.0 : static_cast<double>(done_) / static_cast<double>(total_);
  // Rounds down: 0.99 fills 23 of 24 cells, so only a fraction of 1 fills the bar.
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kBarWidth, '.');
  std::fprintf(stderr, "\r%s [%s] %3d%%  %s / %s  %s/s", label_.c_str(), bar.c_str(),
               static_cast<int>(fraction * 100), Mebibytes(static_cast<double>(done_)).c_str(),
               Mebibytes(static_cast<double>(total_)).c_str(), Mebibytes(rate).c_str());
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace kwzhost
