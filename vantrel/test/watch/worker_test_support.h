#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/expected.h"
#include "logging/clock.h"
#include "models/generic_instance.h"
#include "watch/watcher.h"
#include "wmi/querier.h"

namespace vantrel::watch::testing {

// A Querier that answers QueryOpenedSession from a script, one step per call; after the script
// it answers with what `AfterScript` gives (an empty list by default). `BeforeEachCall` runs
// first on every call.
class ScriptedQuerier final : public wmi::Querier {
 public:
  using Step = std::function<Expected<wmi::Instances>()>;

  void Add(Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  void AddResult(wmi::Instances instances) {
    Add([instances] { return Expected<wmi::Instances>(instances); });
  }
  void AddError(std::string text) {
    Add([text] { return Expected<wmi::Instances>(Error{text, 5}); });
  }
  void AfterScript(Step f) {
    std::lock_guard lock(mutex_);
    after_ = std::move(f);
  }
  void BeforeEachCall(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    before_ = std::move(f);
  }

  Expected<wmi::Instances> Query(const std::string& ns, const std::string& query) override {
    return QueryOpenedSession(ns, query);
  }
  Expected<wmi::Instances> QueryOpenedSession(const std::string& ns,
                                              const std::string& query) override {
    Step step;
    Step after;
    std::function<void()> before;
    {
      std::lock_guard lock(mutex_);
      calls_.emplace_back(ns, query);
      before = before_;
      if (!steps_.empty()) {
        step = std::move(steps_.front());
        steps_.pop_front();
      } else {
        after = after_;
      }
    }
    if (before) before();
    if (step) return step();
    if (after) return after();
    return wmi::Instances{};
  }

  std::vector<std::pair<std::string, std::string>> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::deque<Step> steps_;
  Step after_;
  std::function<void()> before_;
  std::vector<std::pair<std::string, std::string>> calls_;
};

// Records the events a handler receives.
class EventRecorder {
 public:
  HandlerFunc Handler(Status result = {}) {
    return [this, result](const models::GenericEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      return result;
    };
  }
  std::vector<models::GenericEvent> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<models::GenericEvent> events_;
};

inline models::GenericInstancePtr Instance(const std::string& cls, const std::string& id,
                                           int32_t value = 0) {
  auto instance = std::make_shared<models::GenericInstance>();
  instance->Class = cls;
  instance->StringProperties["InstanceId"] = id;
  instance->Int32Properties["Value"] = value;
  return instance;
}

// Waits in real time until the clock has been asked for `n` waits in all.
inline bool AwaitRequests(logging::FakeClock& clock, size_t n,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (clock.Requested().size() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline logging::Time At(int hour, int minute, int second, int millis = 0) {
  using namespace std::chrono;
  return logging::Time::Utc(logging::Time::Instant(seconds(1590969600) + hours(hour) +
                                                   minutes(minute) + seconds(second) +
                                                   milliseconds(millis)));  // 2020-06-01
}

}  // namespace vantrel::watch::testing
