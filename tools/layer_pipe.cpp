#include "tools/layer_pipe.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace kwzhost {

namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;
// How far the thread may read standard input ahead of the copy's reader. It must exceed what the
// pipe and the layer's own buffer hold, or the reader, waiting for the layer, would wait forever.
constexpr std::size_t kCopyCapacity = 4 << 20;

}  // namespace

struct LayerPipe::Shared {
  bool toLayer = true;
  std::string name;
  OutputStream* out = nullptr;
  // A file the thread reads in place of standard input: its own open of the input.
  platform::Native file = platform::kClosed;
  std::string fileName;
#if defined(_WIN32)
  HANDLE pipe = INVALID_HANDLE_VALUE;
#else
  int ours = -1;    // the end the thread works
  int layers = -1;  // the end the layer opens by name, until it has
#endif
  std::thread thread;

  std::mutex mutex;
  std::condition_variable changed;
  std::string copy;  // standard input not yet taken, from copyStart on
  std::size_t copyStart = 0;
  bool ended = false;      // the thread is done
  // Standard input has ended and all of it is in the copy. Set before the thread closes its
  // end: on Windows that close waits for the layer to read, and the layer reads only once the
  // copy's reader has seen enough, the end included.
  bool inputEnded = false;
  bool abandoned = false;  // nobody takes copies any more
  std::string failure;

  ~Shared() {
    platform::Close(file);
#if defined(_WIN32)
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
#else
    if (ours >= 0) close(ours);
    if (layers >= 0) close(layers);
#endif
  }

  void Fail(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (failure.empty()) failure = text;
  }

  // False once the layer has closed its end.
  bool WriteToLayer(const char* bytes, std::size_t length) {
    while (length > 0) {
#if defined(_WIN32)
      DWORD written = 0;
      if (WriteFile(pipe, bytes, static_cast<DWORD>(length), &written, nullptr) == 0) return false;
#else
      const ssize_t written = write(ours, bytes, length);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
#endif
      bytes += written;
      length -= static_cast<std::size_t>(written);
    }
    return true;
  }

  // 0 once the layer has closed its end.
  std::size_t ReadFromLayer(char* into, std::size_t capacity) {
#if defined(_WIN32)
    DWORD got = 0;
    if (ReadFile(pipe, into, static_cast<DWORD>(capacity), &got, nullptr) == 0) return 0;
    return got;
#else
    while (true) {
      const ssize_t got = read(ours, into, capacity);
      if (got < 0 && errno == EINTR) continue;
      return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
#endif
  }

  void CloseOurs() {
#if defined(_WIN32)
    // Closing a named pipe drops what the reader has not taken yet; wait for it first (a layer
    // that closed its end ends the wait at once).
    if (toLayer) FlushFileBuffers(pipe);
    CloseHandle(pipe);
    pipe = INVALID_HANDLE_VALUE;
#else
    close(ours);
    ours = -1;
#endif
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
#if !defined(_WIN32)
    // A layer that stopped reading (the data ended before the input did) closes its end; the
    // write then fails with EPIPE instead of ending the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
#endif
    std::vector<char> piece(kPieceBytes);
    bool layerReads = true;
    while (true) {
      const std::size_t n = ReadInput(piece.data(), piece.size());
      if (n == 0) break;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return abandoned || copy.size() - copyStart < kCopyCapacity; });
        if (abandoned && !layerReads) break;
        if (!abandoned) copy.append(piece.data(), n);
        changed.notify_all();
      }
      if (layerReads) layerReads = WriteToLayer(piece.data(), n);
    }
    {
      const std::lock_guard<std::mutex> lock(mutex);
      inputEnded = true;
      changed.notify_all();
    }
    CloseOurs();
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
    CloseOurs();
    const std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    changed.notify_all();
  }
};

namespace {

std::shared_ptr<LayerPipe::Shared> MakePipe(bool toLayer) {
  auto shared = std::make_shared<LayerPipe::Shared>();
  shared->toLayer = toLayer;
#if defined(_WIN32)
  std::random_device entropy;
  char name[96];
  std::snprintf(name, sizeof name, "\\\\.\\pipe\\kwzhost-%lu-%08x",
                static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<unsigned>(entropy()));
  shared->name = name;
  // One instance, this machine only; Start checks that the client is this very process.
  shared->pipe = CreateNamedPipeA(
      name, (toLayer ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPieceBytes,
      kPieceBytes, 0, nullptr);
  if (shared->pipe == INVALID_HANDLE_VALUE) {
    throw Failure(std::string("cannot create a pipe for the gzip layer (Windows error ") +
                  std::to_string(GetLastError()) + ")");
  }
#else
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw Failure("cannot create a pipe for the gzip layer: " + SystemErrorText(errno));
  }
  shared->layers = toLayer ? ends[0] : ends[1];
  shared->ours = toLayer ? ends[1] : ends[0];
  shared->name = "/dev/fd/" + std::to_string(shared->layers);
#endif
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
  if (ended || !shared_->toLayer || shared_->file != platform::kClosed) {
    shared_->thread.join();
  } else {
    shared_->thread.detach();
  }
}

const std::string& LayerPipe::name() const { return shared_->name; }

void LayerPipe::Start() {
  Shared& shared = *shared_;
#if defined(_WIN32)
  if (ConnectNamedPipe(shared.pipe, nullptr) == 0 && GetLastError() != ERROR_PIPE_CONNECTED) {
    throw Failure("the gzip layer did not open its pipe");
  }
  ULONG client = 0;
  if (GetNamedPipeClientProcessId(shared.pipe, &client) == 0 || client != GetCurrentProcessId()) {
    throw Failure("another process opened the gzip layer's pipe");
  }
#else
  close(shared.layers);
  shared.layers = -1;
#endif
  std::shared_ptr<Shared> keep = shared_;
  if (shared.toLayer) {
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
                        [&] { return shared.inputEnded || shared.ended || shared.copy.size() > shared.copyStart; });
  }
  const std::size_t n = std::min(limit, shared.copy.size() - shared.copyStart);
  std::string out = shared.copy.substr(shared.copyStart, n);
  shared.copyStart += n;
  if (shared.copyStart == shared.copy.size()) {
    shared.copy.clear();
    shared.copyStart = 0;
  } else if (shared.copyStart > kCopyCapacity) {
    shared.copy.erase(0, shared.copyStart);
    shared.copyStart = 0;
  }
  shared.changed.notify_all();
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
