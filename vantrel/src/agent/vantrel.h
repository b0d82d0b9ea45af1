#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/bounded_steps.h"
#include "agent/endpoints.h"
#include "agent/flags.h"
#include "agent/handlers.h"
#include "agent/sending_summary_log.h"
#include "agent/watcher_rows.h"
#include "logging/clock.h"
#include "logging/logger.h"
#include "logging/writer.h"
#include "models/config.h"
#include "orvane/orvane.h"
#include "watch/poller.h"
#include "watch/watchers_memory.h"
#include "wmi/querier.h"

namespace vantrel::cache {
class SessionCache;
}

namespace vantrel::agent {

// The agent's version, "2.041".
const char* AgentVersion();

// The longest an orderly stop takes, from the request to its last log entry, whatever the
// network and the watched systems do.
inline constexpr std::chrono::seconds kStopBound{15};
// What the SDK's flush is given at least, however long the steps before it took.
inline constexpr std::chrono::seconds kFlushShare{9};
// The stop's steps before the flush, each bounded on its own: start-up leaving its step (a
// discovery attempt is shut down to end its wait), and the poll rounds ending once the round in
// progress is recorded (a WMI query may never return; the handlers query the registry and the
// logon timings).
inline constexpr std::chrono::seconds kStartUpStepBound{1};
inline constexpr std::chrono::seconds kWatchersStepBound{3};

// Exit statuses of the orderly stop.
inline constexpr int kStopCompleted = 0;
// A step outlasted its bound and was left behind (what it was doing may be lost).
inline constexpr int kStopOverran = 3;
// A second request cut the stop short.
inline constexpr int kStopCutShort = 4;

// The agent: runs one mode's start-up steps, then leaves the work to the watcher tasks until it
// is asked to stop, and then stops in order. One per process; it and what it holds live until
// the process ends.
class Vantrel {
 public:
  // What the process would otherwise take from its surroundings; tests replace it.
  struct Options {
    // Holds config/ and log/; the executable's directory by default.
    std::filesystem::path directory;
    logging::Clock* clock = &logging::Clock::System();
    // The platform's WMI by default (made once the logger exists).
    std::shared_ptr<wmi::Querier> querier;
    // Demo mode's banner and log lines.
    std::FILE* out = stdout;
    // The single-instance guard's name (its lock file lies in `directory` on POSIX systems).
    std::string mutexName = "vantrel.exe";
    // Where each row's handler comes from; makeHandlers() when empty.
    std::function<Handlers(Vantrel&)> handlers;
    // Builds the SDK object for an endpoint URL; the configured SDK of the agent when empty.
    SdkFactory buildSdk;
    // The folder that holds the host agent's configuration (endpoint discovery); the
    // environment's PROGRAMDATA when unset.
    std::optional<std::string> programData;
    // Ends the process after a fatal entry or a start-up fault; logging::EndProcess when empty.
    // A service first tells the Service Control Manager that it stopped, and with which code.
    std::function<void(int status)> exit;
    // A service has no standard error: the messages meant for it go to the agent's log.
    bool standardErrorToLog = false;
    // Wraps the log file's writer, to watch what is written; none when empty.
    std::function<std::shared_ptr<logging::Writer>(std::shared_ptr<logging::Writer>)> watchLog;
    // Also gets the SDK's figures of every "Orvane sending summary" entry; none when empty.
    std::function<void(const orvane::SendingSummary&)> onSendingSummary;
    // Called as each start-up step after the log begins, with the step's name; none when empty.
    // Tests hold start-up there.
    std::function<void(std::string_view step)> onStartUpStep;
    // Called on start-up's thread once every start-up step has succeeded ("Vantrel started"),
    // never after a failed or interrupted start-up; nothing when empty.
    std::function<void()> onStarted;
  };

  Vantrel();
  explicit Vantrel(Options options);
  // Ends what is still running (tests only: the agent's process ends without it).
  ~Vantrel();

  Vantrel(const Vantrel&) = delete;
  Vantrel& operator=(const Vantrel&) = delete;

  // The three start-up sequences, on the calling thread.
  void Init();
  void InitDemo();
  void InitLogOnly();
  // The start-up sequence of `mode`, ready for a stop from the first instant: the banner (demo
  // mode) and the log are made on the calling thread, the other steps on a thread of their own,
  // which takes no further step once the stop has begun.
  void Start(Mode mode);

