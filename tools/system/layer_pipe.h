// Standard input and output as the gzip layer sees them. The layer opens files by name only, so
// it is given the name of a pipe (a descriptor's name on Linux, a named pipe on Windows) and a
// thread of ours works the other end: nothing is staged in a file (but what FromStandardInput's
// copy keeps past a few MiB), and output flows while the input is still arriving.
#pragma once

#include <memory>
#include <string>

#include "tools/system/files.h"

namespace kwzhost {

class LayerPipe {
 public:
  // A pipe the layer reads: the thread fills it from standard input as fast as the layer reads,
  // and keeps a copy of every byte for TakeCopy: a few MiB in memory, more in a scratch file.
  static std::unique_ptr<LayerPipe> FromStandardInput();
  // A pipe the layer reads: the thread fills it from an open of its own of the file `in`, for a
  // system where no name reaches an open file. Throws Failure when the file cannot be had.
  static std::unique_ptr<LayerPipe> FromFile(const InputFile& in);
  // A pipe the layer writes: the thread empties it into `out` (standard output).
  static std::unique_ptr<LayerPipe> IntoOutput(OutputStream& out);
  ~LayerPipe();
  LayerPipe(const LayerPipe&) = delete;
  LayerPipe& operator=(const LayerPipe&) = delete;

  const std::string& name() const;  // what the gzip layer opens
  // Call once the layer has opened name(): starts the thread. Throws Failure when another
  // process took the pipe first.
  void Start();

  // The next bytes of standard input, at most `limit`; empty when none are waiting, or, with
  // `wait`, only once the input has ended.
  std::string TakeCopy(std::size_t limit, bool wait);
  // The thread's failure (reading standard input, writing the output) as a Failure.
  void ThrowIfFailed() const;
  // For a pipe the layer writes: waits until the layer closed its end and all is written out.
  void Finish();

  struct Shared;

 private:
  explicit LayerPipe(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace kwzhost
