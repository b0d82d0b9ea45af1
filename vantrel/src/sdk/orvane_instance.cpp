/*
 * Holds one shared SDK pointer behind a mutex; readers get their own reference, so replacing it
 * leaves the object they hold alive.
 */
#include "sdk/orvane_instance.h"

#include <mutex>
#include <utility>

namespace vantrel::sdk {
namespace {

std::mutex mutex;
std::shared_ptr<orvane::Orvane> instance;  // guarded by mutex

}  // namespace

std::shared_ptr<orvane::Orvane> Orvane() {
  std::lock_guard lock(mutex);
  return instance;
}

void SetOrvane(std::shared_ptr<orvane::Orvane> next) {
  std::lock_guard lock(mutex);
  instance = std::move(next);
}

}  // namespace vantrel::sdk