  // The start-up steps.
  void initLog(bool toStandardOutput);
  void loadConfig();
  void restrictInstance();
  void printDetails();
  void initCache();
  void initOrvane();
  void initThreads();
  void initThreadsLogOnly();
  void initDemo();
  // Starts the periodic "Orvane sending summary" entry (normal and demo mode).
  void initSendingSummary();

  // The orderly stop, the same whatever asked for it (`reason` names that), also while start-up
  // is under way: start-up takes no further step, the watchers stop polling, the handlers'
  // tasks finish, the SDK ends its sessions and flushes what it holds, and the log gets the
  // final "Orvane sending summary" (normal and demo mode) and "Vantrel stopped". Each step
  // before the flush has a bound of its own, and the flush is given what is left of kStopBound,
  // at least kFlushShare; a step that outlasts its bound is left behind and named in the log.
  // Returns within kStopBound of the clock with the process's exit status: kStopCompleted,
  // kStopOverran or kStopCutShort. Later calls return the same status and do nothing.
  int Shutdown(const std::string& reason);
  // A second request while stopping: the step under way is left behind, the steps before the
  // flush are skipped and the flush is given no time beyond cancelling what is in flight; the
  // final entries are still written. Safe from any thread once Start has returned.
  void Hurry(const std::string& reason);

  std::shared_ptr<logging::Logger> log;
  std::shared_ptr<citrix::SessionCache> cache;   // absent in log-only mode
  std::shared_ptr<const models::Config> config;  // absent in log-only mode

 private:
  // The banner (demo mode), the log and the sending summary's entry, before any other step.
  void begin(Mode mode);
  // The mode's steps after the log, under the fault guard, until the stop begins.
  void startUp(Mode mode);
  // Runs start-up steps under the fault guard: an exception that escapes them is logged with a
  // stack trace ("Panic: ...") and ends the process with status 1.
  void guarded(const std::function<void()>& steps);
  // Ends the process through Options::exit: a fatal start-up error.
  [[noreturn]] void endProcess(int status);
  // The logger of the messages meant for standard error.
  logging::Logger& standardError();
  std::shared_ptr<orvane::Orvane> buildSdk(const std::string& url);
  Handlers makeHandlers();
  // `demo`: the rows' answers are made up (see watch::Poller::Environment::demo). `memory` keeps
  // the watchers' caches across restarts (normal mode only).
  void startWatchers(const char* message, const std::vector<WatcherRow>& rows,
                     std::shared_ptr<wmi::Querier> querier, bool demo,
                     std::shared_ptr<watch::WatchersMemory> memory = nullptr);
  // Grid marks the poll rounds passed while a round was still running; 0 before they start.
  uint64_t pollRoundsLate();

  // The steps of the orderly stop.
  bool startUpUnderWay();
  void endStartUp();
  void stopWatchers();
  std::shared_ptr<watch::WatchersMemory> watchersMemory();
  // Runs one step of the stop; logs it by name when it outlasts `bound`.
  bool stopStep(const char* name, std::chrono::nanoseconds bound, std::function<void()> body,
                BoundedSteps::OnHurry onHurry = BoundedSteps::OnHurry::LeaveBehind);

  Options options_;
  // Set by the stop: start-up takes no further step, and no poll round starts.
  std::atomic<bool> stopping_{false};
  std::unique_ptr<SendingSummaryLog> sendingSummary_;  // absent in log-only mode
  std::thread starter_;  // start-up's steps after the log, when started by Start
  std::atomic<bool> startUpEnded_{false};
  std::atomic<bool> flushing_{false};
  BoundedSteps stopSteps_;
  std::optional<int> stopStatus_;

  // What start-up hands over to the stop while both may run (and the sending summary reads).
  std::mutex mutex_;
  std::shared_ptr<orvane::Orvane> connecting_;  // endpoint discovery's SDK object under test
  std::unique_ptr<watch::Poller> poller_;
  std::shared_ptr<watch::WatchersMemory> memory_;  // normal mode's, once its rounds started
};

}  // namespace vantrel::agent
