// A fleet of agents through a backend outage, in virtual time: 10,000 agents follow the sender's
// schedules (a post once per send interval, the back-off after requests that get no answer) while
// the backend is down for 10 minutes. Prints the highest number of requests in one second of the
// 5 minutes after the backend is back, as a ratio of the fleet's steady rate, with the back-off
// pauses drawn whole and drawn with jitter (as the sender does).
//
// Two ways into the outage:
// - running: every agent is sending when the backend goes down, and meets the outage at its own
//   next post;
// - restarted: the hosts are restarted within half a minute of each other while the backend is
//   down (a patch night), so that every agent's first status requests fail from nearly the same
//   instant.
//
// Then the same fleet with the SDK's sender itself: 2,000 hosts of 5 open sessions each (the same
// steady rate), each host's sending context, delivery and spool (in a folder of its own) stepped
// on this thread in the host's own virtual time, every status, new-session and beacon request
// counted. Sessions record an action a minute. Ways into the outage:
// - running: as above; what waits during the outage goes to the spool, and goes out from there;
// - restarted: restarted while the backend is down, with an empty spool;
// - restarted with a backlog: stopped while the backend is down (what the run had not sent goes
//   to the spool at the stop) and started again with that spool, either while the backend is
//   still down or right as it is back.
//
// Arguments are ignored, so that scripts/bench can pass its own to every program.

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "accounting/sending_counters.h"
#include "bench_doubles.h"
#include "caching/beacon_cache.h"
#include "configuration/beacon_configuration.h"
#include "configuration/http_client_configuration.h"
#include "configuration/orvane_configuration.h"
#include "configuration/privacy_configuration.h"
#include "configuration/server_configuration.h"
#include "logging/clock.h"
#include "protocol/beacon.h"
#include "providers/random_number_generator.h"
#include "providers/session_id_provider.h"
#include "sending/beacon_sending_context.h"
#include "sending/delivery.h"
#include "sending/retry_policy.h"
#include "sending/spool.h"
#include "session/session.h"
#include "utils/percent_encode.h"

namespace orvane::bench {
namespace {

using Seconds = std::chrono::duration<double>;

constexpr int AGENTS = 10000;
constexpr double SEND_INTERVAL = 120;  // the server's default, in seconds
constexpr double ROUND = 1;            // the pause at the start of every sending round
constexpr double OUTAGE_START = 1800;
constexpr double OUTAGE_END = OUTAGE_START + 600;
constexpr double WATCHED = 300;  // after the backend is back
constexpr double BOOT_SPREAD = 30;
constexpr double END = OUTAGE_END + WATCHED;

// A seeded generator, so that each run prints the same figures.
class SeededRandom final : public providers::RandomNumberGenerator {
 public:
  explicit SeededRandom(uint64_t seed) : engine_(seed) {}
  int64_t NextInt63() override { return static_cast<int64_t>(engine_() >> 1); }
  int32_t NextIntn(int32_t n) override {
    return std::uniform_int_distribution<int32_t>(0, n - 1)(engine_);
  }

