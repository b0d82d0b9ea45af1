#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "objects/orvane_composite.h"
#include "objects/orvane_object.h"
#include "utils/shared_mutex.h"

namespace orvane::core {

// The child list that every composite shares. Callers get a copy, so a snapshot that a closing
// parent walks stays valid while the children remove themselves.
// Never call a child or parent while holding the lock: closing a child calls back into Remove.
class ChildList {
 public:
  using Children = std::vector<std::shared_ptr<OrvaneObject>>;

  void Store(std::shared_ptr<OrvaneObject> child) {
    std::unique_lock lock(mutex_);
    children_.push_back(std::move(child));
  }

  bool Remove(const OrvaneObject* child) {
    std::unique_lock lock(mutex_);
    return std::erase_if(children_, [child](const auto& c) { return c.get() == child; }) > 0;
  }

  Children Snapshot() const {
    std::shared_lock lock(mutex_);
    return children_;
  }

  int Count() const {
    std::shared_lock lock(mutex_);
    return static_cast<int>(children_.size());
  }

 private:
  mutable utils::SharedMutex mutex_;
  Children children_;
};

// The list operations of OrvaneComposite, for classes that only add getActionID and
// onChildClosed.
class CompositeBase : public OrvaneComposite {
 public:
  int getChildCount() override { return children_.Count(); }
  std::vector<std::shared_ptr<OrvaneObject>> getCopyOfChildObjects() override {
    return children_.Snapshot();
  }
  bool removeChildFromList(const std::shared_ptr<OrvaneObject>& child) override {
    return children_.Remove(child.get());
  }
  void storeChildInList(std::shared_ptr<OrvaneObject> child) override {
    children_.Store(std::move(child));
  }

 private:
  ChildList children_;
};

}  // namespace orvane::core
