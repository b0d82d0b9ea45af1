// The fixed texts of the agent's log, held against what the code logs: one table of messages with
// their levels and field names, the texts that administrators and their tools read. The
// components are driven where they log into the shared logger (a memory logger here); the few
// entries that only come on the way out of the process, or on standard error, are looked up in
// the source that writes them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agent/details.h"
#include "agent/endpoints.h"
#include "agent/handlers.h"
#include "agent/sessionless_orvane.h"
#include "agent/vantrel.h"
#include "agent/watcher_rows.h"
#include "citrix/handler.h"
#include "citrix/session_cache.h"
#include "logging/clock.h"
#include "logging/memory_logger.h"
#include "models/config.h"
#include "orvane/orvane_builder.h"
#include "platform/platform.h"
#include "registry/registry.h"
#include "registry/registry_fakes.h"
#include "sdk/orvane_instance.h"
#include "utils/parser.h"
#include "watch/poller.h"
#include "watch/worker_test_support.h"
#include "wmi/property_value.h"
#include "wmi/wmi.h"

namespace vantrel::agent {
namespace {

namespace fs = std::filesystem;
using logging::Level;
using watch::testing::Instance;

// One fixed log text. The message is written as the documentation gives it: %s, %d, %v and %+v
// stand for values formatted into it.
struct LogText {
  Level level;
  std::string message;
  std::set<std::string> fields;
  // The file (from the top of the source tree) that writes it, where it is not driven: entries
  // that end the process, and those that go to standard error only.
  const char* source = nullptr;
};

// clang-format off
const std::vector<LogText>& Texts() {
  static const std::vector<LogText> texts = {
      // Entry, run modes and life cycle.
      {Level::Fatal, "Only one instance of vantrel.exe is allowed to run", {"ReturnCode", "error"},
       "vantrel/src/agent/vantrel.cpp"},
      {Level::Info, "Initializing the cache", {}},
      {Level::Info, "Starting Watcher Threads", {}},
      {Level::Info, "Starting Demo Threads", {}},
      {Level::Error, "Panic: %v,\n%s", {}, "vantrel/src/agent/vantrel.cpp"},
      // Configuration and logging.
      {Level::Info, "Starting Vantrel", {"Version"}},
      {Level::Fatal, "Could not read config.json: %s", {}, "vantrel/src/agent/vantrel.cpp"},
      {Level::Fatal, "Could not parse the configuration file: %s", {},
       "vantrel/src/agent/vantrel.cpp"},
      {Level::Info, "Setting log level from config.json", {"level"}},
      // SDK connection and endpoint discovery.
      {Level::Info, "Initializing Orvane",
       {"ApplicationID", "BeaconURL", "LogLevel", "ProxyAddress", "ProxyPassword",
        "ProxyUsername", "UseHalyardEndpoints", "VerifyCertificates"}},
      {Level::Fatal, "Could not connect to orvane using any available endpoints: %+v", {},
       "vantrel/src/agent/vantrel.cpp"},
      {Level::Info, "Trying to read %s", {}},
      {Level::Error, "Could not open file %s: %s", {}},
      {Level::Error, "Could not read file %s: %s", {}},
      {Level::Error, "Could not parse proxyURLE", {"error", "proxyUrl"}},
      {Level::Info, "Attempting to initialize orvane with URL '%s'", {},
       "vantrel/src/agent/endpoints.cpp"},
      {Level::Info, "Sucessfully connected using %s", {}},
      {Level::Warning, "Could not connect using %s, moving on", {}},
      {Level::Error, "Could not parse the proxy url", {"proxyURL"}},
      // System details report.
      {Level::Info, "System details", {"NumCPU"}},
      {Level::Warning, "Could not list namespaces", {"error"}},
      {Level::Debug, "Found namespace", {"Name"}},
      {Level::Info, "Found citrix namespace", {"Name"}},
      {Level::Warning, "Could not query VDA parameters", {"error"}},
      // One field, named after the parameter.
      {Level::Info, "VDA string parameter", {"ProductVersion"}},
      {Level::Info, "VDA int32 parameter", {"BuildNumber"}},
      // Watcher worker and demo source.
      {Level::Trace, "Calling CoInitialize", {"thread", "worker"}},
      {Level::Error, "Error calling CoInitialize", {"error", "thread", "worker"}},
      {Level::Info, "Spawning TimedWorker", {"thread", "watcher", "worker"}},
      {Level::Info, "Spawning DemoWorker", {"thread", "watcher", "worker"}},
      {Level::Info, "Resource utilization", {"AlreadyProcessed", "Cycles", "Watcher"}},
      {Level::Error, "Error receiving event",
       {"error", "errorCount", "sleepTime", "thread", "watcher", "worker"}},
      {Level::Trace, "Skipping duplicated instance", {"Hash", "Instance"}},
      {Level::Debug, "Will send this to the handler", {"Hash", "Instance", "Serialized"}},
      {Level::Warning, "Error handling event", {"error", "thread", "watcher"}},
      // WMI query layer.
      {Level::Trace, "Calling CoInitialize", {"thread"}},
      {Level::Trace, "Creating WbemScripting.SWbemLocator", {"namespace"}},
      {Level::Trace, "QueryInterface IID_IDispatch", {"namespace"}},
      {Level::Trace, "Connecting to namespace", {"namespace"}},
      {Level::Debug, "Running query", {"namespace", "query"}},
      {Level::Warning, "Could not parse property", {"property", "type", "value"}},
      // Citrix record parser and session lookups.
      {Level::Warning, "Could not parse timestamp", {"timestamp"}},
      {Level::Debug, "Transformed string", {"new", "old"}},
      {Level::Info, "Found session in registry", {"Session"}},
      // Event dispatch and session life cycle.
      {Level::Debug, "Handling generic event", {"Event", "SessionCache", "TargetInstance"}},
      {Level::Warning, "Received an invalid timestamp for the event, discarding it",
       {"TimeCreated", "event"}},
      {Level::Warning, "Got an unexpected class", {"Class"}},
      {Level::Info, "Received generic event", {"event", "method", "targetInstance"}},
      {Level::Info, "Starting a new session", {"clientConnect", "type"}},
      {Level::Warning, "Could not obtain LogonTimings", {"Error", "SessionID"}},
      {Level::Info, "Processing LogonTiming", {"LogonTimings"}},
      {Level::Debug, "LogonTimings",
       {"groupPolicyTime", "loginActionEndTime", "logonScriptTime", "profileLoadTime",
        "userInitTime"}},
      {Level::Info,
       "Could not obtain username from ClientConnect, attempting to consult Session from registry",
       {}},
      {Level::Info, "Ending session from ClientConnect Delete", {"History", "SessionID"}},
      {Level::Info, "Handling ClientDisconnect event", {"instance", "type"}},
      {Level::Info, "Ending session from ClientDisconnect", {"History", "SessionID"}},
      {Level::Debug, "Handling session event", {"instance", "type"}},
      {Level::Info, "Ending session from Session Delete", {"History", "SessionID"}},
      {Level::Warning, "Could not find session from registry", {"Error", "SessionID"}},
      {Level::Info, "Got session from registry", {"Session"}},
      {Level::Info, "Using username from registry", {"Username"}},
      // Launch timing and latency.
      {Level::Warning,
       "Received a Client Startup event but could not get the orvane session. Starting a new "
       "session", {}},
      {Level::Warning,
       "Received a ServerStartup event but could not get the orvane session. Starting a new "
       "session", {}},
      {Level::Warning,
       "Received a RoundTrip event but could not get the orvane session. Starting a new session",
       {}},
      {Level::Info, "Starting a new action", {"clientStartup"}},
      {Level::Debug, "Handling server startup event", {"instance", "type"}},
      {Level::Info, "Starting a new action", {"ServerStartup"}},
      {Level::Debug, "Handling round trip event", {"instance", "type"}},
      {Level::Info, "Reporting ICA Latency",
       {"Input", "NetworkLatency", "Output", "RoundTrip", "Timestamp", "URL"}},
      // The SDK, as the handlers' calls reach it.
      {Level::Debug, "Orvane.CreateSessionAt()", {"clientIPAddress", "timestamp"}},
      {Level::Debug, "SessionProxy.EnterAction()", {"actionName"}},
      {Level::Debug, "SessionProxy.IdentifyUser()", {"userTag"}},
      {Level::Debug, "SessionProxy.End()", {}},
      {Level::Debug, "Session.EnterActionAt()", {"actionName", "timestamp"}},
      {Level::Debug, "Session.IdentifyUser()", {"session", "timestamp", "userTag"}},
      {Level::Debug, "Session.end()", {"sendEvent", "session", "timestamp"}},
      {Level::Debug, "Action.EnterAction()", {"actionName", "child", "timestamp"}},
      {Level::Debug, "Action.TraceWebRequest()", {"actionName", "timestamp", "url"}},
      {Level::Debug, "ReportValue()", {"actionName", "timestamp", "value", "valueName"}},
      {Level::Debug, "Action.LeaveAction()", {"actionName", "timestamp"}},
      {Level::Debug, "WebRequestTracer.Stop()", {"responseCode", "timestamp"}},
      {Level::Debug, "BeaconCache.AddEventData()", {"data", "key", "time"}},
      {Level::Debug, "BeaconCache.AddActionData()", {"data", "key", "time"}},
      {Level::Debug, "BeaconSender.AddSession()", {"session"}},
      {Level::Debug, "BeaconSenderRoutine.start()", {}},
      {Level::Debug, "BeaconSenderRoutine.stop()", {}},
      {Level::Debug, "EvictionRoutine.run()", {}},
      {Level::Debug, "EvictionRoutine.stop()", {}},
      {Level::Debug, "Orvane.shutdown()", {}},
      {Level::Debug, "sessionWatchdog.Shutdown()", {}},
  };
  return texts;
}
// clang-format on

std::string RegexEscape(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// The message as a regular expression in which each value placeholder (%s, %d, %v, %+v) is
// `value`, itself a regular expression.
std::string WithValues(const std::string& message, const std::string& value) {
  return std::regex_replace(RegexEscape(message), std::regex(R"(%\\\+v|%[sdv])"), value);
}

// Whether an entry's message is the text's: the same, or the same once the values are put in.
class MessageMatcher {
 public:
  explicit MessageMatcher(const std::string& message)
      : message_(message), literalPrefix_(message.substr(0, message.find('%'))) {
    if (message.find('%') != std::string::npos) pattern_.emplace(WithValues(message, R"([\s\S]*)"));
  }
  bool operator()(const std::string& message) const {
    if (!pattern_) return message == message_;
    return message.rfind(literalPrefix_, 0) == 0 && std::regex_match(message, *pattern_);
  }

 private:
  std::string message_;
  std::string literalPrefix_;
  std::optional<std::regex> pattern_;
};

std::set<std::string> FieldNames(const logging::LogEntry& entry) {
  std::set<std::string> names;
  for (const auto& field : entry.fields)
    names.insert(field.name);
  return names;
}

std::string Describe(const logging::LogEntry& entry) {
  std::string names;
  for (const auto& name : FieldNames(entry))
    names += " " + name;
  return std::string(logging::LevelName(entry.level)) + " with fields [" + names + " ]";
}

// Reads `path` from the top of the source tree, if the tree is at hand.
std::optional<std::string> Source(const std::string& path) {
  std::ifstream in(fs::path(VANTREL_SOURCE_ROOT) / path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Where the source writes the text: its level and field names, or what is wrong.
std::string CheckSource(const LogText& text, const std::string& source) {
  // In the source a value placeholder is written %s or {}, and a line break \n.
  std::string message = text.message;
  for (size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at))
    message.replace(at, 1, "\\n");
  const std::regex literal("\"" + WithValues(message, R"((?:%s|%d|%v|\{\}))") + "\"");
  std::smatch found;
  if (!std::regex_search(source, found, literal)) return "not found in the source";
  const size_t begin = static_cast<size_t>(found.position(0));
  const size_t end = source.find(';', begin);
  // The level is the last one named before the message, in the same statement.
  const size_t statement = source.rfind(';', begin) + 1;
  const std::string before = source.substr(statement, begin - statement);
  static const std::map<std::string, Level> levels = {
      {"Trace", Level::Trace},  {"Debug", Level::Debug},     {"Info", Level::Info},
      {"Warn", Level::Warning}, {"Warning", Level::Warning}, {"Error", Level::Error},
      {"Fatal", Level::Fatal}};
  static const std::regex levelName(
      R"((?:Level::|\.|->)(Trace|Debug|Info|Warning|Warn|Error|Fatal)\b)");
  std::optional<Level> level;
  for (std::sregex_iterator it(before.begin(), before.end(), levelName), last; it != last; ++it)
    level = levels.at((*it)[1]);
  if (level != text.level) return "logged at another level";
  // The fields may come before the message (Logf) or after it.
  std::set<std::string> fields;
  const std::string whole = source.substr(statement, end - statement);
  static const std::regex fieldName(R"(\{\"(\w+)\",)");
  for (std::sregex_iterator it(whole.begin(), whole.end(), fieldName), last; it != last; ++it)
    fields.insert((*it)[1]);
  if (fields != text.fields) return "logged with other fields";
  return "";
}

// A querier for the system details report and the watchers: the namespaces under root and under
// Citrix, one set of VDA parameters, one instance of every watched class, and a failure for
// `failing` (or for every query).
class HostQuerier final : public wmi::Querier {
 public:
  explicit HostQuerier(std::string failing) : failing_(std::move(failing)) {}
  Expected<wmi::Instances> Query(const std::string& ns, const std::string& query) override {
    return QueryOpenedSession(ns, query);
  }
  Expected<wmi::Instances> QueryOpenedSession(const std::string& ns,
                                              const std::string& query) override {
    const std::string cls = query.substr(query.rfind(' ') + 1);
    if (failing_ == "*" || cls == failing_) return Error{"Invalid namespace", 0x8004100e};
    auto named = [](const std::string& name) {
      auto instance = std::make_shared<models::GenericInstance>();
      instance->StringProperties["Name"] = name;
      return instance;
    };
    if (cls == "__NAMESPACE") return wmi::Instances{named(ns == "root" ? "Citrix" : "euem")};
    if (cls == "CitrixVdaParameters") {
      auto parameters = std::make_shared<models::GenericInstance>();
      parameters->StringProperties["ProductVersion"] = "7.15";
      parameters->Int32Properties["BuildNumber"] = 3000;
      return wmi::Instances{parameters};
    }
    return wmi::Instances{Instance(cls, "1")};
  }

 private:
  std::string failing_;
};

// An SDK whose first exchange fails until `answers` is set.
class ReachableOrvane final : public vantrel::testing::SessionlessOrvane {
 public:
  explicit ReachableOrvane(bool answers) : answers_(answers) {}
  bool WaitForInitCompletionTimeout(std::chrono::nanoseconds) override { return answers_; }

 private:
  bool answers_;
};

class LogTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vantrel-log-texts-" + std::to_string(platform::ThreadId()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    sdk::SetOrvane(nullptr);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Start-up's steps and the rounds of normal and demo mode, the system details report both
  // ways, and one round whose logged event is refused.
  void DriveTheAgent() {
    const auto agentIn = [&](const std::string& name, std::shared_ptr<wmi::Querier> querier) {
      Vantrel::Options options;
      options.directory = dir_ / name;
      options.clock = &clock_;
      options.querier = std::move(querier);
      options.out = nullptr;
      options.mutexName = "vantrel-log-texts-" + name;
      options.handlers = [](Vantrel&) {
        return Handlers{[](std::vector<models::GenericEvent>) {},
                        [](const models::GenericEvent&) { return Status(Error{"refused"}); },
                        nullptr};
      };
      options.buildSdk = [](const std::string&) {
        return std::make_shared<vantrel::testing::SessionlessOrvane>();
      };
      fs::create_directories(options.directory / "config");
      std::ofstream(options.directory / "config" / "config.json")
          << R"({"orvane_application_id": "app", "log_level": "trace"})";
      return options;
    };

    {
      Vantrel agent(agentIn("normal", std::make_shared<HostQuerier>("Citrix_Euem_RoundTrip")));
      agent.initLog(false);
      agent.log.reset();  // the file is complete
      AddFileEntries(dir_ / "normal" / "log" / "vantrel.log");
      agent.log = log_;
      agent.loadConfig();
      agent.printDetails();
      agent.initCache();
      agent.initOrvane();
      agent.initThreads();
      ASSERT_TRUE(log_->AwaitEntry("Error handling event"));
      // The next round finds the same instances.
      ASSERT_TRUE(clock_.AwaitWaiters(1));
      clock_.Advance(watch::TimeToNextTick(clock_.Now()));
      ASSERT_TRUE(log_->AwaitEntry("Skipping duplicated instance"));
      agent.Shutdown("test");
    }
    PrintDetails(*std::make_shared<HostQuerier>("*"), *log_, dir_ / "normal" / "config");
    {
      Vantrel agent(agentIn("demo", nullptr));
      agent.log = log_;
      agent.loadConfig();
      agent.initCache();
      agent.initOrvane();
      agent.initDemo();
      ASSERT_TRUE(log_->AwaitEntry("Spawning DemoWorker", NormalRows().size()));
      agent.Shutdown("test");
    }
    sdk::SetOrvane(nullptr);
  }

  // A query thread whose COM set-up fails.
  void DriveAFailingComSetUp() {
    watch::Poller::Environment environment;
    environment.clock = &clock_;
    environment.querier = std::make_shared<HostQuerier>("");
    environment.initializeCom = [] { return Status(Error{"CoInitializeEx failed"}); };
    watch::Poller poller(
        *log_, {{"root/citrix/euem", "Citrix_Euem_ClientConnect"}},
        [](std::vector<models::GenericEvent>) {}, environment);
    poller.Start();
    ASSERT_TRUE(log_->AwaitEntry("Error calling CoInitialize"));
  }

  // Endpoint discovery, its connection attempts and the proxy settings.
  void DriveEndpoints() {
    (void)GetHalyardEndpoints(*log_, (dir_ / "no-such.conf").string());
    const fs::path conf = dir_ / "deployment.conf";
    std::ofstream(conf) << "Tenant=T\n" << std::string(70 * 1024, 'x') << "\n";
    (void)GetHalyardEndpoints(*log_, conf.string());
    int attempts = 0;
    (void)ConnectWithEndpoints(
        Endpoints{{"http://a", "http://b"}, "T"},
        [&](const std::string&) { return std::make_shared<ReachableOrvane>(++attempts == 2); },
        *log_, std::chrono::seconds(0));
    models::Config config;
    config.ProxyAddress = "http://pro xy:9";
    (void)MakeTransport(config, *log_);
    config.ProxyUsername = "agent";
    config.ProxyPassword = "secret";
    (void)buildProxyURL(config, *log_);
  }

  // The WMI query layer and the parser.
  void DriveWmiAndParser() {
#ifndef _WIN32
    // The fixture tree stands in for WMI: the query of Wine's WMI, answered alike.
    const fs::path root = dir_ / "platform";
    fs::create_directories(root / "wmi" / "root" / "cimv2");
    std::ofstream(root / "wmi" / "root" / "cimv2" / "Win32_Processor.json")
        << R"([{"Name": "cpu"}])";
    ::setenv("VANTREL_PLATFORM_ROOT", root.string().c_str(), 1);
#endif
    const auto processors = wmi::WMI(*log_).Query("root/cimv2", "SELECT * FROM Win32_Processor");
    EXPECT_TRUE(processors.ok()) << processors.error().message;
#ifndef _WIN32
    ::unsetenv("VANTREL_PLATFORM_ROOT");
#endif
    models::GenericInstance instance;
    wmi::FileProperty(instance, "LoadPercentage", wmi::PropertyValue{wmi::kVtR8, 1.5}, *log_);

    const utils::Parser parser(*log_, clock_);
    (void)parser.WMIToTimestamp("20200231120000.000000+000");
    (void)parser.ParseClientStartup(*Instance("Citrix_Euem_ClientStartup", "1"));
  }

  // A round of every kind of event over the SDK itself, with the registry data and logon
  // timings of some sessions.
  void DriveTheHandlers() {
    auto sdk = orvane::NewOrvaneBuilder("http://127.0.0.1:9/mbeacon", "app", 101)
                   ->WithClock(clock_)
                   .WithLogger(log_)
                   .Build();
    registry_.keys["SOFTWARE\\Citrix\\Ica\\Session\\3\\Connection"] = {
        {"UserName", "jdoe"}, {"ClientName", "PC"}, {"CtxSessionKey", "{KEY}"}};
    registry_.keys["SOFTWARE\\Citrix\\Ica\\Session\\8\\Connection"] = {{"UserName", "ann"}};
    auto timings = std::make_shared<models::GenericInstance>();
    timings->Class = "LogonTimings";
    timings->StringProperties = {{"ProfileLoadStart", "20200601100000.000000+000"},
                                 {"ProfileLoaded", "20200601100002.000000+000"}};
    auto registry = std::make_shared<registry::Registry>(*log_, registry_, [timings] {
      return std::unique_ptr<wmi::Querier>(
          std::make_unique<vantrel::testing::FixedQuerier>(wmi::Instances{timings}));
    });
    auto config = std::make_shared<models::Config>();
    config->CaptureUserData = true;
    citrix::HandlerEnvironment environment;
    environment.clock = &clock_;
    environment.orvane = [sdk] { return sdk; };
    environment.hostname = "VDA01";
    citrix::Handler handler(*log_, std::make_shared<citrix::SessionCache>(), registry, config,
                            environment);

    const auto instance = [](std::string cls, int32_t session,
                             std::map<std::string, std::string> strings = {}) {
      auto made = std::make_shared<models::GenericInstance>();
      made->Class = std::move(cls);
      made->StringProperties = std::move(strings);
      made->Int32Properties = {{"SessionID", session}};
      return made;
    };
    const std::string created(models::kInstanceCreationEvent);
    const std::string deleted(models::kInstanceDeletionEvent);
    const logging::Time now = clock_.Now();
    const std::string at = "20200601120000.000000+000";
    const auto connect = instance("Citrix_Euem_ClientConnect", 3, {{"Timestamp", at}});
    handler.HandleRound({
        {connect, created, now},
        {instance("Citrix_Euem_ClientConnect", 4, {{"UserName", "bob"}}), created, now},
        {instance("Citrix_Euem_ClientStartup", 7), created, now},
        {instance("Citrix_Euem_ServerStartup", 8), created, now},
        {instance("Citrix_Euem_RoundTrip", 9), created, now},
        {instance("Citrix_Sessions", 4), created, now},
        {instance("Citrix_Euem_SessionTerminate", 3), created, now},
        {instance("Citrix_Euem_RoundTrip", 9), created, now - std::chrono::hours(25)},
    });
    handler.HandleRound({
        {instance("Citrix_Euem_ClientDisconnect", 3, {{"Timestamp", at}}), created, now},
        {connect, deleted, now},
        {instance("Citrix_Sessions", 4), deleted, now},
    });
    (void)handler.LoggingHandler({instance("Citrix_Euem_ApplicationLaunch", 3), created, now});
    sdk->ShutdownWithin(std::chrono::nanoseconds(0));
  }

  // The entries of a log file, as far as the table's messages tell where a message ends.
  void AddFileEntries(const fs::path& file) {
    std::ifstream in(file);
    static const std::regex line(R"(^\[[^\]]+\] +([A-Z]+) (.*)$)");
    static const std::map<std::string, Level> labels = {
        {"TRACE", Level::Trace},  {"DEBUG", Level::Debug}, {"INFO", Level::Info},
        {"WARN", Level::Warning}, {"ERROR", Level::Error}, {"FATAL", Level::Fatal}};
    for (std::string text; std::getline(in, text);) {
      std::smatch m;
      if (!std::regex_match(text, m, line)) continue;
      const std::string rest = m[2];
      for (const LogText& known : Texts()) {
        if (rest != known.message && rest.rfind(known.message + " ", 0) != 0) continue;
        logging::LogEntry entry{labels.at(m[1]), known.message, {}};
        static const std::regex field(R"((?:^| )(\w+)=)");
        const std::string fields = rest.substr(known.message.size());
        for (std::sregex_iterator it(fields.begin(), fields.end(), field), last; it != last; ++it)
          entry.fields.push_back({(*it)[1], ""});
        fileEntries_.push_back(std::move(entry));
      }
    }
  }

  std::vector<logging::LogEntry> Entries() const {
    std::vector<logging::LogEntry> all = log_->Entries();
    all.insert(all.end(), fileEntries_.begin(), fileEntries_.end());
    return all;
  }

  fs::path dir_;
  logging::FakeClock clock_;
  std::shared_ptr<logging::MemoryLogger> log_ = std::make_shared<logging::MemoryLogger>();
  std::vector<logging::LogEntry> fileEntries_;
  vantrel::testing::FakeRegistryReader registry_;
};

TEST_F(LogTextsTest, EveryFixedLogTextIsLoggedWithItsLevelAndFields) {
  DriveTheAgent();
  DriveAFailingComSetUp();
  DriveEndpoints();
  DriveWmiAndParser();
  DriveTheHandlers();
  const std::vector<logging::LogEntry> entries = Entries();

  for (const LogText& text : Texts()) {
    SCOPED_TRACE(text.message);
    if (text.source != nullptr) {
      const std::optional<std::string> source = Source(text.source);
#ifdef _WIN32
      // The source tree is not always at hand where the Windows build's tests run.
      if (!source) continue;
#endif
      ASSERT_TRUE(source.has_value()) << text.source;
      EXPECT_EQ(CheckSource(text, *source), "") << text.source;
      continue;
    }
    const MessageMatcher sameMessage(text.message);
    std::vector<std::string> seen;
    bool found = false;
    for (const logging::LogEntry& entry : entries) {
      if (!sameMessage(entry.message)) continue;
      found |= entry.level == text.level && FieldNames(entry) == text.fields;
      seen.push_back(Describe(entry));
    }
    EXPECT_TRUE(found) << (seen.empty() ? "never logged"
                                        : "logged as: " + ::testing::PrintToString(seen));
  }
}

}  // namespace
}  // namespace vantrel::agent