 private:
  std::mt19937_64 engine_;
};

// Draws 0: every pause is the whole of its back-off.
class NoJitter final : public providers::RandomNumberGenerator {
 public:
  int64_t NextInt63() override { return 0; }
  int32_t NextIntn(int32_t) override { return 0; }
};

enum class Entry { Running, Restarted };

struct Agent {
  explicit Agent(std::shared_ptr<providers::RandomNumberGenerator> draws)
      : backoff(std::move(draws)) {}
  core::Backoff backoff;
  double nextPost = 0;  // of the steady schedule
};

struct Event {
  double at;
  int agent;
  bool afterRestart = false;  // of the schedule that the agent's restart began
  bool operator>(const Event& other) const { return at > other.at; }
};

struct Figures {
  double steadyRate = 0;  // requests per second before the outage
  int steadyPeak = 0;     // the busiest second before the outage
  int peakAfter = 0;      // the busiest second after it
};

bool BackendDown(double at) {
  return at >= OUTAGE_START && at < OUTAGE_END;
}

double ToSeconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<Seconds>(d).count();
}

// The steady rate over [steadyFrom, OUTAGE_START), and the busiest seconds before the outage and
// in the watched time after it.
Figures Measure(const std::vector<int>& perSecond, size_t steadyFrom) {
  Figures f;
  const auto steadyTo = static_cast<size_t>(OUTAGE_START);
  int steadyTotal = 0;
  for (size_t s = steadyFrom; s < steadyTo; ++s) {
    steadyTotal += perSecond[s];
    f.steadyPeak = std::max(f.steadyPeak, perSecond[s]);
  }
  f.steadyRate = static_cast<double>(steadyTotal) / static_cast<double>(steadyTo - steadyFrom);
  for (auto s = static_cast<size_t>(OUTAGE_END); s < static_cast<size_t>(END); ++s)
    f.peakAfter = std::max(f.peakAfter, perSecond[s]);
  return f;
}

Figures Simulate(Entry entry, bool jitter) {
  std::mt19937_64 phases(7);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<Agent> agents;
  agents.reserve(AGENTS);
  std::priority_queue<Event, std::vector<Event>, std::greater<>> queue;
  for (int i = 0; i < AGENTS; ++i) {
    std::shared_ptr<providers::RandomNumberGenerator> draws;
    if (jitter) {
      draws = std::make_shared<SeededRandom>(1000 + static_cast<uint64_t>(i));
    } else {
      draws = std::make_shared<NoJitter>();
    }
    agents.emplace_back(std::move(draws));
    agents.back().nextPost = unit(phases) * SEND_INTERVAL;
    queue.push({agents.back().nextPost, i});
  }
  // A restarted agent begins again with its status request; its old schedule ends.
  std::vector<double> restartAt(AGENTS, END);
  if (entry == Entry::Restarted) {
    for (int i = 0; i < AGENTS; ++i) {
      restartAt[static_cast<size_t>(i)] = OUTAGE_START + 60 + unit(phases) * BOOT_SPREAD;
      queue.push({restartAt[static_cast<size_t>(i)], i, true});
    }
  }

  std::vector<int> perSecond(static_cast<size_t>(END) + 1, 0);
  std::vector<bool> restarted(AGENTS, false);
  while (!queue.empty()) {
    const Event e = queue.top();
    queue.pop();
    if (e.at >= END) break;
    Agent& agent = agents[static_cast<size_t>(e.agent)];
    const auto index = static_cast<size_t>(e.agent);
    if (e.at >= restartAt[index]) {
      // The schedule before the restart ends with it; the restart begins a new one.
      if (!e.afterRestart) continue;
      if (!restarted[index]) {
        restarted[index] = true;
        agent.backoff.Reset();
      }
    }
    ++perSecond[static_cast<size_t>(e.at)];
    if (BackendDown(e.at)) {
      // The round ends on the failure; the next one waits for the back-off.
      const double pause = std::max(ROUND, ToSeconds(agent.backoff.Failed()));
      queue.push({e.at + pause, e.agent, e.afterRestart});
      continue;
    }
    agent.backoff.Reset();
    // Back on the steady schedule: the next post one send interval after this one.
    agent.nextPost = e.at + SEND_INTERVAL;
    queue.push({agent.nextPost, e.agent, e.afterRestart});
  }

  return Measure(perSecond, static_cast<size_t>(SEND_INTERVAL));
}

void Report(const char* name, Entry entry) {
  const Figures whole = Simulate(entry, false);
  const Figures jittered = Simulate(entry, true);
  fmt::print("{:<10} steady {:6.1f} requests/s (busiest second {:.2f}x)\n", name, whole.steadyRate,
             whole.steadyPeak / whole.steadyRate);
  fmt::print(
      "{:<10} busiest second after the outage: {:5d} requests = {:5.2f}x steady, "
      "without jitter\n",
      "", whole.peakAfter, whole.peakAfter / whole.steadyRate);
  fmt::print(
      "{:<10} busiest second after the outage: {:5d} requests = {:5.2f}x steady, "
      "with jitter\n",
      "", jittered.peakAfter, jittered.peakAfter / jittered.steadyRate);
}

// The SDK's sender, host by host.

constexpr int HOSTS = 2000;
constexpr int SESSIONS_PER_HOST = 5;
constexpr double RECORD_EVERY = 60;  // an action of every open session
// Every host starts within one send interval after this; the steady rate is taken after that
// first interval.
constexpr double HOSTS_START = OUTAGE_START - 900;
constexpr double HOSTS_STEADY_FROM = HOSTS_START + 2 * SEND_INTERVAL;

enum class HostEntry { Running, Restarted, RestartedWithBacklog, RestartedAsBackendReturns };

// A host's time: it moves only when the sender waits. A wait that would pass the stop time set
// with StopAt ends there and runs the stop, as the service's stop would end it.
class HostClock final : public logging::Clock {
 public:
  explicit HostClock(logging::Time origin) : origin_(origin), now_(origin) {}

  logging::Time Now() override { return now_; }
  void SleepFor(std::chrono::nanoseconds d) override { advance(d); }
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable&,
               std::chrono::nanoseconds d, const std::function<bool()>& stop) override {
    if (stop()) return true;
    if (advance(d)) {
      lock.unlock();  // the stop takes the waiter's lock
      std::function<void()> onStop = std::move(onStop_);
      onStop();
      lock.lock();
    }
    return stop();
  }

