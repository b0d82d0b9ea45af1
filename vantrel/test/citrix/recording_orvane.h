/*
 * A RecordingOrvane hands out sessions, sessions hand out root actions, and actions hand out child
 * actions and web request tracers, with the same Journal pointer passed down at each step. Objects
 * are named by a kind letter and a number from one shared counter, so s1, a2 and w3 show creation
 * order across kinds and tie later lines to the call that made the object. Untimed calls that
 * create objects or report values forward to their timed form with a default time, so both forms
 * leave the same kind of line. Some calls are accepted without a line, and a test cannot observe
 * those through the journal.
 */
#pragma once

// A double of the SDK's public interfaces that writes every call, with its arguments, into one
// shared journal, so that tests compare what the handlers recorded, in which order.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orvane/orvane.h"

namespace vantrel::testing {

// One mutex guards both the lines and the counter, but each method locks separately. NextId
// followed by Add is therefore not atomic: with two threads, the line naming a2 may land before
// the one naming a1.
class Journal {
 public:
  void Add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy made under the lock, so the caller can walk it while other threads still add
  // lines.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Increments before returning, so the first id is 1 and no number is reused within one journal.
  int NextId() {
    std::lock_guard lock(mutex_);
    return ++ids_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  int ids_ = 0;
};

// Converts to UTC first, so expected journal lines do not depend on the time zone of the machine
// running the tests.
inline std::string T(const logging::Time& t) {
  return t.ToUtc().String();
}

// The chaining methods return this same object through shared_from_this, which works only while a
// shared_ptr owns it; create it with make_shared, never on the stack.
class RecordingTracer final : public orvane::WebRequestTracer,
                              public std::enable_shared_from_this<RecordingTracer> {
 public:
  RecordingTracer(std::shared_ptr<Journal> journal, std::string name)
      : journal_(std::move(journal)), name_(std::move(name)) {}
  std::string GetTag() override { return ""; }
  std::shared_ptr<orvane::WebRequestTracer> SetBytesReceived(int64_t n) override {
    journal_->Add(fmt::format("{}.SetBytesReceived({})", name_, n));
    return shared_from_this();
  }
  std::shared_ptr<orvane::WebRequestTracer> SetBytesSent(int64_t n) override {
    journal_->Add(fmt::format("{}.SetBytesSent({})", name_, n));
    return shared_from_this();
  }
  // Starting a request and the untimed Stop leave no line; the byte counts and StopAt do.
  std::shared_ptr<orvane::WebRequestTracer> Start() override { return shared_from_this(); }
  std::shared_ptr<orvane::WebRequestTracer> StartAt(logging::Time) override {
    return shared_from_this();
  }
  void Stop(int) override {}
  void StopAt(int code, logging::Time t) override {
    journal_->Add(fmt::format("{}.StopAt({}, {})", name_, code, T(t)));
  }

 private:
  std::shared_ptr<Journal> journal_;
  std::string name_;
};

// A child holds a strong pointer to its parent, while the parent keeps none to its children, so
// there is no ownership cycle and a parent lives at least as long as its children.
class RecordingAction final : public orvane::Action,
                              public std::enable_shared_from_this<RecordingAction> {
 public:
  RecordingAction(std::shared_ptr<Journal> journal, std::string name,
                  std::shared_ptr<orvane::Action> parent)
      : journal_(std::move(journal)), name_(std::move(name)), parent_(std::move(parent)) {}

  // Cancelling only steps back to the parent. It writes nothing, so a cancelled action looks in
  // the journal like one that was never left.
  std::shared_ptr<orvane::Action> CancelAction() override { return parent_; }
  std::shared_ptr<orvane::Action> CancelActionAt(logging::Time) override { return parent_; }
  std::shared_ptr<orvane::Action> EnterAction(const std::string& n) override {
    return EnterActionAt(n, {});
  }
  std::shared_ptr<orvane::Action> EnterActionAt(const std::string& n, logging::Time t) override {
    // The id is taken before the line is written because the line ends with the child's name: if
    // a2 enters a child and the counter stands at 2, the line starts with a2.EnterActionAt and
    // ends with -> a3.
    auto child = std::make_shared<RecordingAction>(journal_, fmt::format("a{}", journal_->NextId()),
                                                   shared_from_this());
    journal_->Add(fmt::format("{}.EnterActionAt({}, {}) -> {}", name_, n, T(t), child->name_));
    return child;
  }
  std::chrono::nanoseconds GetDuration() override { return {}; }
  // Unlike LeaveActionAt this writes no line and does not forward to it. For a root action the
  // returned parent is null.
  std::shared_ptr<orvane::Action> LeaveAction() override { return parent_; }
  std::shared_ptr<orvane::Action> LeaveActionAt(logging::Time t) override {
    journal_->Add(fmt::format("{}.LeaveActionAt({})", name_, T(t)));
    return parent_;
  }
  // Events, like errors further down, are accepted and dropped; returning the same action keeps
  // call chains working.
  std::shared_ptr<orvane::Action> ReportEvent(const std::string&) override {
    return shared_from_this();
  }
  std::shared_ptr<orvane::Action> ReportEventAt(const std::string&, logging::Time) override {
    return shared_from_this();
  }
  std::shared_ptr<orvane::Action> ReportValue(const std::string& n,
                                              const orvane::Value& v) override {
    // The empty braces make a default time, so an untimed report appears as ReportValueAt with
    // that time printed.
    return ReportValueAt(n, v, {});
  }
  std::shared_ptr<orvane::Action> ReportValueAt(const std::string& n, const orvane::Value& v,
                                                logging::Time t) override {
    journal_->Add(fmt::format("{}.ReportValueAt({}, {}, {})", name_, n, v.String(), T(t)));
    return shared_from_this();
  }
  std::shared_ptr<orvane::WebRequestTracer> TraceWebRequest(const std::string& url) override {
    return TraceWebRequestAt(url, {});
  }
  std::shared_ptr<orvane::WebRequestTracer> TraceWebRequestAt(const std::string& url,
                                                              logging::Time t) override {
    // The tracer gets the name already written at the end of this line, which links its later byte
    // counts and StopAt to this URL.
    const std::string name = fmt::format("w{}", journal_->NextId());
    journal_->Add(fmt::format("{}.TraceWebRequestAt({}, {}) -> {}", name_, url, T(t), name));
    return std::make_shared<RecordingTracer>(journal_, name);
  }
  std::shared_ptr<orvane::Action> ReportError(const std::string&, const std::string&,
                                              const std::string&, const std::string&) override {
    return shared_from_this();
  }
  std::shared_ptr<orvane::Action> ReportErrorAt(const std::string&, const std::string&,
                                                const std::string&, const std::string&,
                                                logging::Time) override {
    return shared_from_this();
  }

 private:
  std::shared_ptr<Journal> journal_;
  std::string name_;
  std::shared_ptr<orvane::Action> parent_;
};

class RecordingSession final : public orvane::Session {
 public:
  RecordingSession(std::shared_ptr<Journal> journal, std::string name)
      : journal_(std::move(journal)), name_(std::move(name)) {}

