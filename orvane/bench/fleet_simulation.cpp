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
// Arguments are ignored, so that scripts/bench can pass its own to every program.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <queue>
#include <random>
#include <vector>

#include "providers/random_number_generator.h"
#include "sending/retry_policy.h"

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

  Figures f;
  const size_t steadyFrom = static_cast<size_t>(SEND_INTERVAL);
  const size_t steadyTo = static_cast<size_t>(OUTAGE_START);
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

}  // namespace
}  // namespace orvane::bench

int main() {
  fmt::print("{} agents, send interval {} s, backend down for {} s; the {} s after it:\n",
             orvane::bench::AGENTS, orvane::bench::SEND_INTERVAL,
             orvane::bench::OUTAGE_END - orvane::bench::OUTAGE_START, orvane::bench::WATCHED);
  orvane::bench::Report("running", orvane::bench::Entry::Running);
  orvane::bench::Report("restarted", orvane::bench::Entry::Restarted);
  return 0;
}