  // Seconds of simulated time.
  double Elapsed() const { return ToSeconds(now_ - origin_); }
  void Set(double seconds) {
    now_ = origin_ + std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(seconds));
  }
  void StopAt(double seconds, std::function<void()> onStop) {
    stopAt_ = seconds;
    onStop_ = std::move(onStop);
  }

 private:
  // Moves the time on by `d`, or to the stop time when that comes first: then true.
  bool advance(std::chrono::nanoseconds d) {
    const double end = Elapsed() + ToSeconds(d);
    if (onStop_ && end >= stopAt_) {
      if (stopAt_ > Elapsed()) Set(stopAt_);
      return true;
    }
    now_ = now_ + d;
    return false;
  }

  const logging::Time origin_;
  logging::Time now_;
  double stopAt_ = 0;
  std::function<void()> onStop_;
};

// The backend as one host sees it: every request is counted in the second it is made; it refuses
// connections during the outage and takes everything otherwise.
class Backend final : public transport::Transport {
 public:
  Backend(HostClock& clock, std::vector<int>& perSecond) : clock_(clock), perSecond_(perSecond) {}

  transport::TransportResult Send(const transport::Request&) override {
    const double at = clock_.Elapsed();
    const auto second = static_cast<size_t>(at);
    if (second < perSecond_.size()) ++perSecond_[second];
    if (BackendDown(at)) return transport::TransportError{"connection refused", 7};
    transport::Response response;
    response.statusCode = 200;
    response.status = "200";
    response.body = "type=m&si=120";
    return response;
  }
  void Shutdown() override {}

 private:
  HostClock& clock_;
  std::vector<int>& perSecond_;
};

// One host: runs of the agent's SDK sender over one spool folder, each with its open sessions.
class Host {
 public:
  Host(int index, std::filesystem::path spoolFolder, std::vector<int>& perSecond)
      : random_(std::make_shared<SeededRandom>(5000 + static_cast<uint64_t>(index))),
        clock_(logging::Time::FromUnixNanos(int64_t{1591012800} * 1000000000, true)),
        backend_(std::make_shared<Backend>(clock_, perSecond)),
        spoolFolder_(std::move(spoolFolder)) {
    orvane_->ApplicationID = "fleet";
    orvane_->PercentEncodedApplicationID = utils::PercentEncode("fleet");
    orvane_->ApplicationName = "Vantrel";
    orvane_->DeviceID = index;
    http_->BaseURL = "http://collector.invalid/mbeacon";
    http_->ApplicationID = "fleet";
    http_->ServerID = 1;
    http_->Technology = "orvn";
  }
  ~Host() {
    run_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(spoolFolder_, ignored);
  }

  // A new run of the agent at `at`: its sending context, delivery and spool, and open sessions.
  void Start(double at) {
    clock_.Set(std::max(at, clock_.Elapsed()));
    run_ = std::make_unique<Run>(*this);
  }
  // Steps the run until `until` or until it ends.
  void RunUntil(double until) {
    while (clock_.Elapsed() < until && !run_->context.getCurrentState()->terminal()) {
      run_->Record(clock_.Elapsed());
      run_->context.executeCurrentState(run_->delivery);
    }
  }
  // Stops the run at `at`: the wait it is in then ends, and the stop's flush follows.
  void StopAt(double at) {
    clock_.StopAt(at, [this] { run_->context.RequestShutdown(); });
    RunUntil(END);
  }
  void ForgetSpool() {
    std::error_code ignored;
    std::filesystem::remove_all(spoolFolder_, ignored);
  }

 private:
  struct Run {
    explicit Run(Host& host)
        : counters(std::make_shared<SendingCounters>()),
          cache(std::make_shared<BeaconCache>(host.log_, nullptr, counters)),
          context(host.log_, host.http_, host.clock_, host.backend_, counters, host.random_),
          delivery(Options(host), host.random_, cache,
                   std::make_shared<core::Spool>(host.log_, Options(host).spool, host.clock_,
                                                 counters)) {
      delivery.Start(context);
      const double now = host.clock_.Elapsed();
      for (int i = 0; i < SESSIONS_PER_HOST; ++i) {
        auto configuration =
            std::make_shared<BeaconConfiguration>(host.orvane_, nullptr, host.http_, host.privacy_);
        auto beacon = std::make_shared<core::Beacon>(
            host.log_, cache, std::make_shared<providers::SessionIDProvider>(i), 0, configuration,
            host.clock_.Now(), host.orvane_->DeviceID.load(), "10.0.0.1", host.clock_,
            *host.random_);
        auto session = core::Session::NewSession(host.log_, nullptr, beacon, host.clock_.Now());
        context.AddSession(session);
        sessions.push_back(std::move(session));
        nextRecord.push_back(now + RECORD_EVERY * (i + 0.5) / SESSIONS_PER_HOST);
      }
    }
    static core::DeliveryOptions Options(const Host& host) {
      core::DeliveryOptions options;
      options.spool.directory = host.spoolFolder_;
      return options;
    }
    // Every open session's actions up to `now`.
    void Record(double now) {
      for (size_t i = 0; i < sessions.size(); ++i) {
        for (; nextRecord[i] <= now; nextRecord[i] += RECORD_EVERY)
          sessions[i]->EnterAction("round trip")->LeaveAction();
      }
    }

