#include "tools/system/layer_pipe.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/system/platform.h"

namespace kwzhost {

namespace {

constexpr std::size_t kPieceBytes = std::size_t{64} * 1024;
// How much of standard input the copy keeps in memory before it sets the rest aside in a file.
constexpr std::size_t kCopyCapacity = 4 << 20;

// Standard input that the copy's reader has not taken yet, oldest first. The gzip layer may read
// any amount of it before it gives the next piece of output, after which alone the reader takes
// more: a long name or comment, thousands of empty members. So the thread never waits for the
// reader: what does not fit in memory waits in a scratch file, and moves back into memory once
// the reader has come to it, so the file holds no more than the longest such stretch. Where no
// scratch file can be had, memory holds it all.
class Backlog {
 public:
  Backlog() = default;
  ~Backlog() { platform::Close(file_); }
  Backlog(const Backlog&) = delete;
  Backlog& operator=(const Backlog&) = delete;

  bool empty() const { return memory_.size() == memoryStart_ && fileEnd_ == fileStart_; }

  void Append(const char* bytes, std::size_t length) {
    if (fileEnd_ == fileStart_ &&
        (memory_.size() - memoryStart_ + length <= kCopyCapacity || !HaveFile())) {
      memory_.append(bytes, length);
      return;
    }
    int error = 0;
    if (platform::WriteAll(file_, bytes, length, error)) {
      fileEnd_ += length;
      return;
    }
    // A full disk: memory takes over, the file's part first.
    MoveFromFile(fileEnd_ - fileStart_);
    platform::Close(file_);
    file_ = platform::kClosed;
    noFile_ = true;
    memory_.append(bytes, length);
  }

  // At most `limit` bytes; empty when none wait.
  std::string Take(std::size_t limit) {
    if (memory_.size() == memoryStart_ && fileEnd_ > fileStart_) {
      MoveFromFile(std::min<std::uint64_t>(fileEnd_ - fileStart_, kCopyCapacity));
    }
    const std::size_t n = std::min(limit, memory_.size() - memoryStart_);
    std::string out = memory_.substr(memoryStart_, n);
    memoryStart_ += n;
    if (memoryStart_ == memory_.size()) {
      memory_.clear();
      memoryStart_ = 0;
    } else if (memoryStart_ > kCopyCapacity) {
      memory_.erase(0, memoryStart_);
      memoryStart_ = 0;
    }
    return out;
  }

  // Why bytes were lost: the file could not be read back. Empty while none were.
  const std::string& failure() const { return failure_; }

 private:
  bool HaveFile() {
    if (!noFile_ && file_ == platform::kClosed) {
      file_ = platform::CreateScratchFile();
      noFile_ = file_ == platform::kClosed;
    }
    return !noFile_;
  }

  // The file's next `length` bytes to the end of memory. A file emptied so is written from its
  // start again; one that cannot be read loses what it held, and says so.
  void MoveFromFile(std::uint64_t length) {
    const std::size_t have = memory_.size();
    memory_.resize(have + static_cast<std::size_t>(length));
    if (platform::ReadAt(file_, fileStart_, memory_.data() + have,
                         static_cast<std::size_t>(length))) {
      fileStart_ += length;
    } else {
      if (failure_.empty()) failure_ = "stdin: cannot read back what a scratch file kept of it";
      memory_.resize(have);
      fileStart_ = fileEnd_;
    }
    if (fileStart_ == fileEnd_ && platform::Rewind(file_)) fileStart_ = fileEnd_ = 0;
  }

  std::string memory_;  // from memoryStart_ on
  std::size_t memoryStart_ = 0;
  platform::Native file_ = platform::kClosed;
  bool noFile_ = false;  // none could be made, or it failed: memory holds everything
  // What the file holds for the reader; it writes at fileEnd_, where its position stays.
  std::uint64_t fileStart_ = 0;
  std::uint64_t fileEnd_ = 0;
  std::string failure_;
};

}  // namespace

struct LayerPipe::Shared {
  OutputStream* out = nullptr;
  // A file the thread reads in place of standard input: its own open of the input.
  platform::Native file = platform::kClosed;
  std::string fileName;
  platform::LayerPipeEnds ends;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable changed;
  Backlog copy;        // standard input not yet taken
  bool ended = false;  // the thread is done
  // Standard input has ended and all of it is in the copy. Set before the thread closes its
  // end: on Windows that close waits for the layer to read, and the layer reads only once the
  // copy's reader has seen enough, the end included.
  bool inputEnded = false;
  bool abandoned = false;  // nobody takes copies any more
  std::string failure;

  ~Shared() {
    platform::Close(file);
    platform::CloseLayerPipe(ends);
  }

  void Fail(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (failure.empty()) failure = text;
  }

  // False once the layer has closed its end.
  bool WriteToLayer(const char* bytes, std::size_t length) {
    int error = 0;
    return platform::WriteAll(ends.ours, bytes, length, error);
  }

  // 0 once the layer has closed its end.
  std::size_t ReadFromLayer(char* into, std::size_t capacity) {
    int error = 0;
    const std::size_t got = platform::ReadSome(ends.ours, into, capacity, error);
    return got == SIZE_MAX ? 0 : got;
  }

