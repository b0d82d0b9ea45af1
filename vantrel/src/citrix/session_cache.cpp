#include "citrix/session_cache.h"

#include <utility>

namespace vantrel::citrix {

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

std::unique_lock<std::mutex> SessionCache::LockSession(int32_t id) {
  const auto index = static_cast<uint32_t>(id) % session_locks_.size();
  return std::unique_lock(session_locks_[index]);
}

}  // namespace vantrel::citrix
