#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace vantrel::watch {

// Short-lived tasks, one thread each. Finished threads are joined when the next task starts,
// so a long-running agent does not pile them up; Wait lets tests see started tasks finish.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Joins every task.
  ~TaskGroup();

  void Start(std::function<void()> task);

  // Blocks until every task started so far has finished, and joins them.
  void Wait();

  // Number of tasks started and not yet finished.
  int Running();

 private:
  struct Task {
    std::thread thread;
    bool done = false;
  };
  void ReapFinishedLocked(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable finished_;
  std::list<std::shared_ptr<Task>> tasks_;
};

}  // namespace vantrel::watch
