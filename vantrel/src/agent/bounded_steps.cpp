/*
 * Run starts a thread for each step and waits on changed_ until the step sets its `done`, the
 * bound passes or Hurry raises hurries_. Threads that miss their bound collect in leftBehind_
 * until WaitForLeftBehind joins them.
 */
#include "agent/bounded_steps.h"

#include <memory>
#include <utility>

#include "logging/thread_name.h"

namespace vantrel::agent {

BoundedSteps::BoundedSteps(logging::Clock& clock) : clock_(clock) {}

BoundedSteps::~BoundedSteps() {
  // The steps' threads use mutex_ and changed_, so they must end before these members do.
  WaitForLeftBehind();
}

bool BoundedSteps::Run(std::string name, std::function<void()> step, std::chrono::nanoseconds bound,
                       OnHurry onHurry) {
  // Shared with the step's thread, which may outlive this call.
  auto done = std::make_shared<bool>(false);
  std::unique_lock lock(mutex_);
  // Compared with the later count, so a Hurry from before this step does not cut it short.
  const uint64_t hurries = hurries_;
  std::thread thread = logging::StartThread(std::move(name), [this, done, step = std::move(step)] {
    step();
    std::lock_guard finished(mutex_);
    *done = true;
    changed_.notify_all();
  });
  const bool leaveOnHurry = onHurry == OnHurry::LeaveBehind;
  clock_.WaitFor(lock, changed_, bound,
                 [&] { return *done || (leaveOnHurry && hurries_ != hurries); });
  if (*done) {
    lock.unlock();
    thread.join();
    return true;
  }
  leftBehind_.push_back(std::move(thread));
  return false;
}

void BoundedSteps::Hurry() {
  std::lock_guard lock(mutex_);
  ++hurries_;
  changed_.notify_all();
}

bool BoundedSteps::Hurried() {
  std::lock_guard lock(mutex_);
  return hurries_ != 0;
}

void BoundedSteps::WaitForLeftBehind() {
  std::vector<std::thread> threads;
  {
    // Only the swap is locked: a step's thread needs mutex_ to finish, so joining under the lock
    // would deadlock.
    std::lock_guard lock(mutex_);
    threads.swap(leftBehind_);
  }
  for (std::thread& thread : threads)
    thread.join();
}

}  // namespace vantrel::agent
