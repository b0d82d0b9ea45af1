#include "agent/vantrel.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "agent/details.h"
#include "agent/stack_trace.h"
#include "citrix/handler.h"
#include "citrix/session_cache.h"
#include "demo/instance_creator.h"
#include "logging/output_file.h"
#include "logging/rotating_file_writer.h"
#include "logging/standard_error.h"
#include "logging/stream_writer.h"
#include "logging/text_logger.h"
#include "logging/thread_name.h"
#include "orvane/delivery_limits.h"
#include "orvane/orvane_builder.h"
#include "platform/platform.h"
#include "registry/registry.h"
#include "sdk/orvane_instance.h"
#include "wmi/wmi.h"

namespace vantrel::agent {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr const char* kVersion = "2.041";
constexpr uint64_t kLogFileBytes = 10 * 1048576;
constexpr int kLogBackups = 5;
constexpr int64_t kDeviceID = 101;
// The watchers' memory, in the folder of the SDK's spool (which only touches its own names).
constexpr const char* kSpoolFolder = "spool";
constexpr const char* kMemoryFile = "watchers.memory";

// Kept for the final entries: the flush's budget ends this long before kStopBound, and the SDK
// is given kFlushGrace of it beyond its budget to come back: more than the most the SDK may take
// past its budget (a cancelled request's end, and the count of what is left).
constexpr nanoseconds kFinalReserve = seconds(2);
constexpr nanoseconds kFlushGrace = milliseconds(1500);
static_assert(kStartUpStepBound + kWatchersStepBound + kFlushShare + kFinalReserve <= kStopBound,
              "the flush's share must fit into the stop's bound after the other steps");
static_assert(kFlushGrace > orvane::SHUTDOWN_OVERRUN,
              "the flush step must outlast the SDK's worst case past its budget");
static_assert(kFlushGrace < kFinalReserve);

struct StartUpStep {
  const char* name;
  void (Vantrel::*run)();
};

// Each mode's steps after the log, in order.
const std::vector<StartUpStep>& StartUpSteps(Mode mode) {
  static const std::vector<StartUpStep> normal = {
      {"loadConfig", &Vantrel::loadConfig},
      {"restrictInstance", &Vantrel::restrictInstance},
      {"printDetails", &Vantrel::printDetails},
      {"initCache", &Vantrel::initCache},
      {"initOrvane", &Vantrel::initOrvane},
      {"initSendingSummary", &Vantrel::initSendingSummary},
      {"initThreads", &Vantrel::initThreads}};
  static const std::vector<StartUpStep> demo = {
      {"loadConfig", &Vantrel::loadConfig},
      {"initCache", &Vantrel::initCache},
      {"initOrvane", &Vantrel::initOrvane},
      {"initSendingSummary", &Vantrel::initSendingSummary},
      {"initDemo", &Vantrel::initDemo}};
  static const std::vector<StartUpStep> logOnly = {
      {"printDetails", &Vantrel::printDetails},
      {"initThreadsLogOnly", &Vantrel::initThreadsLogOnly}};
  switch (mode) {
    case Mode::Demo:
      return demo;
    case Mode::LogOnly:
      return logOnly;
    case Mode::Normal:
      break;
  }
  return normal;
}

}  // namespace

const char* AgentVersion() {
  return kVersion;
}

Vantrel::Vantrel() : Vantrel(Options{}) {}

Vantrel::Vantrel(Options options) : options_(std::move(options)), stopSteps_(*options_.clock) {
  if (options_.directory.empty()) options_.directory = platform::ExecutableDirectory();
}

Vantrel::~Vantrel() {
  // Nothing it reads may go before it does.
  if (sendingSummary_) sendingSummary_->Stop();
  stopping_ = true;
  stopSteps_.WaitForLeftBehind();
  endStartUp();
  stopWatchers();
}

void Vantrel::Init() {
  begin(Mode::Normal);
  startUp(Mode::Normal);
}

void Vantrel::InitDemo() {
  begin(Mode::Demo);
  startUp(Mode::Demo);
}

void Vantrel::InitLogOnly() {
  begin(Mode::LogOnly);
  startUp(Mode::LogOnly);
}

void Vantrel::Start(Mode mode) {
  begin(mode);
  starter_ = logging::StartThread("start-up", [this, mode] {
    startUp(mode);
    startUpEnded_ = true;
  });
}

