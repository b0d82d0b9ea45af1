#pragma once

#include "logging/time.h"

namespace orvane::core {

// An object that its parent can close when the parent finishes.
class OrvaneObject {
 public:
  virtual ~OrvaneObject() = default;

  // Finishes now.
  virtual void close() = 0;
  // Finishes at `timestamp`.
  virtual void closeAt(logging::Time timestamp) = 0;
};

}  // namespace orvane::core
