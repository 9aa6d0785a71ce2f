#include "host_api/shared_lock.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kwz {

#if defined(_WIN32)

static_assert(sizeof(SRWLOCK) == sizeof(void*), "the lock's storage holds exactly an SRWLOCK");

namespace {
PSRWLOCK Srw(SharedLock& lock) noexcept { return reinterpret_cast<PSRWLOCK>(&lock.srwLock); }
}  // namespace

LockHold::LockHold(SharedLock& lock) noexcept : lock_(lock) { AcquireSRWLockExclusive(Srw(lock_)); }
LockHold::~LockHold() { ReleaseSRWLockExclusive(Srw(lock_)); }

#else

// A default mutex cannot fail to lock or unlock when each hold is released by its own thread, as a
// scoped hold is.
LockHold::LockHold(SharedLock& lock) noexcept : lock_(lock) { pthread_mutex_lock(&lock_.mutex); }
LockHold::~LockHold() { pthread_mutex_unlock(&lock_.mutex); }

#endif

}  // namespace kwz