void Vantrel::begin(Mode mode) {
  if (mode == Mode::Demo) {
    std::fputs("Initializing in demo mode\n", options_.out);
    std::fflush(options_.out);
  }
  initLog(mode == Mode::Demo);
  // Made now, so that every stop ends with it, also one that comes before the SDK exists.
  if (mode != Mode::LogOnly) {
    sendingSummary_ = std::make_unique<SendingSummaryLog>(*log, *options_.clock, &sdk::Orvane);
    if (options_.onSendingSummary) sendingSummary_->Observe(options_.onSendingSummary);
  }
}

void Vantrel::startUp(Mode mode) {
  guarded([&] {
    for (const StartUpStep& step : StartUpSteps(mode)) {
      if (stopping_) return;
      if (options_.onStartUpStep) options_.onStartUpStep(step.name);
      (this->*step.run)();
    }
    // A stop that came during the last step: start-up did not end, it was cut short.
    if (stopping_) return;
    log->Info("Vantrel started");
    if (options_.onStarted) options_.onStarted();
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
  if (options_.watchLog) writer = options_.watchLog(std::move(writer));
  auto text = std::make_shared<logging::TextLogger>(std::move(writer), *options_.clock,
                                                    logging::Level::Info);
  text->SetExitHandler([this](int status) { endProcess(status); });
  log = std::move(text);
  log->Info("Starting Vantrel", {{"Version", kVersion}});
}

void Vantrel::loadConfig() {
  const std::filesystem::path path = options_.directory / "config" / "config.json";
  Expected<std::string> text = platform::ReadRegularFile(path);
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
  const platform::InstanceLock lock =
      platform::AcquireInstanceLock(options_.mutexName, options_.directory);
  // Someone who may not hold the lock cannot keep the agent from starting.
  if (!lock.foreign.empty())
    log->Warn("Ignoring a foreign single-instance lock", {{"lock", lock.foreign}});
  if (!lock.status.ok()) {
    log->Fatal("Only one instance of vantrel.exe is allowed to run",
               {{"ReturnCode", lock.status.error().code}, {"error", lock.status.error().message}});
    endProcess(1);
  }
}

void Vantrel::printDetails() {
  if (!options_.querier) options_.querier = std::make_shared<wmi::WMI>(*log);
  PrintDetails(*options_.querier, *log, options_.directory / "config");
}

void Vantrel::initCache() {
  log->Info("Initializing the cache");
  cache = std::make_shared<citrix::SessionCache>();
}

std::shared_ptr<orvane::Orvane> Vantrel::buildSdk(const std::string& url) {
  if (options_.buildSdk) return options_.buildSdk(url);
  const models::Config& c = *config;
  auto builder = orvane::NewOrvaneBuilder(url, c.ApplicationID, kDeviceID);
  builder->WithApplicationName("Dodara VEZ")
      .WithApplicationVersion(kVersion)
      .WithManufacturer("Citrix")
      .WithModelID("Citrix Receiver")
      .WithOperatingSystem("Windows")
      .WithLogger(log)
      .WithTransport(MakeTransport(c, *log))
      .WithTechnology("ov-ext-citrix");
  // What the backend does not take is kept beside the executable, like the log and the
  // configuration, within the configured bounds; a negative bound counts as 0 (no spool).
  orvane::SpoolLimits limits;
  limits.maxBytes = std::max<int64_t>(c.SpoolMaxBytes, 0);
  limits.maxAge = std::chrono::minutes(std::max<int64_t>(c.SpoolMaxAgeMinutes, 0));
  limits.maxFiles = std::max<int64_t>(c.SpoolMaxFiles, 0);
  builder->WithSpool(options_.directory / "spool", limits);
  return builder->Build();
}

// Builds the SDK for the configured endpoint, or connects it to the first discovered endpoint
// that answers; the handlers reach it through the process-wide handle.
void Vantrel::initOrvane() {
  const models::Config& c = *config;
  LogInitializingOrvane(c, *log);
  if (!c.UseHalyardEndpoints) {
    sdk::SetOrvane(buildSdk(c.BeaconURL));
    return;
  }

  const char* programData = std::getenv("PROGRAMDATA");
  const Endpoints endpoints = GetHalyardEndpoints(
      *log, DeploymentConfPath(options_.programData.value_or(programData ? programData : "")));
  // Each attempt is where the stop can find it: shutting it down ends the wait for its endpoint.
  const SdkFactory attempt = [this](const std::string& url) -> std::shared_ptr<orvane::Orvane> {
    std::lock_guard lock(mutex_);
    if (stopping_) return nullptr;
    connecting_ = buildSdk(url);
    return connecting_;
  };
  auto connected = ConnectWithEndpoints(endpoints, attempt, *log, std::chrono::seconds(10),
                                        [this] { return stopping_.load(); });
  {
    std::lock_guard lock(mutex_);
    connecting_ = nullptr;
  }
  if (connected) {
    sdk::SetOrvane(*connected);
    return;
  }
  // A stop ended the search: no endpoint was found wanting.
  if (stopping_) return;
  standardError().Logf(logging::Level::Fatal, {},
                       "Could not connect to orvane using any available endpoints: %s",
                       endpoints.Dump());
  endProcess(1);
}

void Vantrel::initThreads() {
  // Demo mode makes up new instances all the time and log-only mode records nothing: only the
  // normal mode's watchers keep a memory.
  watch::WatchersMemory::Options memory;
  memory.file = options_.directory / kSpoolFolder / kMemoryFile;
  // An event older than the handler accepts would not be reported anyway.
  memory.maxAge = -citrix::kOldEventTimeThreshold;
  memory.lastRecord = [] {
    const auto sdk = sdk::Orvane();
    return sdk ? sdk->LastRecordNumber() : 0;
  };
  memory.securedRecord = [] {
    const auto sdk = sdk::Orvane();
    return sdk ? sdk->SecuredRecordNumber() : 0;
  };
  startWatchers("Starting Watcher Threads", NormalRows(), nullptr, false,
                std::make_shared<watch::WatchersMemory>(*log, std::move(memory)));
}

void Vantrel::initThreadsLogOnly() {
  startWatchers("Starting Watcher Threads", LogOnlyRows(), nullptr, false);
}

void Vantrel::initDemo() {
  startWatchers("Starting Demo Threads", NormalRows(),
                std::make_shared<demo::DemoQuerier>(*options_.clock), true);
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
                            std::shared_ptr<wmi::Querier> querier, bool demo,
                            std::shared_ptr<watch::WatchersMemory> memory) {
  log->Info(message);
  Handlers handlers = makeHandlers();
  // The counters are read until the agent ends: the handler object is kept by its reader, the
  // rounds are read where the agent keeps them (a stop during this step discards them).
  if (sendingSummary_ && handlers.LateEventsDropped)
    sendingSummary_->AddCounter("lateEventsDropped", handlers.LateEventsDropped);
  if (sendingSummary_)
    sendingSummary_->AddCounter("pollRoundsLate", [this] { return pollRoundsLate(); });
  if (!querier) {
    if (!options_.querier) options_.querier = std::make_shared<wmi::WMI>(*log);
    querier = options_.querier;
  }
  std::vector<watch::WatchedClass> classes;
  for (const WatcherRow& row : rows) {
    classes.push_back(
        {std::string(row.Namespace), std::string(row.Class), std::string(row.SessionProperty)});
  }
  watch::Poller::Environment environment;
  environment.clock = options_.clock;
  environment.querier = std::move(querier);
  environment.demo = demo;
  environment.memory = memory;
  auto poller = std::make_unique<watch::Poller>(
      *log, classes, RouteRounds(rows, std::move(handlers), *log), std::move(environment));

  std::lock_guard lock(mutex_);
  // A stop that began meanwhile has already stopped the rounds; none may start after it.
  if (stopping_) return;
  poller_ = std::move(poller);
  memory_ = std::move(memory);
  poller_->Start();
}

uint64_t Vantrel::pollRoundsLate() {
  std::lock_guard lock(mutex_);
  return poller_ ? poller_->PollRoundsLate() : 0;
}

void Vantrel::initSendingSummary() {
  if (!sendingSummary_) {
    sendingSummary_ = std::make_unique<SendingSummaryLog>(*log, *options_.clock, &sdk::Orvane);
    if (options_.onSendingSummary) sendingSummary_->Observe(options_.onSendingSummary);
  }
  sendingSummary_->Start();
}

int Vantrel::Shutdown(const std::string& reason) {
  if (stopStatus_) return *stopStatus_;
  const logging::Time begun = options_.clock->Now();
  // No periodic entry during the stop: the final one comes after the flush.
  if (sendingSummary_) sendingSummary_->Stop();
  // From now on start-up takes no further step and the watchers end at their next wait; set
  // before the entry, so that whoever reads the entry finds the stop begun.
  stopping_ = true;
  log->Info("Stopping Vantrel", {{"reason", reason}, {"timeout", kStopBound}});

  // A hurried stop skips what comes before the flush.
  bool complete = true;
  if (!stopSteps_.Hurried() && startUpUnderWay()) {
    complete &= stopStep("start-up", kStartUpStepBound, [this] { endStartUp(); });
  }
  // The round in progress is recorded before the SDK closes its sessions.
  if (!stopSteps_.Hurried()) {
    complete &= stopStep("watchers", kWatchersStepBound, [this] { stopWatchers(); });
  }
  // What is left of the bound, and never less than the flush's share; nothing beyond cancelling
  // what is in flight once the stop is hurried.
  // A hurry during the flush cuts it short through the SDK (see Hurry) instead of leaving it
  // behind, so that the final summary counts what it delivered and dropped.
  flushing_ = true;
  nanoseconds budget(0);
  if (!stopSteps_.Hurried()) {
    budget = std::max<nanoseconds>(kFlushShare,
                                   kStopBound - kFinalReserve - (options_.clock->Now() - begun));
  }
  complete &= stopStep(
      "flush", budget + kFlushGrace,
      [budget] {
        if (const auto sdk = sdk::Orvane()) sdk->ShutdownWithin(budget);
      },
      BoundedSteps::OnHurry::WaitForBound);

  // The flush has delivered, spooled or counted every record: the watchers' state as of the stop
  // can be written (still only what the SDK has secured, should the flush have been left behind).
  if (const auto memory = watchersMemory()) memory->WriteSecured();
  // Written whatever the steps did: what the SDK delivered, dropped and still holds.
  if (sendingSummary_) sendingSummary_->LogFinal();
  stopStatus_ = stopSteps_.Hurried() ? kStopCutShort : complete ? kStopCompleted : kStopOverran;
  log->Info("Vantrel stopped", {{"reason", reason}});
  return *stopStatus_;
}

void Vantrel::Hurry(const std::string& reason) {
  if (stopSteps_.Hurried()) return;
  log->Warn("Stopping at once", {{"reason", reason}});
  stopSteps_.Hurry();
  // A flush under way (or about to begin) gets no more time than it takes to cancel what is in
  // flight and count what is left; this returns once that is done.
  if (flushing_) {
    if (const auto sdk = sdk::Orvane()) sdk->ShutdownWithin(nanoseconds(0));
  }
}

bool Vantrel::stopStep(const char* name, nanoseconds bound, std::function<void()> body,
                       BoundedSteps::OnHurry onHurry) {
  if (stopSteps_.Run(fmt::format("stop-{}", name), std::move(body), bound, onHurry)) return true;
  log->Warn("Stop step did not finish in time", {{"step", name}, {"timeout", bound}});
  return false;
}

bool Vantrel::startUpUnderWay() {
  if (!starter_.joinable()) return false;
  if (!startUpEnded_) return true;
  starter_.join();
  return false;
}

void Vantrel::endStartUp() {
  std::shared_ptr<orvane::Orvane> attempt;
  {
    std::lock_guard lock(mutex_);
    attempt = connecting_;
  }
  // An attempt holds no records yet: shutting it down only ends discovery's wait for it.
  if (attempt) attempt->ShutdownWithin(nanoseconds(0));
  if (starter_.joinable()) starter_.join();
}

std::shared_ptr<watch::WatchersMemory> Vantrel::watchersMemory() {
  std::lock_guard lock(mutex_);
  return memory_;
}

void Vantrel::stopWatchers() {
  stopping_ = true;
  watch::Poller* poller = nullptr;
  {
    std::lock_guard lock(mutex_);
    poller = poller_.get();
  }
  if (poller) poller->Stop();
}

}  // namespace vantrel::agent
