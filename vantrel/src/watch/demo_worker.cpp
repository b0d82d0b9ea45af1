/*
 * Runs a watcher's polling rhythm without any query: it takes one record from the channel, then on
 * each tick starts processing with a made-up or empty result, until a stop is requested.
 */
#include "watch/demo_worker.h"

#include <memory>

#include "demo/instance_creator.h"
#include "platform/platform.h"
#include "watch/processing_task.h"

namespace vantrel::watch {

void DemoWorker(int worker, Channel<Watcher>& watchers, logging::Logger& log,
                const WorkerEnvironment& env) {
  std::optional<Watcher> record = watchers.Receive();
  if (!record) return;
  auto watcher = std::make_shared<Watcher>(std::move(*record));
  log.Info("Spawning DemoWorker",
           {{"worker", worker}, {"thread", platform::ThreadId()}, {"watcher", watcher->Dump()}});

  const bool fabricates = watcher->Class == "Citrix_Euem_ClientStartup";
  PollProcessing processing(watcher, log, env.clock, env.tasks);
  while (!env.stop.Requested()) {
    // A tick that finds the previous result still in work is logged and dropped, not queued.
    if (processing.Busy()) {
      processing.LogSkipped(worker);
    } else {
      wmi::Instances result;
      if (fabricates) result.push_back(demo::CreateClientStartup(env.clock));
      processing.Start(std::move(result));
    }
    // The wait is worked out anew each time, so time spent on a tick does not add up.
    if (env.stop.SleepFor(env.clock, TimeToNextTick(env.clock.Now()))) break;
  }
}

}  // namespace vantrel::watch
