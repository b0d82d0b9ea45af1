#pragma once

#include <shared_mutex>

#include "utils/shared_mutex.h"

namespace orvane::core {

class Session;

// The finishing flags of a session and the questions the sender asks about it. Every query
// holds the lock shared, every change exclusively.
class SessionState {
 public:
  explicit SessionState(Session& session) : session_(session) {}

  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  // The session's beacon configuration holds a server configuration.
  bool IsConfigured() const;
  bool IsConfiguredAndFinished() const;
  bool IsConfiguredAndOpen() const;
  bool IsFinishingOrFinished() const;
  bool IsFinished() const;
  // One test-and-set: true for the one caller that gets to end the session.
  bool MarkAsIsFinishing();
  void MarkAsFinished();
  void MarkAsWasTriedForEnding();
  bool WasTriedForEnding() const;

  // Runs `f` while holding the lock shared if the session is neither finishing nor finished, so
  // that the session cannot start finishing meanwhile. Returns whether it ran. `f` must not use
  // this state.
  template <class F>
  bool RunIfOpen(F&& f) const {
    std::shared_lock lock(mutex_);
    if (finishing_ || finished_) return false;
    f();
    return true;
  }

 private:
  Session& session_;
  bool finishing_ = false;
  bool finished_ = false;
  bool triedForEnding_ = false;
  mutable utils::SharedMutex mutex_;
};

}  // namespace orvane::core