  // The next piece of the input; 0 at its end or after a failure.
  std::size_t ReadInput(char* into, std::size_t capacity) {
    if (file == platform::kClosed) {
      const std::size_t n = std::fread(into, 1, capacity, stdin);
      if (n == 0 && std::ferror(stdin) != 0) Fail("stdin: " + SystemErrorText(errno));
      return n;
    }
    int error = 0;
    const std::size_t n = platform::ReadSome(file, into, capacity, error);
    if (n != SIZE_MAX) return n;
    Fail(fileName + ": " + platform::ErrorText(error));
    return 0;
  }

  void FillFromInput() {
    // A layer that stopped reading (the data ended before the input did) closes its end; the
    // write then fails instead of ending the process.
    platform::KeepPipeSignalFromThisThread();
    std::vector<char> piece(kPieceBytes);
    bool layerReads = true;
    while (true) {
      const std::size_t n = ReadInput(piece.data(), piece.size());
      if (n == 0) break;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (abandoned && !layerReads) break;
        if (!abandoned) copy.Append(piece.data(), n);
        changed.notify_all();
      }
      if (layerReads) layerReads = WriteToLayer(piece.data(), n);
    }
    {
      const std::lock_guard<std::mutex> lock(mutex);
      inputEnded = true;
      changed.notify_all();
    }
    platform::CloseOurEnd(ends);
    const std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    changed.notify_all();
  }

  void EmptyIntoOutput() {
    std::vector<char> piece(kPieceBytes);
    bool writing = true;
    // After a failure the pipe is still emptied, so that the layer never waits on a full pipe.
    while (const std::size_t n = ReadFromLayer(piece.data(), piece.size())) {
      if (!writing) continue;
      try {
        out->Write(piece.data(), n);
      } catch (const Failure& error) {
        Fail(error.what());
        writing = false;
      }
    }
    platform::CloseOurEnd(ends);
    const std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    changed.notify_all();
  }
};

namespace {

std::shared_ptr<LayerPipe::Shared> MakePipe(bool toLayer) {
  auto shared = std::make_shared<LayerPipe::Shared>();
  if (std::string why; !platform::CreateLayerPipe(toLayer, shared->ends, why)) {
    throw Failure("cannot create a pipe for the gzip layer" + why);
  }
  return shared;
}

}  // namespace

LayerPipe::LayerPipe(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::unique_ptr<LayerPipe> LayerPipe::FromStandardInput() {
  return std::unique_ptr<LayerPipe>(new LayerPipe(MakePipe(true)));
}

std::unique_ptr<LayerPipe> LayerPipe::FromFile(const InputFile& in) {
  auto shared = MakePipe(true);
  shared->file = in.OpenAgain();
  shared->fileName = in.name();
  shared->abandoned = true;  // the layer alone takes what the thread reads
  return std::unique_ptr<LayerPipe>(new LayerPipe(std::move(shared)));
}

std::unique_ptr<LayerPipe> LayerPipe::IntoOutput(OutputStream& out) {
  std::unique_ptr<LayerPipe> pipe(new LayerPipe(MakePipe(false)));
  pipe->shared_->out = &out;
  return pipe;
}

LayerPipe::~LayerPipe() {
  if (!shared_->thread.joinable()) return;
  bool ended = false;
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->abandoned = true;
    ended = shared_->ended;
    shared_->changed.notify_all();
  }
  // A thread still waiting for standard input may wait for good: it keeps what it uses alive
  // and ends with the process. One that reads a file ends as soon as the layer has closed.
  if (ended || !shared_->ends.toLayer || shared_->file != platform::kClosed) {
    shared_->thread.join();
  } else {
    shared_->thread.detach();
  }
}

const std::string& LayerPipe::name() const { return shared_->ends.name; }

void LayerPipe::Start() {
  Shared& shared = *shared_;
  switch (platform::ConnectLayerPipe(shared.ends)) {
    case platform::Connection::kConnected:
      break;
    case platform::Connection::kNotOpened:
      throw Failure("the gzip layer did not open its pipe");
    case platform::Connection::kOtherProcess:
      throw Failure("another process opened the gzip layer's pipe");
  }
  std::shared_ptr<Shared> keep = shared_;
  if (shared.ends.toLayer) {
    shared.thread = std::thread([keep] { keep->FillFromInput(); });
  } else {
    shared.thread = std::thread([keep] { keep->EmptyIntoOutput(); });
  }
}

std::string LayerPipe::TakeCopy(std::size_t limit, bool wait) {
  Shared& shared = *shared_;
  std::unique_lock<std::mutex> lock(shared.mutex);
  if (wait) {
    shared.changed.wait(lock,
                        [&] { return shared.inputEnded || shared.ended || !shared.copy.empty(); });
  }
  std::string out = shared.copy.Take(limit);
  if (shared.failure.empty()) shared.failure = shared.copy.failure();
  return out;
}

void LayerPipe::ThrowIfFailed() const {
  const std::lock_guard<std::mutex> lock(shared_->mutex);
  if (!shared_->failure.empty()) throw Failure(shared_->failure);
}

void LayerPipe::Finish() {
  if (shared_->thread.joinable()) shared_->thread.join();
  ThrowIfFailed();
}

}  // namespace kwzhost
