#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/expected.h"
#include "logging/clock.h"
#include "logging/logger.h"
#include "logging/time.h"
#include "models/generic_instance.h"
#include "watch/watcher.h"
#include "watch/watchers_memory.h"
#include "wmi/querier.h"

namespace vantrel::watch {

// Poll period; rounds start on wall-clock multiples of it.
inline constexpr std::chrono::seconds kWaitTime{10};
// The pause after the 1st, 2nd, ... consecutive failed query of a class, before jitter; the last
// one repeats.
inline constexpr std::chrono::seconds kBackoffTimes[] = {
    std::chrono::seconds(5), std::chrono::seconds(15), std::chrono::seconds(60),
    std::chrono::seconds(300), std::chrono::seconds(1800)};
// The longest a round waits for one class's query; a later answer counts as a failed query.
inline constexpr std::chrono::seconds kQueryTimeout{30};
// The least time between two warnings about late rounds.
inline constexpr std::chrono::minutes kLateRoundWarningInterval{1};

// Receives the events of one poll round: the creations and deletions of every class that
// answered, the classes in the order they are watched, every event stamped with the round's time.
// The next round starts only once it has returned.
using RoundHandler = std::function<void(std::vector<models::GenericEvent>)>;

// A number drawn uniformly from [0, 1).
using RandomSource = std::function<double()>;

struct WatchedClass {
  std::string Namespace;
  std::string Class;
  // The property that names an instance's session (see Watcher::SessionProperty).
  std::string SessionProperty = {};
};

// The poll rounds. At every mark of the kWaitTime grid one round asks every watched class for its
// instances, each class's query on a thread of its own (which initialises COM for its life) and
// all at once; waits for the answers, at most kQueryTimeout; turns each answer into events
// against the class's cache; and hands all of them to the handler in one call. A class whose
// query fails or answers late keeps its cache, pauses for a jittered back-off and is asked again
// in the first round after it. A round that runs past the next mark is followed by the next one
// at once; the marks it passed are counted (PollRoundsLate). The first round runs at once and is
// due at the first mark: only the marks after that one can make it late.
//
// With a watchers' memory, the caches start from what it restores (before the first round), the
// state after every round that changed a cache is noted in it, every round writes what it may of
// it, and the end of the rounds notes the state once more, as of the stop.
class Poller {
 public:
  // What the rounds take from their surroundings; tests replace it.
  struct Environment {
    logging::Clock* clock = &logging::Clock::System();
    std::shared_ptr<wmi::Querier> querier;
    // The platform's COM set-up of a query thread, and its release of free heap memory.
    std::function<Status()> initializeCom;
    std::function<void()> uninitializeCom;
    std::function<void()> releaseHeap;
    // Where the back-off's jitter comes from; a seeded generator when empty.
    RandomSource random;
    // Demo mode's rounds, over made-up answers: the query threads set up no COM and announce
    // themselves as DemoWorker, and no round logs "Resource utilization" or releases heap.
    bool demo = false;
    // Where the watchers' caches are kept across restarts; none when null.
    std::shared_ptr<WatchersMemory> memory;
  };

  Poller(logging::Logger& log, const std::vector<WatchedClass>& classes, RoundHandler handler,
         Environment environment);
  // Stops the rounds.
  ~Poller();

  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Starts the query threads and the rounds; the first round runs at once.
  void Start();
  // Ends the rounds: a round in progress hands on what it has (without waiting for queries still
  // out) and is the last; returns once its handler has returned and the query threads have ended.
  void Stop();

  // Grid marks that passed while a round was still running.
  uint64_t PollRoundsLate() const { return pollRoundsLate_.load(); }
  // Rounds finished so far.
  uint64_t Rounds() const { return rounds_.load(); }

  // The pause after a failed query of a class that had failed `errors` times in a row before:
  // kBackoffTimes at min(errors, 4), scaled by a factor drawn from [0.5, 1).
  static std::chrono::nanoseconds Backoff(int64_t errors, const RandomSource& random);

 private:
  // One watched class and its query thread. The round thread alone uses `watcher` and
  // `retryAt`; the rest is shared with the query thread under mutex_.
  struct Slot {
    Watcher watcher;
    int worker = 0;
    logging::Time retryAt;
    std::thread thread;
    uint64_t asked = 0;     // the last round that asked for an answer
    uint64_t answered = 0;  // the round of the last answer
    std::optional<Expected<wmi::Instances>> answer;
    bool abandoned = false;  // the round gave up waiting for the answer
  };

  void queryLoop(Slot& slot);
  void roundLoop();
  // Returns whether a watcher's cache changed.
  bool runRound(uint64_t round);
  void restoreMemory();
  // Notes the watchers' caches as of `now` in the memory.
  void noteMemory(const logging::Time& now);
  void failed(Slot& slot, const std::string& error, const logging::Time& now);
  void countLate(uint64_t marks, const logging::Time& now);

  logging::Logger& log_;
  logging::Clock& clock_;
  Environment env_;
  RoundHandler handler_;
  std::list<Slot> slots_;  // stable addresses for the query threads
  std::thread roundsThread_;

  std::mutex mutex_;
  std::condition_variable asked_;    // wakes the query threads
  std::condition_variable changed_;  // wakes the round thread: the round's last answer, or the stop
  bool stopping_ = false;
  uint64_t round_ = 0;     // the round that asked last
  size_t unanswered_ = 0;  // its queries still out

  std::atomic<uint64_t> pollRoundsLate_{0};
  std::atomic<uint64_t> rounds_{0};
  std::optional<logging::Time> lastLateWarning_;
  uint64_t lateSinceWarning_ = 0;
};

// Time from `now` to the next wall-clock instant whose seconds are a multiple of kWaitTime; a
// full kWaitTime when `now` is exactly on one.
std::chrono::nanoseconds TimeToNextTick(const logging::Time& now);

}  // namespace vantrel::watch
