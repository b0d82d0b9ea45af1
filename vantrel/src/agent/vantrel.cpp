#include "agent/vantrel.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "agent/stack_trace.h"
#include "cache/instance_cache.h"
#include "demo/instance_creator.h"
#include "logging/output_file.h"
#include "logging/rotating_file_writer.h"
#include "logging/standard_error.h"
#include "logging/stream_writer.h"
#include "logging/text_logger.h"
#include "platform/platform.h"
#include "registry/registry.h"
#include "sdk/orvane_instance.h"
#include "wmi/wmi.h"

namespace vantrel::agent {
namespace {

constexpr const char* kVersion = "2.041";
constexpr uint64_t kLogFileBytes = 10 * 1048576;
constexpr int kLogBackups = 5;

// The whole file, or the error's text.
Expected<std::string> ReadFile(const std::filesystem::path& path) {
#ifdef _WIN32
  std::FILE* file = _wfopen(path.c_str(), L"rb");
#else
  std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
  if (file == nullptr) {
    const int code = errno;
    return Error{fmt::format("open {}: {}", path.string(), std::strerror(code)), code};
  }
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    text.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  const int code = errno;
  std::fclose(file);
  if (failed) return Error{fmt::format("read {}: {}", path.string(), std::strerror(code)), code};
  return text;
}

}  // namespace

Vantrel::Vantrel() : Vantrel(Options{}) {}

Vantrel::Vantrel(Options options) : options_(std::move(options)) {
  if (options_.directory.empty()) options_.directory = platform::ExecutableDirectory();
}

Vantrel::~Vantrel() {
  if (stopper_.joinable()) stopper_.join();
  Stop();
}

void Vantrel::Init() {
  initLog(false);
  guarded([&] {
    loadConfig();
    restrictInstance();
    printDetails();
    initCache();
    initOrvane();
    initSendingSummary();
    initThreads();
  });
}

void Vantrel::InitDemo() {
  std::fputs("Initializing in demo mode\n", options_.out);
  std::fflush(options_.out);
  initLog(true);
  guarded([&] {
    loadConfig();
    initCache();
    initOrvane();
    initSendingSummary();
    initDemo();
  });
}

void Vantrel::InitLogOnly() {
  initLog(false);
  guarded([&] {
    printDetails();
    initThreadsLogOnly();
  });
}

void Vantrel::guarded(const std::function<void()>& steps) {
  std::string fault;
  try {
    steps();
    return;
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown exception";
  }
  log->Error(fmt::format("Panic: {},\n{}", fault, StackTrace()));
  endProcess(1);
}

void Vantrel::endProcess(int status) {
  if (options_.exit) options_.exit(status);
  logging::EndProcess(status);
}

logging::Logger& Vantrel::standardError() {
  if (options_.standardErrorToLog && log) return *log;
  return logging::StandardError();
}

void Vantrel::initLog(bool toStandardOutput) {
  std::shared_ptr<logging::Writer> writer;
  const std::filesystem::path dir = options_.directory / "log";
  // One level only, owner-only; if it fails, the writer tries again on its first write.
  (void)logging::CreatePrivateDirectory(dir);
  if (toStandardOutput) {
    writer = std::make_shared<logging::StreamWriter>(options_.out);
  } else {
    writer = std::make_shared<logging::RotatingFileWriter>(dir / "vantrel.log", *options_.clock,
                                                           kLogFileBytes, kLogBackups);
  }
  auto text = std::make_shared<logging::TextLogger>(std::move(writer), *options_.clock,
                                                    logging::Level::Info);
  text->SetExitHandler([this](int status) { endProcess(status); });
  log = std::move(text);
  log->Info("Starting Vantrel", {{"Version", kVersion}});
}

void Vantrel::loadConfig() {
  const std::filesystem::path path = options_.directory / "config" / "config.json";
  Expected<std::string> text = ReadFile(path);
  if (!text.ok()) {
    standardError().Logf(logging::Level::Fatal, {}, "Could not read config.json: %s",
                         text.error().message);
    endProcess(1);
  }
  Expected<models::Config> parsed = models::ParseConfig(*text);
  if (!parsed.ok()) {
    standardError().Logf(logging::Level::Fatal, {}, "Could not parse the configuration file: %s",
                         parsed.error().message);
    endProcess(1);
  }
  config = std::make_shared<const models::Config>(std::move(parsed).value());

  // An unknown or empty level leaves info in place without a word.
  if (const auto level = logging::ParseLevel(config->LogLevel)) {
    log->Info("Setting log level from config.json", {{"level", *level}});
    log->SetLevel(*level);
  } else {
    log->SetLevel(logging::Level::Info);
  }
}

void Vantrel::restrictInstance() {
  const Status status = platform::AcquireNamedMutex(options_.mutexName);
  if (!status.ok()) {
    log->Fatal("Only one instance of vantrel.exe is allowed to run",
               {{"ReturnCode", status.error().code}, {"error", status.error().message}});
    endProcess(1);
  }
}

void Vantrel::initThreads() {
  startWatchers("Starting Watcher Threads", NormalRows(), nullptr);
}

void Vantrel::initThreadsLogOnly() {
  startWatchers("Starting Watcher Threads", LogOnlyRows(), nullptr);
}

void Vantrel::initDemo() {
  startWatchers("Starting Demo Threads", NormalRows(),
                std::make_shared<demo::DemoQuerier>(*options_.clock));
}

Handlers Vantrel::makeHandlers() {
  if (options_.handlers) return options_.handlers(*this);
  // One handler object serves every row of the mode; log-only mode has no session cache and
  // no configuration, and only logs.
  auto registry = std::make_shared<registry::Registry>(*log);
  citrix::HandlerEnvironment environment;
  environment.clock = options_.clock;
  return SdkHandlers(std::make_shared<citrix::Handler>(*log, cache, std::move(registry), config,
                                                       std::move(environment)));
}

void Vantrel::startWatchers(const char* message, const std::vector<WatcherRow>& rows,
                            std::shared_ptr<wmi::Querier> querier) {
  log->Info(message);
  Handlers handlers = makeHandlers();
  if (sendingSummary_ && handlers.LateEventsDropped)
    sendingSummary_->AddCounter("lateEventsDropped", handlers.LateEventsDropped);
  if (!querier) {
    if (!options_.querier) options_.querier = std::make_shared<wmi::WMI>(*log);
    querier = options_.querier;
  }
  std::vector<watch::WatchedClass> classes;
  for (const WatcherRow& row : rows)
    classes.push_back({std::string(row.Namespace), std::string(row.Class)});
  watch::Poller::Environment environment;
  environment.clock = options_.clock;
  environment.querier = std::move(querier);
  poller_ = std::make_unique<watch::Poller>(
      *log, classes, RouteRounds(rows, std::move(handlers), *log), std::move(environment));
  if (sendingSummary_) {
    sendingSummary_->AddCounter("pollRoundsLate",
                                [poller = poller_.get()] { return poller->PollRoundsLate(); });
  }
  poller_->Start();
}

void Vantrel::initSendingSummary() {
  if (sendingSummary_) return;
  sendingSummary_ = std::make_unique<SendingSummaryLog>(*log, *options_.clock, &sdk::Orvane);
  sendingSummary_->Start();
}

void Vantrel::LogSendingSummaryAtShutdown() {
  if (sendingSummary_) sendingSummary_->LogFinal();
}

void Vantrel::Stop() {
  if (sendingSummary_) sendingSummary_->Stop();
  if (poller_) poller_->Stop();
}

int Vantrel::Shutdown(const std::string& reason) {
  log->Info("Stopping Vantrel", {{"reason", reason}, {"timeout", kStopBound}});
  struct Progress {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
  };
  auto progress = std::make_shared<Progress>();
  stopper_ = std::thread([this, progress] {
    stopSteps();
    std::lock_guard lock(progress->mutex);
    progress->finished = true;
    progress->done.notify_all();
  });
  bool finished = false;
  {
    std::unique_lock lock(progress->mutex);
    finished = options_.clock->WaitFor(lock, progress->done, kStopBound,
                                       [&] { return progress->finished; });
  }
  if (!finished) {
    // A watcher stuck in a query, or a send that outlasts the SDK's own bounds: what was not
    // sent by now is given up rather than holding up the host's shutdown.
    log->Warn("Stopped before every step had finished", {{"timeout", kStopBound}});
  }
  log->Info("Vantrel stopped", {{"reason", reason}});
  return 0;
}

void Vantrel::stopSteps() {
  // The round in progress is recorded before the SDK closes its sessions.
  Stop();
  if (const auto sdk = sdk::Orvane()) {
    // Ends the open sessions and sends what the SDK holds, within its own bounds.
    sdk->Shutdown();
    // Now that the SDK has sent what it could, so that the log's last word on sending covers
    // the final flush.
    LogSendingSummaryAtShutdown();
  }
}

}  // namespace vantrel::agent