  void End() override { journal_->Add(name_ + ".End()"); }
  void EndAt(logging::Time t) override { journal_->Add(fmt::format("{}.EndAt({})", name_, T(t))); }
  std::shared_ptr<orvane::Action> EnterAction(const std::string& n) override {
    return EnterActionAt(n, {});
  }
  std::shared_ptr<orvane::Action> EnterActionAt(const std::string& n, logging::Time t) override {
    const std::string name = fmt::format("a{}", journal_->NextId());
    // The null parent marks a root action: leaving or cancelling it returns null, so callers must
    // not chain on that result.
    auto action = std::make_shared<RecordingAction>(journal_, name, nullptr);
    journal_->Add(fmt::format("{}.EnterActionAt({}, {}) -> {}", name_, n, T(t), name));
    return action;
  }
  void IdentifyUser(const std::string& user) override {
    journal_->Add(fmt::format("{}.IdentifyUser({})", name_, user));
  }
  // The time is dropped, so the journal shows the same line whichever of the two forms was called.
  void IdentifyUserAt(const std::string& user, logging::Time) override { IdentifyUser(user); }
  void ReportCrash(const std::string&, const std::string&, const std::string&) override {}
  void ReportCrashAt(const std::string&, const std::string&, const std::string&,
                     logging::Time) override {}
  std::string String() override { return name_; }
  // Both session-level forms return null and write nothing; a usable tracer comes only from an
  // action.
  std::shared_ptr<orvane::WebRequestTracer> TraceWebRequest(const std::string&) override {
    return nullptr;
  }
  std::shared_ptr<orvane::WebRequestTracer> TraceWebRequestAt(const std::string&,
                                                              logging::Time) override {
    return nullptr;
  }

 private:
  std::shared_ptr<Journal> journal_;
  std::string name_;
};

class RecordingOrvane final : public orvane::Orvane {
 public:
  explicit RecordingOrvane(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

  std::shared_ptr<orvane::Session> CreateSession(const std::string& ip) override {
    return CreateSessionAt(ip, {});
  }
  std::shared_ptr<orvane::Session> CreateSessionAt(const std::string& ip,
                                                   logging::Time t) override {
    const std::string name = fmt::format("s{}", journal_->NextId());
    journal_->Add(fmt::format("CreateSessionAt({}, {}) -> {}", ip, T(t), name));
    return std::make_shared<RecordingSession>(journal_, name);
  }
  // Recorded under its own name with the device id as third argument, so a test can tell a session
  // made with a device id from one made without.
  std::shared_ptr<orvane::Session> CreateSessionAtWithDeviceID(const std::string& ip,
                                                               logging::Time t,
                                                               int64_t device) override {
    const std::string name = fmt::format("s{}", journal_->NextId());
    journal_->Add(
        fmt::format("CreateSessionAtWithDeviceID({}, {}, {}) -> {}", ip, T(t), device, name));
    return std::make_shared<RecordingSession>(journal_, name);
  }
  std::shared_ptr<orvane::Session> CreateSessionWithDeviceID(const std::string& ip,
                                                             int64_t device) override {
    return CreateSessionAtWithDeviceID(ip, {}, device);
  }
  void Shutdown() override {}
  void ShutdownWithin(std::chrono::nanoseconds) override {}
  // Both waits report success at once, so code that waits for initialization never blocks in a
  // test.
  bool WaitForInitCompletion() override { return true; }
  bool WaitForInitCompletionTimeout(std::chrono::nanoseconds) override { return true; }

 private:
  std::shared_ptr<Journal> journal_;
};

}  // namespace vantrel::testing
