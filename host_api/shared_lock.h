// A lock over state that every object of the plug-in shares, for a host that calls members from
// several threads at once. It is the system's own: an SRWLOCK on Windows, so that the DLL imports
// nothing beyond KERNEL32 (MinGW's std::mutex sits on winpthreads), a pthread mutex elsewhere.
// Both start unlocked as constants and are never destroyed, so the lock serves from the first call
// to the last, a call from a host's exit handler after the library's static destructors included.
//
// Not recursive, and held only over the plug-in's own bookkeeping: no host service and no file
// operation runs under it, so no call can wait on another thread's host or disk.
#pragma once

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace kwz {

struct SharedLock {
#if defined(_WIN32)
  void* srwLock = nullptr;  // an SRWLOCK, which is one pointer, zero when free (SRWLOCK_INIT)
#else
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
#endif
};

// Holds `lock` from its construction to the end of its scope.
class LockHold {
 public:
  explicit LockHold(SharedLock& lock) noexcept;
  ~LockHold();
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;

 private:
  SharedLock& lock_;
};

}  // namespace kwz
