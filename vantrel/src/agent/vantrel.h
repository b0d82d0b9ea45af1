#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/handlers.h"
#include "agent/sending_summary_log.h"
#include "agent/watcher_rows.h"
#include "logging/clock.h"
#include "logging/logger.h"
#include "models/config.h"
#include "watch/poller.h"
#include "wmi/querier.h"

namespace vantrel::cache {
class SessionCache;
}

namespace vantrel::agent {

// The longest an orderly stop takes, whatever the network and the watched systems do.
inline constexpr std::chrono::seconds kStopBound{15};

// The agent: runs one mode's start-up steps on the main thread, then leaves the work to the
// watcher tasks until it is asked to stop. One per process; it and what it holds live until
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
    // The single-instance guard's name.
    std::string mutexName = "vantrel.exe";
    // Where each row's handler comes from; makeHandlers() when empty.
    std::function<Handlers(Vantrel&)> handlers;
    // Ends the process after a fatal entry or a start-up fault; logging::EndProcess when empty.
    // A service first tells the Service Control Manager that it stopped, and with which code.
    std::function<void(int status)> exit;
    // A service has no standard error: the messages meant for it go to the agent's log.
    bool standardErrorToLog = false;
  };

  Vantrel();
  explicit Vantrel(Options options);
  // Stops the watcher tasks (tests only: the agent's never ends).
  ~Vantrel();

  Vantrel(const Vantrel&) = delete;
  Vantrel& operator=(const Vantrel&) = delete;

  // The three start-up sequences.
  void Init();
  void InitDemo();
  void InitLogOnly();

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

  // The orderly stop, the same whatever asked for it (`reason` names that): the watchers stop
  // polling, the event tasks finish, the SDK shuts down (ending the open sessions and sending
  // what it holds), the sending summary is logged once more, and the log gets its final entry.
  // Returns within kStopBound of the clock even when a step hangs; the process is then meant to
  // end with the returned status.
  int Shutdown(const std::string& reason);

  // The shutdown hook of the sending summary: logs "Orvane sending summary" one last time and
  // ends its periodic entry. The orderly stop calls it once the SDK's Shutdown has returned, so
  // that the entry counts what the flush delivered and what it had to drop. Safe in log-only
  // mode (no entry), and more than once (only the first call logs).
  void LogSendingSummaryAtShutdown();
  // The summary's logger, for agent-side counts (AddCounter); absent in log-only mode and before
  // initSendingSummary.
  SendingSummaryLog* sendingSummary() { return sendingSummary_.get(); }

  // Ends the poll rounds once the one in progress has been recorded; ends the periodic sending
  // summary without a last entry.
  void Stop();

  std::shared_ptr<logging::Logger> log;
  std::shared_ptr<citrix::SessionCache> cache;   // absent in log-only mode
  std::shared_ptr<const models::Config> config;  // absent in log-only mode

 private:
  // Runs start-up steps under the fault guard: an exception that escapes them is logged with a
  // stack trace ("Panic: ...") and ends the process with status 1.
  void guarded(const std::function<void()>& steps);
  // Ends the process through Options::exit.
  [[noreturn]] void endProcess(int status);
  // The logger of the messages meant for standard error.
  logging::Logger& standardError();
  // The stop's steps before its final entry, on their own thread.
  void stopSteps();
  Handlers makeHandlers();
  void startWatchers(const char* message, const std::vector<WatcherRow>& rows,
                     std::shared_ptr<wmi::Querier> querier);

  Options options_;
  std::unique_ptr<watch::Poller> poller_;
  // Runs the stop's steps; joined by the destructor (tests), left behind by a stop that ran out
  // of time, since the process ends right after.
  std::thread stopper_;
  std::unique_ptr<SendingSummaryLog> sendingSummary_;
};

}  // namespace vantrel::agent
