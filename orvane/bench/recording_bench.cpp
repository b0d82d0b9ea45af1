// Recording one client-startup launch through the SDK's public interface into the beacon cache,
// with the cache evictor at work, against only formatting the same record texts.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench_doubles.h"
#include "launch_records.h"
#include "logging/clock.h"
#include "orvane.h"
#include "orvane/orvane.h"
#include "orvane/session.h"
#include "orvane_builder.h"
#include "ratio_reporter.h"

namespace orvane::bench {
namespace {

using std::chrono::milliseconds;

// Bounds small enough that the evictor trims the cache all through the run (a cache byte counts
// two per byte of record text).
constexpr int64_t SMALL_UPPER_BOUND = 1 << 20;
constexpr int64_t SMALL_LOWER_BOUND = 1 << 19;

// Records `launch` on `session` as the launch handlers do: the action, its phases and values.
void RecordLaunch(orvane::Session& session, const Launch& launch, logging::Time start) {
  auto action = session.EnterActionAt(launch.name, start);
  for (const LaunchChild& child : launch.children)
    action->EnterActionAt(child.name, start)->LeaveActionAt(start + milliseconds(child.millis));
  for (const LaunchValue& value : launch.values)
    action->ReportValueAt(value.name, value.text, start);
  action->LeaveActionAt(start + milliseconds(launch.millis));
}

// Records one launch on each of `sessions` sessions of their own, so that the cache holds that
// many sessions' entries, as it does on a host with that many users.
void FillCacheWithSessions(orvane::Orvane& sdk, const Launch& launch, int sessions) {
  logging::Clock& clock = logging::Clock::System();
  for (int i = 0; i < sessions; ++i) {
    auto session =
        sdk.CreateSession("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    RecordLaunch(*session, launch, clock.Now());
  }
}

// `smallCache`: the evictor trims the cache all the time; otherwise the SDK's default bounds
// (100 MiB), which a run does not reach: the evictor is woken for every record but evicts
// nothing. `otherSessions`: sessions whose entries are in the cache besides the one recorded on.
void RecordLaunchThroughSdk(benchmark::State& state, bool smallCache, int otherSessions) {
  // The server is unavailable (503 to every status request): the sender stays in its first
  // rounds and sends nothing, so every record stays in the cache until the evictor takes it.
  auto transport = std::make_shared<AnsweringTransport>(503);
  core::OrvaneBuilder builder("http://collector.invalid/mbeacon", "bench-app", 42);
  builder.WithLogger(std::make_shared<QuietLogger>())
      .WithApplicationName("Vantrel")
      .WithTransportInstance(transport);
  if (smallCache) {
    builder.WithBeaconCacheUpperMemoryBoundary(SMALL_UPPER_BOUND)
        .WithBeaconCacheLowerMemoryBoundary(SMALL_LOWER_BOUND);
  }
  const std::shared_ptr<core::Orvane> core = builder.BuildCore();
  const std::shared_ptr<orvane::Orvane> sdk = core;
  logging::Clock& clock = logging::Clock::System();
  const Launch launch = ClientStartupLaunch("Notepad", clock.Now().String());
  FillCacheWithSessions(*sdk, launch, otherSessions);
  core->beaconCacheEvictor().WaitUntilIdle();
  const std::shared_ptr<orvane::Session> session = sdk->CreateSession("10.20.30.40");

  for (auto _ : state) {
    RecordLaunch(*session, launch, clock.Now());
    // The evictor works on a thread of its own; its work for the launch counts too.
    core->beaconCacheEvictor().WaitUntilIdle();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["records_per_launch"] =
      static_cast<double>(launch.children.size() + launch.values.size() + 1);
  // Kept below the upper bound by the evictor; 0 would mean nothing was recorded.
  const int64_t cached = core->beaconCache()->getNumBytesInCache();
  state.counters["cache_bytes"] = static_cast<double>(cached);
  sdk->Shutdown();
  if (cached == 0) state.SkipWithError("nothing was recorded");
  // Only status requests: a request carrying records would mean the run measured sending too.
  if (transport->bodyBytes() != 0) state.SkipWithError("records were sent during the run");
}

void FormatLaunchRecordTexts(benchmark::State& state) {
  const Launch launch = ClientStartupLaunch("Notepad", logging::Clock::System().Now().String());
  std::vector<std::string> records;
  int32_t actionID = 1;
  int32_t sequence = 1;
  int64_t offset = 0;
  for (auto _ : state) {
    records.clear();
    FormatLaunchRecords(launch, actionID, sequence, offset, records);
    benchmark::DoNotOptimize(records.data());
    benchmark::ClobberMemory();
    actionID += 13;
    sequence += 36;
    offset += 1000;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["records_per_launch"] = static_cast<double>(records.size());
}

BENCHMARK_CAPTURE(RecordLaunchThroughSdk, default_cache, false, 0)->UseRealTime();
BENCHMARK_CAPTURE(RecordLaunchThroughSdk, evicting_cache, true, 0)->UseRealTime();
// The cost per record must not grow with the number of sessions in the cache.
BENCHMARK_CAPTURE(RecordLaunchThroughSdk, default_cache_1000_sessions, false, 1000)->UseRealTime();
BENCHMARK_CAPTURE(RecordLaunchThroughSdk, evicting_cache_1000_sessions, true, 1000)->UseRealTime();
BENCHMARK(FormatLaunchRecordTexts)->UseRealTime();

}  // namespace
}  // namespace orvane::bench

int main(int argc, char** argv) {
  return orvane::bench::RunWithRatios(
      argc, argv,
      {{"RecordLaunchThroughSdk/default_cache", "FormatLaunchRecordTexts",
        "recording / formatting only"},
       {"RecordLaunchThroughSdk/evicting_cache", "FormatLaunchRecordTexts",
        "recording, evicting / formatting only"},
       {"RecordLaunchThroughSdk/default_cache_1000_sessions",
        "RecordLaunchThroughSdk/default_cache", "recording, 1000 sessions cached / 1 session"},
       {"RecordLaunchThroughSdk/evicting_cache_1000_sessions",
        "RecordLaunchThroughSdk/evicting_cache",
        "recording, evicting, 1000 sessions cached / 1 session"}});
}
