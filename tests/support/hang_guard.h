// A limit on how long a test may wait for a call that could loop for ever: past it the program
// ends at once, naming what it was waiting for, so that a hang fails its own case with a name
// instead of the whole run at the run's limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kwzsupport {

class HangGuard {
 public:
  HangGuard(std::string what, std::chrono::seconds limit)
      : what_(std::move(what)), watcher_([this, limit] { Watch(limit); }) {}
  ~HangGuard() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    returned_.notify_one();
    watcher_.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  void Watch(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (returned_.wait_for(lock, limit, [this] { return done_; })) return;
    // The call is still running on the test's thread, which nothing can stop from here.
    std::fprintf(stderr, "HANG: %s did not return within %lld s\n", what_.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(124);
  }

  std::string what_;
  std::mutex mutex_;
  std::condition_variable returned_;
  bool done_ = false;
  std::thread watcher_;  // last: it starts once everything it reads is made
};

}  // namespace kwzsupport
