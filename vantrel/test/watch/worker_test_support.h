/*
 * Helpers for tests that need WMI answers without WMI: a querier that plays back prepared steps, a
 * builder for small instances, a wait with a time limit and fixed times of day. The querier's
 * script, call list and fallback share one mutex, so a test can add steps or read the calls while
 * other threads query.
 */
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/expected.h"
#include "logging/clock.h"
#include "models/generic_instance.h"
#include "wmi/querier.h"

namespace vantrel::watch::testing {

// A Querier that answers each class from a script of its own, one step per query of that
// class; after its script a class gets what `AfterScript` gives (an empty list by default).
class ScriptedQuerier final : public wmi::Querier {
 public:
  using Step = std::function<Expected<wmi::Instances>()>;

  void Add(const std::string& cls, Step step) {
    std::lock_guard lock(mutex_);
    steps_[cls].push_back(std::move(step));
  }
  void AddResult(const std::string& cls, wmi::Instances instances) {
    Add(cls, [instances] { return Expected<wmi::Instances>(instances); });
  }
  void AddError(const std::string& cls, std::string text) {
    Add(cls, [text] { return Expected<wmi::Instances>(Error{text, 5}); });
  }
  void AfterScript(Step f) {
    std::lock_guard lock(mutex_);
    after_ = std::move(f);
  }

  Expected<wmi::Instances> Query(const std::string& ns, const std::string& query) override {
    return QueryOpenedSession(ns, query);
  }
  Expected<wmi::Instances> QueryOpenedSession(const std::string& ns,
                                              const std::string& query) override {
    // Takes the last word of the query as the class, so "SELECT * FROM C" gives "C"; a query that
    // goes on after the class name would look up the wrong script. Without a space, npos + 1 wraps
    // to 0 and the whole query is the name.
    const std::string cls = query.substr(query.rfind(' ') + 1);
    Step step;
    {
      std::lock_guard lock(mutex_);
      // Noted before the step runs, so Calls also lists queries that fail or are still being
      // answered.
      calls_.emplace_back(ns, query);
      auto& script = steps_[cls];
      if (!script.empty()) {
        step = std::move(script.front());
        script.pop_front();
      } else {
        // Copied, not moved like a scripted step, because it answers every later query too.
        step = after_;
      }
    }
    // Runs after the lock is released, so a step may block or call back into this querier without
    // a deadlock or holding up other classes.
    if (step) return step();
    return wmi::Instances{};
  }

  std::vector<std::pair<std::string, std::string>> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::deque<Step>> steps_;
  Step after_;
  std::vector<std::pair<std::string, std::string>> calls_;
};

inline models::GenericInstancePtr Instance(const std::string& cls, const std::string& id,
                                           int32_t value = 0) {
  auto instance = std::make_shared<models::GenericInstance>();
  instance->Class = cls;
  instance->StringProperties["InstanceId"] = id;
  instance->Int32Properties["Value"] = value;
  return instance;
}

// Waits in real time, a few seconds at most, until `done` holds.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so it is checked at least once even with a
  // timeout of zero.
  while (!done()) {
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
