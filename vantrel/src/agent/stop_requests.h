#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel::agent {

// Where every way of asking the agent to stop meets: a POSIX signal, a console event, a service
// control. The first request wakes the thread that waits for one; a repeated request (a second
// Ctrl-C while the agent is stopping) is handed to the repeat handler, which hurries the stop.
class StopRequests {
 public:
  using RepeatHandler = std::function<void(const std::string& reason)>;

  StopRequests() = default;
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // Returns whether this was the first request. A repeat goes to the repeat handler unless
  // `repeatHurries` is false (a service control, which the Service Control Manager may deliver
  // more than once, never hurries the stop).
  bool Request(const std::string& reason, bool repeatHurries = true);

  // Blocks until the first request; returns its reason.
  std::string Wait();
  bool Requested();

  // What a repeated request does; nothing until one is set.
  void SetRepeatHandler(RepeatHandler handler);

 private:
  std::mutex mutex_;
  std::condition_variable requested_;
  std::optional<std::string> reason_;
  RepeatHandler repeat_;
};

}  // namespace vantrel::agent
