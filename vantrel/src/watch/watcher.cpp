#include "watch/watcher.h"

#include <unordered_set>
#include <utility>

#include <fmt/format.h>

namespace vantrel::watch {

Watcher::Watcher(std::string ns, std::string cls, HandlerFunc handler,
                 std::shared_ptr<cache::InstanceCache> alreadyProcessed)
    : Namespace(std::move(ns)),
      Class(std::move(cls)),
      Handler(std::move(handler)),
      AlreadyProcessed(std::move(alreadyProcessed)) {}

Watcher::Watcher(const Watcher& other)
    : Namespace(other.Namespace),
      Class(other.Class),
      Errors(other.Errors.load()),
      Handler(other.Handler),
      Cycles(other.Cycles.load()),
      AlreadyProcessed(other.AlreadyProcessed) {}

Watcher& Watcher::operator=(const Watcher& other) {
  if (this == &other) return *this;
  Namespace = other.Namespace;
  Class = other.Class;
  Errors = other.Errors.load();
  Handler = other.Handler;
  Cycles = other.Cycles.load();
  AlreadyProcessed = other.AlreadyProcessed;
  return *this;
}

std::vector<models::GenericInstancePtr> Watcher::DeletedInstances(
    const std::vector<std::string>& currentHashes) {
  const std::unordered_set<std::string> current(currentHashes.begin(), currentHashes.end());
  std::vector<models::GenericInstancePtr> deleted;
  for (const std::string& key : AlreadyProcessed->Keys()) {
    if (current.count(key) != 0) continue;
    deleted.push_back(AlreadyProcessed->Get(key));
    AlreadyProcessed->Delete(key);
  }
  return deleted;
}

std::string Watcher::Dump() const {
  const void* handler = Handler ? static_cast<const void*>(&Handler) : nullptr;
  return fmt::format("{{Namespace:{} Class:{} Errors:{} Handler:{} Cycles:{} AlreadyProcessed:{}}}",
                     Namespace, Class, Errors.load(), handler, Cycles.load(),
                     static_cast<const void*>(AlreadyProcessed.get()));
}

}  // namespace vantrel::watch
