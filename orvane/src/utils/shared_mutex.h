#pragma once

#ifndef _WIN32
#include <shared_mutex>
#endif

namespace orvane::utils {

#ifdef _WIN32
// A reader/writer lock for std::shared_lock and std::unique_lock. MinGW's std::shared_mutex sets
// up its lock lazily on first use, and two threads that take a new lock at the same moment can
// both get it; Windows' slim reader/writer lock needs no set-up.
class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  void* state_ = nullptr;  // an SRWLOCK, whose initial state is all zero
};
#else
using SharedMutex = std::shared_mutex;
#endif

}  // namespace orvane::utils
