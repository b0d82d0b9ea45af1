#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::watch {

// A small fixed set of workers that runs batches of independent tasks side by side: the caller of
// RunAll and threads for the others. The threads start as the batches need them and end with the
// pool.
class WorkerPool {
 public:
  // `workers` run a batch side by side, the caller among them.
  explicit WorkerPool(size_t workers);
  // Joins the threads; a batch still running is finished first.
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs every task, at most one per worker at a time and in no defined order, and returns once
  // all have run. One batch at a time: a second caller waits for the first batch to finish.
  void RunAll(std::vector<std::function<void()>> tasks);

  // Threads started so far.
  size_t Threads();

 private:
  void run();
  // Runs the batch's tasks while any is left to take; called, and returns, with `lock` held.
  void take(std::unique_lock<std::mutex>& lock);

  const size_t size_;
  std::mutex batchMutex_;  // one batch at a time
  std::mutex mutex_;
  std::condition_variable work_;  // tasks queued, or the pool ends
  std::condition_variable done_;  // the last task of the batch finished
  std::vector<std::function<void()>> tasks_;
  size_t next_ = 0;     // the next task of the batch to take
  size_t running_ = 0;  // tasks taken and not yet finished
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vantrel::watch
