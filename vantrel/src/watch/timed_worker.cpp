/*
 * Polls one WMI class for the life of its thread: it sets up COM, takes one record from the
 * channel, then loops over query, error handling or hand-over to PollProcessing, and sleep. Both
 * sleeps go through env.stop, so a stop request ends the loop at either of them.
 */
#include "watch/timed_worker.h"

#include <algorithm>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "watch/processing_task.h"

namespace vantrel::watch {

void TimedWorker(int worker, Channel<Watcher>& watchers, logging::Logger& log,
                 const WorkerEnvironment& env) {
  // WMI's COM objects belong to the apartment of the thread that made them; this task keeps
  // its thread for life and initialises COM once.
  log.Trace("Calling CoInitialize", {{"worker", worker}, {"thread", platform::ThreadId()}});
  const Status com = env.initializeCom();
  if (!com.ok()) {
    log.Error(
        "Error calling CoInitialize",
        {{"worker", worker}, {"error", com.error().message}, {"thread", platform::ThreadId()}});
  }

  std::optional<Watcher> record = watchers.Receive();
  if (!record) {
    env.uninitializeCom();
    return;
  }
  // Ownership becomes shared because PollProcessing gets the same watcher whose counters this loop
  // goes on updating.
  auto watcher = std::make_shared<Watcher>(std::move(*record));
  log.Info("Spawning TimedWorker",
           {{"worker", worker}, {"thread", platform::ThreadId()}, {"watcher", watcher->Dump()}});

  const std::string query = "SELECT * FROM " + watcher->Class;
  PollProcessing processing(watcher, log, env.clock, env.tasks);
  while (!env.stop.Requested()) {
    const int64_t cycles = watcher->Cycles.load();
    // Cycles is read before this poll is counted, so the first pass, with 0, logs and also
    // releases the heap below. With polls on every 10 s mark, 6 cycles are a minute and 30 are
    // five.
    if (cycles % 6 == 0) {
      log.Info("Resource utilization", {{"AlreadyProcessed", watcher->AlreadyProcessed->Size()},
                                        {"Cycles", cycles},
                                        {"Watcher", watcher->Class}});
    }
    if (cycles % 30 == 0) env.releaseHeap();

    Expected<wmi::Instances> result = env.querier->QueryOpenedSession(watcher->Namespace, query);
    ++watcher->Cycles;

    if (!result.ok()) {
      const int64_t errors = watcher->Errors.load();
      // The count excludes the failure at hand, so it indexes the table directly: 0 gives 5 s, 3
      // gives 300 s, and from 4 on the cap keeps it at 1800 s.
      const auto index = static_cast<size_t>(std::min<int64_t>(errors, 4));
      const std::chrono::seconds sleep = backoffTimes[index];
      watcher->Errors = errors + 1;
      log.Error("Error receiving event", {{"worker", worker},
                                          {"watcher", watcher->Dump()},
                                          {"error", result.error().message},
                                          {"errorCount", errors + 1},
                                          {"sleepTime", sleep.count()},
                                          {"thread", platform::ThreadId()}});
      // The retry follows the backoff directly, without waiting for a wall-clock mark; the next
      // successful poll restores the alignment.
      if (env.stop.SleepFor(env.clock, sleep)) break;
      continue;
    }

    watcher->Errors = 0;
    if (processing.Busy()) {
      // The last poll's processing overran this mark. Its instances are still in WMI, so the
      // next poll finds them again.
      processing.LogSkipped(worker);
    } else {
      processing.Start(std::move(result).value());
    }
    // Computed after the work, so the query's duration does not shift later polls: done at second
    // 13.2, it sleeps 6.8 s to second 20.
    if (env.stop.SleepFor(env.clock, TimeToNextTick(env.clock.Now()))) break;
  }
  env.uninitializeCom();
}

}  // namespace vantrel::watch
