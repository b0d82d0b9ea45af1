/*
 * Keeps one entry per Citrix session id in a map behind a mutex, each with a bounded history of
 * SDK calls. Callers change a copy from GetSession and must pass it to AddSession for the change
 * to be seen.
 */
#include "citrix/session_cache.h"

#include <utility>

#include <fmt/format.h>

namespace vantrel::citrix {

void History::push_back(std::string entry) {
  // Makes room before adding: the 33rd push drops the oldest entry, leaving 32 and dropped_ at 1.
  if (entries_.size() >= kMaxEntries) {
    entries_.erase(entries_.begin());
    ++dropped_;
  }
  entries_.push_back(std::move(entry));
}

std::string History::Dump() const {
  if (dropped_ == 0) return fmt::format("[{}]", fmt::join(entries_, " "));
  return fmt::format("[({} earlier entries dropped) {}]", dropped_, fmt::join(entries_, " "));
}

void SessionCache::AddSession(int32_t id, Session entry) {
  std::lock_guard lock(mutex_);
  sessions_[id] = std::move(entry);
}

Session SessionCache::GetSession(int32_t id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return {};
  return it->second;
}

void SessionCache::DeleteSession(int32_t id) {
  std::lock_guard lock(mutex_);
  sessions_.erase(id);
}

int SessionCache::Size() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(sessions_.size());
}

}  // namespace vantrel::citrix