    std::shared_ptr<SendingCounters> counters;
    std::shared_ptr<BeaconCache> cache;
    core::BeaconSendingContext context;
    core::Delivery delivery;
    std::vector<std::shared_ptr<core::Session>> sessions;
    std::vector<double> nextRecord;
  };

  std::shared_ptr<logging::Logger> log_ = std::make_shared<QuietLogger>();
  std::shared_ptr<SeededRandom> random_;
  HostClock clock_;
  std::shared_ptr<Backend> backend_;
  std::filesystem::path spoolFolder_;
  std::shared_ptr<OrvaneConfiguration> orvane_ = std::make_shared<OrvaneConfiguration>();
  std::shared_ptr<PrivacyConfiguration> privacy_ = std::make_shared<PrivacyConfiguration>();
  std::shared_ptr<HttpClientConfiguration> http_ = std::make_shared<HttpClientConfiguration>();
  std::unique_ptr<Run> run_;
};

// Where the hosts keep their spools: in memory when the system offers it, since the simulation
// writes tens of thousands of small files.
std::filesystem::path SpoolRoot() {
  const std::filesystem::path shm = "/dev/shm";
  const std::filesystem::path base =
      std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
  return base / fmt::format("orvane_fleet_simulation_{}", getpid());
}

Figures SimulateHosts(HostEntry entry) {
  std::mt19937_64 phases(11);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<int> perSecond(static_cast<size_t>(END) + 1, 0);
  const std::filesystem::path root = SpoolRoot();
  std::filesystem::create_directories(root);
  for (int i = 0; i < HOSTS; ++i) {
    Host host(i, root / std::to_string(i), perSecond);
    host.Start(HOSTS_START + unit(phases) * SEND_INTERVAL);
    const double restartAt =
        (entry == HostEntry::RestartedAsBackendReturns ? OUTAGE_END - BOOT_SPREAD
                                                       : OUTAGE_START + 60) +
        unit(phases) * BOOT_SPREAD;
    if (entry == HostEntry::Running) {
      host.RunUntil(END);
      continue;
    }
    host.StopAt(restartAt);
    if (entry == HostEntry::Restarted) host.ForgetSpool();
    host.Start(restartAt);
    host.RunUntil(END);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return Measure(perSecond, static_cast<size_t>(HOSTS_STEADY_FROM));
}

void ReportHosts(const char* name, HostEntry entry) {
  const Figures f = SimulateHosts(entry);
  fmt::print(
      "{:<26} steady {:5.1f} requests/s (busiest second {:.2f}x); busiest second after the "
      "outage: {:4d} requests = {:5.2f}x steady\n",
      name, f.steadyRate, f.steadyPeak / f.steadyRate, f.peakAfter, f.peakAfter / f.steadyRate);
}

}  // namespace
}  // namespace orvane::bench

int main() {
  fmt::print("{} agents, send interval {} s, backend down for {} s; the {} s after it:\n",
             orvane::bench::AGENTS, orvane::bench::SEND_INTERVAL,
             orvane::bench::OUTAGE_END - orvane::bench::OUTAGE_START, orvane::bench::WATCHED);
  orvane::bench::Report("running", orvane::bench::Entry::Running);
  orvane::bench::Report("restarted", orvane::bench::Entry::Restarted);
  fmt::print("{} hosts of {} open sessions through the SDK's sender and spool, with jitter:\n",
             orvane::bench::HOSTS, orvane::bench::SESSIONS_PER_HOST);
  using orvane::bench::HostEntry;
  orvane::bench::ReportHosts("running", HostEntry::Running);
  orvane::bench::ReportHosts("restarted", HostEntry::Restarted);
  orvane::bench::ReportHosts("restarted with backlog", HostEntry::RestartedWithBacklog);
  orvane::bench::ReportHosts("  ... as the backend returns", HostEntry::RestartedAsBackendReturns);
  return 0;
}
