/*
 * Tracks a session's way from open through finishing to finished with flags that are set once and
 * not cleared again. Whether the session is configured is not stored here but asked of its beacon,
 * before the lock is taken.
 */
#include "session/session_state.h"

#include <mutex>

#include "session/session.h"

namespace orvane::core {

bool SessionState::IsConfigured() const {
  return session_.beacon()->IsServerConfigurationSet();
}

bool SessionState::IsConfiguredAndFinished() const {
  if (!IsConfigured()) return false;
  std::shared_lock lock(mutex_);
  return finished_;
}

// A session that is finishing but not yet finished still counts as open here, unlike in
// `RunIfOpen`. Without a server configuration both this and `IsConfiguredAndFinished` are false.
bool SessionState::IsConfiguredAndOpen() const {
  if (!IsConfigured()) return false;
  std::shared_lock lock(mutex_);
  return !finished_;
}

bool SessionState::IsFinishingOrFinished() const {
  std::shared_lock lock(mutex_);
  return finishing_ || finished_;
}

bool SessionState::IsFinished() const {
  std::shared_lock lock(mutex_);
  return finished_;
}

bool SessionState::MarkAsIsFinishing() {
  std::unique_lock lock(mutex_);
  if (finishing_ || finished_) return false;
  finishing_ = true;
  return true;
}

void SessionState::MarkAsFinished() {
  std::unique_lock lock(mutex_);
  finished_ = true;
}

void SessionState::MarkAsWasTriedForEnding() {
  std::unique_lock lock(mutex_);
  triedForEnding_ = true;
}

bool SessionState::WasTriedForEnding() const {
  std::shared_lock lock(mutex_);
  return triedForEnding_;
}

}  // namespace orvane::core
