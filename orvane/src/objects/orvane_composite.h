#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "objects/orvane_object.h"
#include "protocol/protocol_constants.h"

namespace orvane::core {

// An object that holds open children. A child stays in the list from its creation until it
// reports its closing through onChildClosed.
class OrvaneComposite {
 public:
  virtual ~OrvaneComposite() = default;

  // The id a child records as its parent action id.
  virtual int32_t getActionID() = 0;
  virtual int getChildCount() = 0;
  // The children in the order they were stored; stays valid while children remove themselves.
  virtual std::vector<std::shared_ptr<OrvaneObject>> getCopyOfChildObjects() = 0;
  // A child reports that it has finished.
  virtual void onChildClosed(const std::shared_ptr<OrvaneObject>& child) = 0;
  // Removes every entry that is `child` itself; true if there was one.
  virtual bool removeChildFromList(const std::shared_ptr<OrvaneObject>& child) = 0;
  // Appends `child` at the end of the list.
  virtual void storeChildInList(std::shared_ptr<OrvaneObject> child) = 0;
};

}  // namespace orvane::core
