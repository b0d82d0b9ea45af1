#pragma once

#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace logging {

// The longest thread name that every platform shows whole (Linux: 15 bytes and the terminator).
inline constexpr size_t MAX_THREAD_NAME = 15;

// Names the calling thread for `ps -L`, `top -H`, debuggers and crash dumps; a longer name is cut
// to MAX_THREAD_NAME bytes. On Windows the description is set only where the system has
// SetThreadDescription (Windows 10 1607 and later); elsewhere this does nothing. Best effort: a
// name the system refuses changes nothing else.
void SetCurrentThreadName(std::string_view name);

// The calling thread's name as the system holds it; empty where the system keeps none.
std::string CurrentThreadName();

// Starts a thread that names itself `name` and then runs `body`: every thread of the process
// starts through here, so none runs nameless.
template <typename Body>
std::thread StartThread(std::string name, Body&& body) {
  return std::thread([name = std::move(name), body = std::forward<Body>(body)]() mutable {
    SetCurrentThreadName(name);
    body();
  });
}

}  // namespace logging
