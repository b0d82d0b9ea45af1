/*
 * Sets and reads the calling thread's name through a zero-filled buffer one byte longer than the
 * longest name, which keeps the text terminated.
 */
#include "logging/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <array>

namespace logging {

void SetCurrentThreadName(std::string_view name) {
  std::array<char, MAX_THREAD_NAME + 1> text{};
  std::copy_n(name.begin(), std::min(name.size(), MAX_THREAD_NAME), text.begin());
  // Linux refuses an overlong name rather than cutting it, hence the cut above.
  pthread_setname_np(pthread_self(), text.data());
}

std::string CurrentThreadName() {
  std::array<char, MAX_THREAD_NAME + 1> text{};
  if (pthread_getname_np(pthread_self(), text.data(), text.size()) != 0) return {};
  return text.data();
}

}  // namespace logging
