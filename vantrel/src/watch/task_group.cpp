#include "watch/task_group.h"

#include <utility>
#include <vector>

namespace vantrel::watch {

TaskGroup::~TaskGroup() {
  Wait();
}

void TaskGroup::Start(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  ReapFinishedLocked(lock);
  auto entry = std::make_shared<Task>();
  tasks_.push_back(entry);
  // The thread is stored under the lock, so it is there before the task can report done.
  entry->thread = std::thread([this, entry, task = std::move(task)] {
    task();
    std::lock_guard done_lock(mutex_);
    entry->done = true;
    finished_.notify_all();
  });
}

void TaskGroup::ReapFinishedLocked(std::unique_lock<std::mutex>& lock) {
  std::vector<std::shared_ptr<Task>> finished;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if ((*it)->done) {
      finished.push_back(*it);
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  // A finished task only has to leave its thread; joining outside the lock lets it do that.
  lock.unlock();
  for (auto& task : finished)
    task->thread.join();
  lock.lock();
}

void TaskGroup::Wait() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] {
    for (const auto& task : tasks_) {
      if (!task->done) return false;
    }
    return true;
  });
  ReapFinishedLocked(lock);
}

int TaskGroup::Running() {
  std::lock_guard lock(mutex_);
  int running = 0;
  for (const auto& task : tasks_)
    running += task->done ? 0 : 1;
  return running;
}

}  // namespace vantrel::watch
