#include "watch/worker_pool.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "logging/thread_name.h"

namespace vantrel::watch {

WorkerPool::WorkerPool(size_t workers) : size_(std::max<size_t>(workers, 1)) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    work_.notify_all();
  }
  for (std::thread& thread : threads_)
    thread.join();
}

void WorkerPool::RunAll(std::vector<std::function<void()>> tasks) {
  if (tasks.empty()) return;
  std::lock_guard batch(batchMutex_);
  std::unique_lock lock(mutex_);
  tasks_ = std::move(tasks);
  next_ = 0;
  // The caller is one of the workers: threads for the others, as many as the batch can use.
  while (threads_.size() + 1 < std::min(size_, tasks_.size()))
    threads_.push_back(
        logging::StartThread(fmt::format("worker-{}", threads_.size() + 1), [this] { run(); }));
  work_.notify_all();
  take(lock);
  done_.wait(lock, [&] { return next_ == tasks_.size() && running_ == 0; });
  tasks_.clear();
  next_ = 0;
}

void WorkerPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return ending_ || next_ < tasks_.size(); });
    if (next_ >= tasks_.size()) return;  // ending, and nothing left to run
    take(lock);
  }
}

void WorkerPool::take(std::unique_lock<std::mutex>& lock) {
  while (next_ < tasks_.size()) {
    std::function<void()> task = std::move(tasks_[next_++]);
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the batch counts as done
    lock.lock();
    --running_;
    if (next_ == tasks_.size() && running_ == 0) done_.notify_all();
  }
}

size_t WorkerPool::Threads() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace vantrel::watch
