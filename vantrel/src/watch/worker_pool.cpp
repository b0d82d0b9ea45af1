#include "watch/worker_pool.h"

namespace vantrel::watch {
namespace {

// The pool whose worker runs on this thread, if any.
thread_local const WorkerPool* current_pool = nullptr;

}  // namespace

WorkerPool::WorkerPool(logging::Clock& clock, size_t workers, size_t capacity,
                       std::chrono::nanoseconds maxWait)
    : clock_(clock), capacity_(capacity), maxWait_(maxWait) {
  for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i)
    workers_.push_back(std::make_unique<Worker>());
}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  draining_ = true;
  wakeAllLocked();
  // A task that runs now may still submit to a worker whose thread has not started; that starts
  // it, so look again until every thread is joined.
  for (;;) {
    std::thread thread;
    for (auto& worker : workers_) {
      if (worker->thread.joinable()) {
        thread = std::move(worker->thread);
        break;
      }
    }
    if (!thread.joinable()) break;
    lock.unlock();
    thread.join();
    lock.lock();
  }
}

void WorkerPool::wakeAllLocked() {
  for (auto& worker : workers_) {
    ++worker->changes;
    worker->wake.notify_all();
  }
}

bool WorkerPool::isWorkerThread() const {
  return current_pool == this;
}

void WorkerPool::Submit(uint64_t key, logging::Time due, std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (queued_ >= capacity_ && !isWorkerThread() && !draining_) {
    // The caller is a poll's processing: it waits for room, but never for longer than a poll.
    clock_.WaitFor(lock, room_, maxWait_, [&] { return queued_ < capacity_ || draining_; });
  }
  Worker& worker = *workers_[key % workers_.size()];
  worker.queue.emplace(std::make_pair(due.instant(), submitted_++), std::move(task));
  ++queued_;
  ++pending_;
  ++worker.changes;
  if (!worker.thread.joinable() && !worker.started) {
    worker.started = true;
    worker.thread = std::thread([this, &worker] { run(worker); });
  } else {
    worker.wake.notify_all();
  }
}

void WorkerPool::run(Worker& worker) {
  current_pool = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (worker.queue.empty()) {
      // While draining, a worker stays until no task runs that could still submit to it.
      if (draining_ && pending_ == 0) return;
      worker.wake.wait(lock, [&] { return (draining_ && pending_ == 0) || !worker.queue.empty(); });
      continue;
    }
    auto next = worker.queue.begin();
    const std::chrono::nanoseconds early = next->first.first - clock_.Now().instant();
    if (early > std::chrono::nanoseconds::zero() && !draining_ && hurrying_ == 0) {
      // Woken early by a new task (which may be due sooner), or by the pool draining or flushing.
      const uint64_t seen = worker.changes;
      clock_.WaitFor(lock, worker.wake, early,
                     [&] { return draining_ || hurrying_ > 0 || worker.changes != seen; });
      continue;
    }
    std::function<void()> task = std::move(next->second);
    worker.queue.erase(next);
    --queued_;
    room_.notify_all();
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the pool counts it done
    lock.lock();
    --pending_;
    idle_.notify_all();
    if (draining_ && pending_ == 0) wakeAllLocked();
  }
}

void WorkerPool::Wait() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return pending_ == 0; });
}

void WorkerPool::Flush() {
  std::unique_lock lock(mutex_);
  ++hurrying_;
  wakeAllLocked();
  idle_.wait(lock, [&] { return pending_ == 0; });
  --hurrying_;
}

size_t WorkerPool::Pending() {
  std::lock_guard lock(mutex_);
  return pending_;
}

size_t WorkerPool::Threads() {
  std::lock_guard lock(mutex_);
  size_t started = 0;
  for (const auto& worker : workers_)
    started += worker->started ? 1 : 0;
  return started;
}

}  // namespace vantrel::watch
