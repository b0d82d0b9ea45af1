#include "housekeeping/housekeeper.h"

#include <algorithm>
#include <utility>

#include "logging/thread_name.h"

namespace orvane {

Housekeeper::Housekeeper(logging::Clock& clock) : clock_(clock) {}

Housekeeper::~Housekeeper() {
  Stop();
}

Housekeeper::JobId Housekeeper::Add(Job job) {
  std::lock_guard lock(mutex_);
  const JobId id = nextId_++;
  if (stopping_) return id;
  jobs_.push_back({id, std::make_shared<Job>(std::move(job)), false, std::nullopt});
  if (!thread_.joinable()) thread_ = logging::StartThread("orvane-house", [this] { run(); });
  return id;
}

void Housekeeper::Wake(JobId id) {
  {
    std::lock_guard lock(mutex_);
    Entry* entry = find(id);
    if (entry == nullptr || entry->woken) return;
    entry->woken = true;
    poked_ = true;
  }
  changed_.notify_all();
}

void Housekeeper::Remove(JobId id) {
  std::unique_lock lock(mutex_);
  std::erase_if(jobs_, [id](const Entry& e) { return e.id == id; });
  if (onThread()) return;
  changed_.wait(lock, [&] { return running_ != id; });
}

void Housekeeper::Stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  // Dropped outside the lock: a job's last reference may end what it holds, which may call back.
  std::vector<Entry> jobs;
  jobs.swap(jobs_);
  std::thread thread = std::move(thread_);
  const bool self = thread.get_id() == std::this_thread::get_id();
  lock.unlock();
  changed_.notify_all();
  jobs.clear();
  if (!thread.joinable()) return;
  if (self) {
    thread.detach();
  } else {
    thread.join();
  }
}

void Housekeeper::run() {
  std::unique_lock lock(mutex_);
  std::vector<JobId> ready;
  while (!stopping_) {
    // Every job that is woken or due runs once before any of them runs again, so that a job
    // woken without pause (the evictor of a busy cache) cannot hold back the others.
    poked_ = false;
    const logging::Time now = clock_.Now();
    std::optional<logging::Time> earliest;
    ready.clear();
    for (const Entry& e : jobs_) {
      if (e.woken || (e.due && *e.due <= now)) {
        ready.push_back(e.id);
      } else if (e.due && (!earliest || *e.due < *earliest)) {
        earliest = e.due;
      }
    }
    for (const JobId id : ready) {
      Entry* entry = find(id);
      if (entry == nullptr || stopping_) continue;  // removed by an earlier job
      entry->woken = false;
      entry->due.reset();
      const std::shared_ptr<Job> job = entry->job;
      running_ = id;
      lock.unlock();
      const std::chrono::nanoseconds again = (*job)();
      lock.lock();
      running_ = 0;
      changed_.notify_all();
      entry = find(id);
      if (entry != nullptr && again != NOT_DUE) entry->due = clock_.Now() + again;
    }
    if (!ready.empty()) continue;
    const auto poked = [this] { return stopping_ || poked_; };
    if (earliest) {
      clock_.WaitFor(lock, changed_, *earliest - now, poked);
    } else {
      // Nothing is due: only a wake-up, a new job or the stop ends this wait.
      changed_.wait(lock, poked);
    }
  }
}

Housekeeper::Entry* Housekeeper::find(JobId id) {
  const auto it =
      std::find_if(jobs_.begin(), jobs_.end(), [id](const Entry& e) { return e.id == id; });
  return it == jobs_.end() ? nullptr : &*it;
}

}  // namespace orvane
