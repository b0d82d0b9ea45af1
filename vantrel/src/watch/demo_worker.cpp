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
  while (!env.stop.stop_requested()) {
    wmi::Instances result;
    if (fabricates) result.push_back(demo::CreateClientStartup(env.clock));
    env.tasks.Start([watcher, result = std::move(result), &log, &clock = env.clock] {
      ProcessInstances(watcher, result, log, clock);
    });
    if (SleepUnlessStopped(env.clock, env.stop, TimeToNextTick(env.clock.Now()))) break;
  }
}

}  // namespace vantrel::watch
