#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "logging/clock.h"
#include "logging/time.h"

namespace vantrel::watch {

// A small fixed set of worker threads for short tasks. The key of a task picks its worker, so
// tasks of one key (one Citrix session) run one at a time, in order of their due times and, on
// equal times, of submission. A worker waits on the clock for its next due task, so a task that
// must not start yet holds no thread of its own. A worker's thread starts with its first task.
class WorkerPool {
 public:
  // `capacity` bounds the tasks waiting in the pool; a caller outside the pool waits for room at
  // most `maxWait` of the clock and then queues its task anyway, so nothing is lost and no
  // caller stalls for long.
  WorkerPool(logging::Clock& clock, size_t workers, size_t capacity,
             std::chrono::nanoseconds maxWait);
  // Runs the tasks still queued at once, whatever their due times, then joins the workers.
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task` to run on the worker of `key` once `due` has come. A task may submit further
  // tasks; those never wait for room.
  void Submit(uint64_t key, logging::Time due, std::function<void()> task);

  // Blocks until every task submitted so far, and every task those submitted, has run.
  void Wait();
  // The same, but the tasks run at once, whatever their due times (in due order still): for a
  // stop, when no further task will come that one could have to wait for.
  void Flush();

  // Tasks queued or running.
  size_t Pending();
  // Worker threads started so far.
  size_t Threads();

 private:
  struct Worker {
    // Due time and submission number: the order in which the worker runs its tasks.
    std::map<std::pair<logging::Time::Instant, uint64_t>, std::function<void()>> queue;
    std::condition_variable wake;
    uint64_t changes = 0;  // bumped by every submission, so a waiting worker looks again
    std::thread thread;
    bool started = false;
  };

  void run(Worker& worker);
  void wakeAllLocked();
  bool isWorkerThread() const;

  logging::Clock& clock_;
  const size_t capacity_;
  const std::chrono::nanoseconds maxWait_;
  std::mutex mutex_;
  std::condition_variable room_;  // a queued task was taken
  std::condition_variable idle_;  // a task finished
  std::vector<std::unique_ptr<Worker>> workers_;
  uint64_t submitted_ = 0;
  size_t queued_ = 0;
  size_t pending_ = 0;  // queued or running
  bool draining_ = false;
  int hurrying_ = 0;  // Flush calls in progress
};

}  // namespace vantrel::watch
