#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "logging/clock.h"
#include "logging/time.h"

namespace orvane {

// The SDK's background jobs on one thread ("orvane-house"): the cache's evictor, which runs when
// records were added, and the session watchdog, which runs at its next deadline. Neither keeps a
// thread busy for long, and neither needs its own: one thread that sleeps until the earliest
// deadline or a wake-up serves both. Jobs run one at a time, in turn, never with this object's
// lock held, so a job may call Wake, Add or Remove.
class Housekeeper {
 public:
  using JobId = uint64_t;
  // Does the job's work and returns when it wants to run again unasked: after that much of the
  // clock's time, or never (NOT_DUE: only when woken).
  using Job = std::function<std::chrono::nanoseconds()>;
  static constexpr std::chrono::nanoseconds NOT_DUE = std::chrono::nanoseconds::max();

  explicit Housekeeper(logging::Clock& clock);
  // Stop.
  ~Housekeeper();

  Housekeeper(const Housekeeper&) = delete;
  Housekeeper& operator=(const Housekeeper&) = delete;

  // Registers `job`, not due until woken; the thread starts with the first job. After Stop the
  // job never runs.
  JobId Add(Job job);
  // The job runs as soon as the thread is free (once, however often it is woken meanwhile).
  void Wake(JobId id);
  // Returns once the job no longer runs and never will again; at once when called by a job.
  void Remove(JobId id);
  // Removes every job and ends the thread: waits for the job in progress, unless called by a job,
  // whose thread then ends on its own. Idempotent.
  void Stop();

 private:
  struct Entry {
    JobId id = 0;
    std::shared_ptr<Job> job;
    bool woken = false;
    std::optional<logging::Time> due;
  };

  void run();
  Entry* find(JobId id);
  bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  logging::Clock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> jobs_;
  JobId nextId_ = 1;
  JobId running_ = 0;   // the job that runs now, 0 for none
  bool poked_ = false;  // a job was woken or added since the thread last looked
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvane
