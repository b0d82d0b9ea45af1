#include "watch/poller.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "logging/thread_name.h"
#include "platform/platform.h"

namespace vantrel::watch {
namespace {

// Grid marks in (from, to].
uint64_t MarksBetween(const logging::Time& from, const logging::Time& to) {
  const logging::Time first = from + TimeToNextTick(from);
  if (to < first) return 0;
  return 1 + static_cast<uint64_t>((to - first) / kWaitTime);
}

// The pause as the log shows it: in whole seconds, rounded.
int64_t WholeSeconds(std::chrono::nanoseconds pause) {
  return std::llround(std::chrono::duration<double>(pause).count());
}

RandomSource SeededRandom() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  auto mutex = std::make_shared<std::mutex>();
  return [engine, mutex] {
    std::lock_guard lock(*mutex);
    return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
  };
}

// A query thread's name: its class without the namespace's prefix ("Citrix_Euem_"), cut to what
// the system shows ("wmi-ClientStart").
std::string QueryThreadName(const std::string& watchedClass) {
  const size_t underscore = watchedClass.rfind('_');
  return "wmi-" +
         (underscore == std::string::npos ? watchedClass : watchedClass.substr(underscore + 1));
}

}  // namespace

std::chrono::nanoseconds TimeToNextTick(const logging::Time& now) {
  const logging::Time::Fields civil = now.Civil();
  const std::chrono::nanoseconds intoMinute =
      std::chrono::seconds(civil.second) + std::chrono::nanoseconds(civil.nanosecond);
  return kWaitTime - intoMinute % kWaitTime;
}

std::chrono::nanoseconds Poller::Backoff(int64_t errors, const RandomSource& random) {
  const auto index = static_cast<size_t>(std::clamp<int64_t>(errors, 0, 4));
  const std::chrono::nanoseconds base = kBackoffTimes[index];
  // Between half and the whole of it, so that hosts that failed together do not retry together.
  const double factor = 0.5 + 0.5 * std::clamp(random(), 0.0, 1.0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(base * factor);
}

Poller::Poller(logging::Logger& log, const std::vector<WatchedClass>& classes, RoundHandler handler,
               Environment environment)
    : log_(log),
      clock_(*environment.clock),
      env_(std::move(environment)),
      handler_(std::move(handler)) {
  if (!env_.initializeCom) env_.initializeCom = platform::InitializeCom;
  if (!env_.uninitializeCom) env_.uninitializeCom = platform::UninitializeCom;
  if (!env_.releaseHeap) env_.releaseHeap = platform::ReleaseHeap;
  if (!env_.random) env_.random = SeededRandom();
  int worker = 1;
  for (const WatchedClass& watched : classes) {
    Slot& slot = slots_.emplace_back();
    slot.watcher.Namespace = watched.Namespace;
    slot.watcher.Class = watched.Class;
    slot.watcher.SessionProperty = watched.SessionProperty;
    slot.worker = worker++;
  }
}

Poller::~Poller() {
  Stop();
}

void Poller::Start() {
  for (Slot& slot : slots_)
    slot.thread = logging::StartThread(QueryThreadName(slot.watcher.Class),
                                       [this, &slot] { queryLoop(slot); });
  roundsThread_ = logging::StartThread("poll-rounds", [this] { roundLoop(); });
}

void Poller::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    asked_.notify_all();
    changed_.notify_all();
  }
  if (roundsThread_.joinable()) roundsThread_.join();
  for (Slot& slot : slots_) {
    if (slot.thread.joinable()) slot.thread.join();
  }
}

void Poller::queryLoop(Slot& slot) {
  // WMI's COM objects belong to the apartment of the thread that made them: this thread makes
  // every one its class's queries need, and initialises COM once for its life.
  if (!env_.demo) {
    log_.Trace("Calling CoInitialize", {{"worker", slot.worker}, {"thread", platform::ThreadId()}});
    const Status com = env_.initializeCom();
    if (!com.ok()) {
      log_.Error("Error calling CoInitialize", {{"worker", slot.worker},
                                                {"error", com.error().message},
                                                {"thread", platform::ThreadId()}});
    }
  }
  const std::string ns = slot.watcher.Namespace;
  const std::string query = "SELECT * FROM " + slot.watcher.Class;
  log_.Info(env_.demo ? "Spawning DemoWorker" : "Spawning TimedWorker",
            {{"worker", slot.worker},
             {"thread", platform::ThreadId()},
             {"watcher", WatcherName(ns, slot.watcher.Class)}});

  std::unique_lock lock(mutex_);
  for (;;) {
    asked_.wait(lock, [&] { return stopping_ || slot.asked > slot.answered; });
    if (stopping_) break;
    const uint64_t round = slot.asked;
    lock.unlock();
    Expected<wmi::Instances> answer = env_.querier->QueryOpenedSession(ns, query);
    lock.lock();
    slot.answer = std::move(answer);
    slot.answered = round;
    // Only the round's last answer wakes it; a late one (the round gave up on it) wakes nobody.
    if (round == round_ && --unanswered_ == 0) changed_.notify_all();
    if (slot.abandoned) {
      slot.abandoned = false;
      log_.Debug("A late answer was not used",
                 {{"worker", slot.worker}, {"Watcher", slot.watcher.Class}});
    }
  }
  lock.unlock();
  if (!env_.demo) env_.uninitializeCom();
}

void Poller::roundLoop() {
  if (env_.memory) restoreMemory();
  // When the next round starts, and when it is due: the first round starts at once and is due at
  // the first mark; a later one starts on its mark, or at once (and is due then) after a late
  // round.
  logging::Time due = clock_.Now();
  logging::Time mark = due + TimeToNextTick(due);
  for (uint64_t round = 1;; ++round) {
    {
      std::unique_lock lock(mutex_);
      const std::chrono::nanoseconds wait = due - clock_.Now();
      if (stopping_ || (wait > std::chrono::nanoseconds::zero() &&
                        clock_.WaitFor(lock, changed_, wait, [&] { return stopping_; }))) {
        break;
      }
    }
    const bool changed = runRound(round);
    ++rounds_;
    if (env_.memory) {
      if (changed) noteMemory(clock_.Now());
      env_.memory->WriteSecured();
    }
    {
      // A stop that came while the round ran ends the rounds here: the marks it passed were not
      // missed, and nothing is logged after the agent's last entry.
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }

    // The next round starts at the next mark, or at once when a mark passed while this one ran;
    // a mark it starts on is not skipped.
    const logging::Time now = clock_.Now();
    const uint64_t passed = MarksBetween(mark, now);
    if (passed == 0) {
      due = now + TimeToNextTick(now);
      mark = due;
      continue;
    }
    const uint64_t skipped = passed - (TimeToNextTick(now) == kWaitTime ? 1 : 0);
    if (skipped > 0) countLate(skipped, now);
    due = now;
    mark = now;
  }
  // The caches as of the stop, written once the SDK's flush has secured their records: a memory
  // is used only while it is recent, and this one stands for the whole run however long nothing
  // changed. Unless no round ran: then the caches hold only what was restored.
  if (env_.memory && rounds_ > 0) noteMemory(clock_.Now());
}

void Poller::restoreMemory() {
  const std::optional<Memory> memory = env_.memory->Restore(clock_.Now());
  if (!memory) return;
  for (Slot& slot : slots_) {
    for (const RememberedClass& remembered : memory->Classes) {
      if (remembered.Namespace == slot.watcher.Namespace &&
          remembered.Class == slot.watcher.Class) {
        slot.watcher.Restore(remembered);
      }
    }
  }
}

void Poller::noteMemory(const logging::Time& now) {
  Memory state{now, {}};
  for (const Slot& slot : slots_)
    state.Classes.push_back(slot.watcher.Remembered());
  env_.memory->Note(state);
}

bool Poller::runRound(uint64_t round) {
  if (!env_.demo && (round - 1) % 30 == 0) env_.releaseHeap();
  const logging::Time started = clock_.Now();

  // Every class that is not pausing after a failure, nor still busy with a late query.
  std::vector<Slot*> asked;
  {
    std::unique_lock lock(mutex_);
    for (Slot& slot : slots_) {
      if (slot.answered < slot.asked || started < slot.retryAt) continue;
      if (!env_.demo && slot.watcher.Cycles % 6 == 0) {
        log_.Info("Resource utilization",
                  {{"AlreadyProcessed", slot.watcher.AlreadyProcessed.Size()},
                   {"Cycles", slot.watcher.Cycles},
                   {"Watcher", slot.watcher.Class}});
      }
      slot.asked = round;
      slot.answer.reset();
      asked.push_back(&slot);
    }
    round_ = round;
    unanswered_ = asked.size();
    asked_.notify_all();
    clock_.WaitFor(lock, changed_, kQueryTimeout, [&] { return stopping_ || unanswered_ == 0; });
  }

  const logging::Time now = clock_.Now();
  std::vector<models::GenericEvent> events;
  for (Slot* slot : asked) {
    std::optional<Expected<wmi::Instances>> answer;
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      if (slot->answered == round) answer = std::move(slot->answer);
      stopping = stopping_;
      slot->abandoned = !answer;
    }
    if (!answer && stopping) continue;  // not asked after all
    ++slot->watcher.Cycles;
    if (!answer) {
      failed(*slot, fmt::format("no answer within {}s", kQueryTimeout.count()), now);
    } else if (!answer->ok()) {
      failed(*slot, answer->error().message, now);
    } else {
      slot->watcher.Errors = 0;
      std::vector<models::GenericEvent> found = slot->watcher.Diff(answer->value(), now, log_);
      std::move(found.begin(), found.end(), std::back_inserter(events));
    }
  }
  if (events.empty()) return false;
  handler_(std::move(events));
  return true;
}

void Poller::failed(Slot& slot, const std::string& error, const logging::Time& now) {
  const std::chrono::nanoseconds pause = Backoff(slot.watcher.Errors, env_.random);
  ++slot.watcher.Errors;
  slot.retryAt = now + pause;
  log_.Error("Error receiving event", {{"worker", slot.worker},
                                       {"watcher", slot.watcher.Dump()},
                                       {"error", error},
                                       {"errorCount", slot.watcher.Errors},
                                       {"sleepTime", WholeSeconds(pause)},
                                       {"thread", platform::ThreadId()}});
}

void Poller::countLate(uint64_t marks, const logging::Time& now) {
  pollRoundsLate_ += marks;
  lateSinceWarning_ += marks;
  if (lastLateWarning_ && now - *lastLateWarning_ < kLateRoundWarningInterval) return;
  log_.Warn("A poll round ran past the next mark; the next round starts at once",
            {{"marksSkipped", lateSinceWarning_}, {"pollRoundsLate", pollRoundsLate_.load()}});
  lastLateWarning_ = now;
  lateSinceWarning_ = 0;
}

}  // namespace vantrel::watch
