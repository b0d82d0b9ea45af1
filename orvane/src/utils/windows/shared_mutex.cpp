/*
 * Forwards each lock operation to a Windows slim reader/writer lock kept in the class's own
 * pointer-sized field.
 */
#include "utils/shared_mutex.h"

#include <windows.h>

namespace orvane::utils {
namespace {

// The lock lives in the bytes of a void*, so a size mismatch has to stop the build.
static_assert(sizeof(SRWLOCK) == sizeof(void*));

PSRWLOCK Lock(void*& state) {
  return reinterpret_cast<PSRWLOCK>(&state);
}

}  // namespace

void SharedMutex::lock() {
  AcquireSRWLockExclusive(Lock(state_));
}

bool SharedMutex::try_lock() {
  return TryAcquireSRWLockExclusive(Lock(state_)) != 0;
}

void SharedMutex::unlock() {
  ReleaseSRWLockExclusive(Lock(state_));
}

void SharedMutex::lock_shared() {
  AcquireSRWLockShared(Lock(state_));
}

bool SharedMutex::try_lock_shared() {
  return TryAcquireSRWLockShared(Lock(state_)) != 0;
}

void SharedMutex::unlock_shared() {
  ReleaseSRWLockShared(Lock(state_));
}

}  // namespace orvane::utils
