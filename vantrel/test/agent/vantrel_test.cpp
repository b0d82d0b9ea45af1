#include "agent/vantrel.h"
#include "sdk/orvane_instance.h"

#include "agent/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/sessionless_orvane.h"
#include "logging/memory_logger.h"
#include "logging/stream_writer.h"
#include "logging/text_logger.h"
#include "platform/platform.h"
#include "testing/gate.h"
#include "watch/worker_test_support.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantrel::agent {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using vantrel::testing::Gate;

// Answers every query with one instance of the queried class.
class OneInstancePerClass final : public wmi::Querier {
 public:
  Expected<wmi::Instances> Query(const std::string& ns, const std::string& query) override {
    return QueryOpenedSession(ns, query);
  }
  Expected<wmi::Instances> QueryOpenedSession(const std::string& ns,
                                              const std::string& query) override {
    if (held_) gate.Enter();
    const std::string cls = query.substr(std::string("SELECT * FROM ").size());
    std::lock_guard lock(mutex_);
    queries_.insert(ns + " " + query);
    ++calls_;
    wmi::Instances instances;
    if (gone_.count(cls) == 0) instances.push_back(watch::testing::Instance(cls, "1"));
    if (const auto extra = extra_.find(cls); extra != extra_.end())
      instances.push_back(watch::testing::Instance(cls, extra->second));
    return instances;
  }
  // From now on every query waits at the gate, as one that WMI never answers.
  void Hold() { held_ = true; }
  // `cls` answers without its one instance, or with another one beside it.
  void Without(const std::string& cls) {
    std::lock_guard lock(mutex_);
    gone_.insert(cls);
  }
  void Also(const std::string& cls, const std::string& id) {
    std::lock_guard lock(mutex_);
    extra_[cls] = id;
  }
  Gate gate;
  // The watchers' queries; those of the start-up details report are left out.
  std::set<std::string> Queries() {
    std::lock_guard lock(mutex_);
    std::set<std::string> watchers;
    for (const auto& q : queries_) {
      if (q.find("__NAMESPACE") == std::string::npos &&
          q.find("CitrixVdaParameters") == std::string::npos) {
        watchers.insert(q);
      }
    }
    return watchers;
  }
  size_t Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::atomic<bool> held_{false};
  std::mutex mutex_;
  std::set<std::string> queries_;
  size_t calls_ = 0;
  std::set<std::string> gone_;
  std::map<std::string, std::string> extra_;
};

// Which handler received events of which class.
class HandlerLog {
 public:
  Handlers Make() {
    return Handlers{[this](std::vector<models::GenericEvent> events) {
                      for (const auto& event : events)
                        Record("OrvaneHandler", event);
                      if (hold) hold();
                    },
                    [this](const models::GenericEvent& event) {
                      Record("LoggingHandler", event);
                      if (hold) hold();
                      return Status();
                    },
                    [] { return uint64_t{3}; }};
  }
  // Called after each round's events are recorded (the round waits for it); nothing by default.
  std::function<void()> hold;
  std::map<std::string, std::string> ByClass() {
    std::lock_guard lock(mutex_);
    return byClass_;
  }
  std::vector<std::string> Types() {
    std::lock_guard lock(mutex_);
    return types_;
  }
  // Waits (in real time, bounded) until events of `classes` classes have come. Generous: under
  // Wine the first start-up of COM on each query thread of a fresh process can take seconds.
  bool AwaitClasses(size_t classes, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    return watch::testing::Eventually([&] { return ByClass().size() >= classes; }, timeout);
  }

 private:
  void Record(const std::string& name, const models::GenericEvent& event) {
    std::lock_guard lock(mutex_);
    byClass_[event.TargetInstance->Class] = name;
    types_.push_back(event.Type);
  }
  std::mutex mutex_;
  std::map<std::string, std::string> byClass_;
  std::vector<std::string> types_;
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ReadAll(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    text.append(buffer, n);
  return text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

class VantrelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    const std::string unique =
        std::to_string(platform::ThreadId()) + "-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
        std::to_string(counter++);
    dir_ = fs::temp_directory_path() / ("vantrel-agent-test-" + unique);
    fs::create_directories(dir_);
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
    options_.directory = dir_;
    options_.clock = &clock_;
    options_.querier = querier_;
    options_.out = out_;
    options_.mutexName = "vantrel-agent-test-" + unique;
    options_.handlers = [this](Vantrel&) { return handlers_.Make(); };
  }
  void TearDown() override {
    // Normal and demo mode built the process-wide SDK; it must not outlive the test's logger.
    if (auto sdk = sdk::Orvane()) sdk->Shutdown();
    sdk::SetOrvane(nullptr);
    if (out_ != nullptr) std::fclose(out_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void WriteConfig(const std::string& text) {
    fs::create_directories(dir_ / "config");
    std::ofstream(dir_ / "config" / "config.json", std::ios::binary) << text;
  }

  // Stops the agent (unless it has stopped already) and closes its log file; returns the file's
  // text.
  std::string Finish(Vantrel& agent) {
    agent.Shutdown("test");
    // Normal and demo mode built the process-wide SDK; end it with the test.
    if (auto sdk = sdk::Orvane()) sdk->Shutdown();
    sdk::SetOrvane(nullptr);
    agent.log.reset();
    return Slurp(dir_ / "log" / "vantrel.log");
  }

  fs::path dir_;
  std::FILE* out_ = nullptr;
  logging::FakeClock clock_;
  std::shared_ptr<OneInstancePerClass> querier_ = std::make_shared<OneInstancePerClass>();
  HandlerLog handlers_;
  Vantrel::Options options_;
};

std::vector<std::string> Classes(const std::vector<WatcherRow>& rows) {
  std::vector<std::string> classes;
  for (const auto& row : rows)
    classes.emplace_back(row.Class);
  return classes;
}

TEST_F(VantrelTest, NormalModeWatchesSevenClassesTheLastOnlyLogged) {
  WriteConfig(R"({"orvane_application_id": "app"})");
  Vantrel agent(options_);
  agent.Init();
  ASSERT_TRUE(handlers_.AwaitClasses(7));
  ASSERT_NE(agent.config, nullptr);
  EXPECT_EQ(agent.config->ApplicationID, "app");

  std::set<std::string> expected;
  std::map<std::string, std::string> expectedHandlers;
  for (const auto& row : NormalRows()) {
    expected.insert(std::string(row.Namespace) + " SELECT * FROM " + std::string(row.Class));
    expectedHandlers[std::string(row.Class)] =
        row.Handler == HandlerKind::Orvane ? "OrvaneHandler" : "LoggingHandler";
  }
  EXPECT_EQ(querier_->Queries(), expected);
  EXPECT_EQ(handlers_.ByClass(), expectedHandlers);
  EXPECT_EQ(handlers_.ByClass()["Citrix_Euem_SessionTerminate"], "LoggingHandler");

  const std::string text = Finish(agent);
  EXPECT_TRUE(std::regex_search(
      text,
      std::regex(
          R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]  INFO Starting Vantrel Version=2\.041\n)")))
      << text;
  EXPECT_THAT(text, HasSubstr(" INFO Initializing the cache\n"));
  EXPECT_THAT(text, HasSubstr(" INFO Starting Watcher Threads\n"));
  EXPECT_EQ(Count(text, " INFO Spawning TimedWorker "), 7u);
  EXPECT_LT(text.find("Starting Vantrel"), text.find("Initializing the cache"));
  EXPECT_LT(text.find("Initializing the cache"), text.find("Starting Watcher Threads"));
}

// The watchers' memory outlives the run: a new run reports only what changed while the agent was
// down, the deletion of what vanished included.
TEST_F(VantrelTest, ARestartReportsNothingAgainOnlyWhatChangedMeanwhile) {
  WriteConfig(R"({"orvane_application_id": "app"})");
  {
    Vantrel agent(options_);
    agent.Init();
    ASSERT_TRUE(handlers_.AwaitClasses(7));
    Finish(agent);
  }
  ASSERT_TRUE(fs::is_regular_file(dir_ / "spool" / "watchers.memory"));

  auto querier = std::make_shared<OneInstancePerClass>();
  querier->Without("Citrix_Euem_ClientConnect");
  querier->Also("Citrix_Euem_RoundTrip", "2");
  HandlerLog second;
  options_.querier = querier;
  options_.handlers = [&second](Vantrel&) { return second.Make(); };
  options_.mutexName += "-again";
  Vantrel agent(options_);
  agent.Init();
  ASSERT_TRUE(second.AwaitClasses(2));
  const std::string text = Finish(agent);  // the round in progress is handed on before the stop
  EXPECT_EQ(second.ByClass(),
            (std::map<std::string, std::string>{{"Citrix_Euem_ClientConnect", "OrvaneHandler"},
                                                {"Citrix_Euem_RoundTrip", "OrvaneHandler"}}));
  EXPECT_THAT(second.Types(), ElementsAreArray({std::string(models::kInstanceDeletionEvent),
                                                std::string(models::kInstanceCreationEvent)}));
  EXPECT_THAT(text, HasSubstr(" INFO Restored the watchers' memory "));
}

// Demo mode makes up its instances and log-only mode records nothing: neither keeps a memory.
TEST_F(VantrelTest, OnlyNormalModeKeepsTheWatchersMemory) {
  {
    Vantrel agent(options_);
    agent.InitLogOnly();
    ASSERT_TRUE(handlers_.AwaitClasses(9));
    Finish(agent);
  }
  WriteConfig("{}");
  HandlerLog demo;
  options_.querier = nullptr;
  options_.handlers = [&demo](Vantrel&) { return demo.Make(); };
  options_.mutexName += "-demo";
  {
    Vantrel agent(options_);
    agent.InitDemo();
    ASSERT_TRUE(demo.AwaitClasses(1));
    Finish(agent);
  }
  EXPECT_FALSE(fs::exists(dir_ / "spool" / "watchers.memory"));
}

TEST_F(VantrelTest, TheRowTablesInOrder) {
  EXPECT_THAT(
      Classes(NormalRows()),
      ElementsAreArray({"Citrix_Euem_ClientConnect", "Citrix_Euem_ClientStartup",
                        "Citrix_Euem_RoundTrip", "Citrix_Euem_ServerStartup", "Citrix_Sessions",
                        "Citrix_Euem_ClientDisconnect", "Citrix_Euem_SessionTerminate"}));
  EXPECT_THAT(
      Classes(LogOnlyRows()),
      ElementsAreArray({"Citrix_Sessions", "Citrix_Euem_ClientConnect", "Citrix_Euem_ClientStartup",
                        "Citrix_Euem_RoundTrip", "Citrix_Euem_ServerStartup",
                        "Citrix_Euem_ClientDisconnect", "Citrix_Euem_ApplicationLaunch",
                        "Citrix_Euem_AutoReconnect", "Citrix_Euem_Updated"}));
  for (const auto& row : LogOnlyRows())
    EXPECT_EQ(row.Handler, HandlerKind::Logging);
  EXPECT_EQ(NormalRows()[4].Namespace, "root/citrix/hdx");
  EXPECT_EQ(LogOnlyRows()[0].Namespace, "root/citrix/hdx");
}

TEST_F(VantrelTest, LogOnlyModeNeedsNoConfigAndLogsNineClasses) {
  Vantrel agent(options_);
  agent.InitLogOnly();
  ASSERT_TRUE(handlers_.AwaitClasses(9));
  EXPECT_EQ(agent.config, nullptr);
  EXPECT_EQ(agent.cache, nullptr);
  EXPECT_EQ(querier_->Queries().size(), 9u);
  const auto byClass = handlers_.ByClass();
  EXPECT_EQ(byClass.size(), 9u);
  for (const auto& [cls, handler] : byClass)
    EXPECT_EQ(handler, "LoggingHandler") << cls;

  const std::string text = Finish(agent);
  EXPECT_THAT(text, HasSubstr(" INFO Starting Watcher Threads\n"));
  EXPECT_EQ(Count(text, " INFO Spawning TimedWorker "), 9u);
  EXPECT_THAT(text, Not(HasSubstr("Initializing the cache")));
}

TEST_F(VantrelTest, DemoModeWritesTheBannerThenLogsToStandardOutput) {
  WriteConfig("{}");
  options_.querier = nullptr;  // demo mode queries nothing
  Vantrel agent(options_);
  agent.InitDemo();
  ASSERT_TRUE(handlers_.AwaitClasses(1));
  EXPECT_EQ(handlers_.ByClass(),
            (std::map<std::string, std::string>{{"Citrix_Euem_ClientStartup", "OrvaneHandler"}}));
  EXPECT_THAT(handlers_.Types(), ElementsAreArray({std::string(models::kInstanceCreationEvent)}));
  // The orderly stop logs the sending summary once more, after the SDK's flush; a second stop
  // does nothing.
  EXPECT_EQ(agent.Shutdown("test"), kStopCompleted);
  EXPECT_EQ(agent.Shutdown("again"), kStopCompleted);

  const std::string text = ReadAll(out_);
  EXPECT_EQ(Count(text, "  INFO Orvane sending summary "), 1u) << text;
  EXPECT_EQ(Count(text, "  INFO Vantrel stopped "), 1u) << text;
  EXPECT_LT(text.find("  INFO Orvane sending summary "), text.find("  INFO Vantrel stopped "));
  // The handlers' count of events dropped after their session's end joins the summary.
  EXPECT_THAT(text, HasSubstr(" lateEventsDropped=3")) << text;
  EXPECT_EQ(text.rfind("Initializing in demo mode\n[", 0), 0u) << text;
  EXPECT_THAT(text, HasSubstr("  INFO Starting Vantrel Version=2.041\n"));
  EXPECT_THAT(text, HasSubstr("  INFO Starting Demo Threads\n"));
  // Demo mode's workers make their instances up: no COM, no utilisation entries.
  EXPECT_EQ(Count(text, " INFO Spawning DemoWorker "), 7u);
  EXPECT_THAT(text, Not(HasSubstr("Spawning TimedWorker")));
  EXPECT_THAT(text, Not(HasSubstr("Resource utilization")));
  EXPECT_TRUE(fs::is_directory(dir_ / "log"));
  EXPECT_TRUE(fs::is_empty(dir_ / "log"));
}

TEST_F(VantrelTest, ConfiguredLogLevelIsAnnouncedAndApplied) {
  const struct {
    const char* config;
    logging::Level level;
    const char* announced;
  } cases[] = {
      {R"({"log_level": "WARNING"})", logging::Level::Warning, "warning"},
      {R"({"LOG_LEVEL": "warn"})", logging::Level::Warning, "warning"},
      {R"({"log_level": "Trace"})", logging::Level::Trace, "trace"},
      {R"({"log_level": "verbose"})", logging::Level::Info, nullptr},
      {R"({"log_level": ""})", logging::Level::Info, nullptr},
      {"{}", logging::Level::Info, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    WriteConfig(c.config);
    Vantrel agent(options_);
    auto memory = std::make_shared<logging::MemoryLogger>(logging::Level::Info);
    agent.log = memory;
    agent.loadConfig();
    EXPECT_EQ(memory->GetLevel(), c.level);
    const auto entry = memory->Find("Setting log level from config.json");
    if (c.announced == nullptr) {
      EXPECT_FALSE(entry.has_value());
    } else {
      ASSERT_TRUE(entry.has_value());
      EXPECT_EQ(entry->level, logging::Level::Info);
      EXPECT_EQ(entry->Field("level"), c.announced);
    }
  }
}

TEST_F(VantrelTest, AWarningLevelStillKeepsTheStartBanner) {
  WriteConfig(R"({"log_level": "warning"})");
  Vantrel agent(options_);
  agent.Init();
  ASSERT_TRUE(handlers_.AwaitClasses(7));
  const std::string text = Finish(agent);
  EXPECT_THAT(text, HasSubstr("  INFO Starting Vantrel Version=2.041\n"));
  EXPECT_THAT(text, HasSubstr("  INFO Setting log level from config.json level=warning\n"));
  EXPECT_THAT(text, Not(HasSubstr("Initializing the cache")));
  EXPECT_THAT(text, Not(HasSubstr("Spawning TimedWorker")));
}

// A password written into the proxy address reaches no log entry of any level; the address is
// logged with "xxxxx" in place of its user information, whether it parses or not.
TEST_F(VantrelTest, AProxyPasswordNeverReachesTheLog) {
  const struct {
    const char* address;
    const char* entry;
    const char* logged;
  } cases[] = {
      {"http://agent:s3cret-7@127.0.0.1:9", "Initializing Orvane", "http://xxxxx@127.0.0.1:9"},
      {"http://agent:s3cret-7@pro xy:9", "Could not parse the proxy url", "http://xxxxx@pro"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    WriteConfig(std::string(R"({"orvane_application_id": "app",
        "orvane_beacon_url": "http://127.0.0.1:9/mbeacon", "log_level": "trace",
        "orvane_proxy_username": "agent", "orvane_proxy_password": "s3cret-7",
        "orvane_proxy_address": ")") +
                c.address + "\"}");
    Vantrel agent(options_);
    agent.initLog(false);
    agent.loadConfig();
    agent.initCache();
    agent.initOrvane();
    const std::string text = Finish(agent);
    const size_t entry = text.find(c.entry);
    ASSERT_NE(entry, std::string::npos);
    EXPECT_THAT(text.substr(entry, text.find('\n', entry) - entry), HasSubstr(c.logged));
    EXPECT_THAT(text, Not(HasSubstr("s3cret")));
  }
}

TEST_F(VantrelTest, RestrictInstanceTakesAFreeName) {
  Vantrel agent(options_);
  auto log = std::make_shared<logging::MemoryLogger>();
  agent.log = log;
  agent.restrictInstance();
  EXPECT_FALSE(platform::AcquireInstanceLock(options_.mutexName, dir_).status.ok())
      << "the agent holds it";
  EXPECT_EQ(log->Entries().size(), 0u);
}

// An object of the lock's name that someone who may not hold the lock holds (a user's process
// that made the Windows mutex first, a lock file in the shared temporary folder) is named in a
// warning and keeps the agent from nothing.
TEST_F(VantrelTest, AForeignHolderOfTheNameIsLoggedAndDoesNotStopTheAgent) {
#ifdef _WIN32
  PSECURITY_DESCRIPTOR noAccess = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1,
                                                                   &noAccess, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, noAccess, FALSE};
  const std::wstring global =
      L"Global\\" + std::wstring(options_.mutexName.begin(), options_.mutexName.end());
  HANDLE squatter = CreateMutexW(&attributes, FALSE, global.c_str());
  ASSERT_NE(squatter, nullptr);
  const std::string where = "Global\\" + options_.mutexName;
#else
  const fs::path old = fs::temp_directory_path() / (options_.mutexName + ".lock");
  const int squatter = ::open(old.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(squatter, 0);
  ASSERT_EQ(::flock(squatter, LOCK_EX | LOCK_NB), 0);
  const std::string where = old.string();
#endif
  Vantrel agent(options_);
  auto log = std::make_shared<logging::MemoryLogger>();
  agent.log = log;
  agent.restrictInstance();
  EXPECT_FALSE(log->ExitStatus().has_value());
  const auto warning = log->Find("Ignoring a foreign single-instance lock");
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(warning->level, logging::Level::Warning);
  EXPECT_THAT(warning->Field("lock").value_or(""), HasSubstr(where));
#ifdef _WIN32
  CloseHandle(squatter);
  LocalFree(noAccess);
#else
  // The agent's own lock, in its folder, is held all the same.
  EXPECT_FALSE(platform::AcquireInstanceLock(options_.mutexName, dir_).status.ok());
  ::close(squatter);
  fs::remove(old);
#endif
}

// The SDK as far as the stop sees it: its flush is recorded with its budget and can be held
// up; its summary tells whether the flush has run.
class FakeOrvane final : public vantrel::testing::SessionlessOrvane {
 public:
  FakeOrvane(logging::Clock& clock, std::function<void()> onShutdown = {})
      : clock_(clock), onShutdown_(std::move(onShutdown)) {}
  void Shutdown() override { ShutdownWithin(std::chrono::seconds(10)); }
  void ShutdownWithin(std::chrono::nanoseconds budget) override {
    {
      std::lock_guard lock(mutex_);
      budget_ = budget;
      calledAt_ = clock_.Now();
    }
    if (onShutdown_) onShutdown_();
    std::lock_guard lock(mutex_);
    flushed_ = true;
  }
  orvane::SendingSummary GetSendingSummary() const override {
    std::lock_guard lock(mutex_);
    orvane::SendingSummary s;
    s.RecordsRecorded = 7;
    s.RecordsDelivered = flushed_ ? 7 : 2;
    s.CacheBytes = flushed_ ? 0 : 700;
    return s;
  }
  // The budget of the flush and when it began; none before.
  std::optional<std::pair<std::chrono::nanoseconds, logging::Time>> Flush() const {
    std::lock_guard lock(mutex_);
    if (!calledAt_) return std::nullopt;
    return std::make_pair(budget_, *calledAt_);
  }

 private:
  logging::Clock& clock_;
  std::function<void()> onShutdown_;
  mutable std::mutex mutex_;
  std::chrono::nanoseconds budget_{0};
  std::optional<logging::Time> calledAt_;
  bool flushed_ = false;
};

// A flush that goes on until a call with no time cuts it short, as the SDK's does: that call
// returns once the flush has counted everything.
class CutShortOrvane final : public vantrel::testing::SessionlessOrvane {
 public:
  void Shutdown() override { ShutdownWithin(std::chrono::seconds(10)); }
  void ShutdownWithin(std::chrono::nanoseconds budget) override {
    std::unique_lock lock(mutex_);
    if (flushing_) {
      if (budget == std::chrono::nanoseconds(0)) cut_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return flushed_; });
      return;
    }
    flushing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return cut_; });
    flushed_ = true;
    changed_.notify_all();
  }
  orvane::SendingSummary GetSendingSummary() const override {
    std::lock_guard lock(mutex_);
    orvane::SendingSummary s;
    s.RecordsRecorded = 7;
    s.RecordsDelivered = flushed_ ? 5 : 2;
    s.DroppedFlushIncomplete = flushed_ ? 2 : 0;
    s.CacheBytes = flushed_ ? 0 : 700;
    return s;
  }
  bool AwaitFlushing() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return flushing_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool flushing_ = false;
  bool cut_ = false;
  bool flushed_ = false;
};

std::string LastLine(const std::string& text) {
  const size_t end = text.size() - (text.ends_with('\n') ? 1 : 0);
  const size_t start = text.rfind('\n', end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - start - 1);
}

// Waits (in real time, briefly) until the log file holds `what`.
bool AwaitLogged(const fs::path& log, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Slurp(log).find(what) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Once the rounds wait for their next mark, moves the clock there. Not before: a mark reached
// while a round is still being recorded is the mark that round stood for, and the next round waits
// for the one after it.
void AdvanceToTheNextRound(logging::FakeClock& clock) {
  const std::chrono::nanoseconds toMark = watch::TimeToNextTick(clock.Now());
  ASSERT_TRUE(watch::testing::Eventually(
      [&] {
        const auto waits = clock.Requested();
        return !waits.empty() && waits.back() == toMark;
      },
      std::chrono::seconds(5)));
  clock.Advance(toMark);
}

// Once the stop routine waits on the clock, moves the clock to the end of its wait, so that the
// step it waits for outlasts its bound. `bound`, when given, is that step's, so that a poll
// round's wait that has not ended yet is not taken for it.
void OutlastTheStep(logging::FakeClock& clock,
                    std::optional<std::chrono::nanoseconds> bound = std::nullopt) {
  ASSERT_TRUE(clock.AwaitWaiters(1));
  if (bound) {
    ASSERT_TRUE(watch::testing::Eventually(
        [&] {
          const auto waits = clock.Requested();
          return !waits.empty() && waits.back() == *bound;
        },
        std::chrono::seconds(5)));
  }
  clock.Advance(clock.Requested().back());
}

TEST_F(VantrelTest, AStopRequestStopsTheWatchersThenTheSdkAndLogsLast) {
  std::mutex mutex;
  std::vector<std::string> steps;
  size_t queriesAtSdkShutdown = 0;
  Vantrel agent(options_);
  StopRequests stops;
  auto run = std::async(std::launch::async, [&] { return RunAgent(agent, Mode::LogOnly, stops); });
  ASSERT_TRUE(handlers_.AwaitClasses(9));
  sdk::SetOrvane(std::make_shared<FakeOrvane>(clock_, [&] {
    std::lock_guard lock(mutex);
    steps.push_back("sdk");
    queriesAtSdkShutdown = querier_->Calls();
  }));
  EXPECT_TRUE(stops.Request("SIGTERM"));
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(run.get(), kStopCompleted);
  EXPECT_EQ(steps, (std::vector<std::string>{"sdk"}));

  // The watchers poll no more.
  clock_.Advance(std::chrono::minutes(1));
  EXPECT_EQ(querier_->Calls(), queriesAtSdkShutdown);
  const std::string text = Finish(agent);
  EXPECT_THAT(text, HasSubstr("  INFO Stopping Vantrel reason=SIGTERM timeout=15s\n"));
  EXPECT_THAT(LastLine(text), ::testing::EndsWith("  INFO Vantrel stopped reason=SIGTERM"));
  EXPECT_THAT(text, Not(HasSubstr("WARN")));
  // Log-only mode has no SDK of its own and no summary of one.
  EXPECT_THAT(text, Not(HasSubstr("Orvane sending summary")));
}

// Whatever hangs (a WMI query that never returns, a handler recording a poll round, the flush), the
// stop leaves it behind once its bound is over, names it, still gives the flush its share, writes
// the final summary after the flush, and ends within its bound; the exit status says whether every
// step finished.
TEST_F(VantrelTest, AStepThatHangsIsLeftBehindAndNamedAndTheStopStillEndsInOrderOnTime) {
  const struct {
    const char* name;
    bool query;
    bool handlers;
    bool flush;
    std::vector<std::string> overran;
  } cases[] = {
      {"nothing", false, false, false, {}},
      {"query", true, false, false, {"watchers"}},
      {"handlers", false, true, false, {"watchers"}},
      {"flush", false, false, true, {"flush"}},
      {"query and flush", true, false, true, {"watchers", "flush"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto caseQuerier = std::make_shared<OneInstancePerClass>();
    Gate drain;
    Gate flush;
    auto sdk = std::make_shared<FakeOrvane>(clock_, [&] {
      if (c.flush) flush.Enter();
    });
    HandlerLog caseHandlers;
    // The first round's recording never ends.
    if (c.handlers) caseHandlers.hold = [&] { drain.Enter(); };
    Vantrel::Options o = options_;
    o.directory = dir_ / c.name;
    o.mutexName = options_.mutexName + "-" + c.name;
    o.querier = caseQuerier;
    o.handlers = [&](Vantrel&) { return caseHandlers.Make(); };
    o.buildSdk = [&](const std::string&) { return sdk; };
    fs::create_directories(o.directory / "config");
    std::ofstream(o.directory / "config" / "config.json") << R"({"orvane_application_id": "a"})";
    const fs::path logFile = o.directory / "log" / "vantrel.log";
    {
      Vantrel agent(o);
      agent.Init();
      ASSERT_EQ(sdk::Orvane(), sdk);
      if (c.handlers) {
        ASSERT_TRUE(drain.AwaitEntered());
      } else {
        ASSERT_TRUE(caseHandlers.AwaitClasses(7));
      }
      if (c.query) {
        // Every watcher's next poll hangs in its query.
        caseQuerier->Hold();
        AdvanceToTheNextRound(clock_);
        ASSERT_TRUE(caseQuerier->gate.AwaitEntered(7));
      }
      const logging::Time stopAt = clock_.Now();
      auto stop = std::async(std::launch::async, [&] { return agent.Shutdown("SIGTERM"); });
      ASSERT_TRUE(AwaitLogged(logFile, "Stopping Vantrel"));
      if (c.query || c.handlers) OutlastTheStep(clock_, kWatchersStepBound);
      if (c.flush) {
        ASSERT_TRUE(flush.AwaitEntered());
        OutlastTheStep(clock_);
      }
      ASSERT_EQ(stop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
      EXPECT_EQ(stop.get(), c.overran.empty() ? kStopCompleted : kStopOverran);
      EXPECT_LE(clock_.Now() - stopAt, kStopBound);
      const auto flushed = sdk->Flush();
      ASSERT_TRUE(flushed.has_value());
      EXPECT_GE(flushed->first, kFlushShare);
      EXPECT_LE(flushed->second - stopAt + flushed->first, kStopBound);

      const std::string text = Slurp(logFile);
      for (const char* step : {"start-up", "watchers", "flush"}) {
        const bool overran = std::find(c.overran.begin(), c.overran.end(), step) != c.overran.end();
        EXPECT_EQ(text.find(std::string("WARN Stop step did not finish in time step=") + step +
                            " ") != std::string::npos,
                  overran)
            << step << "\n"
            << text;
      }
      // The final summary comes after the flush: all delivered, unless the flush hangs still.
      const size_t summary = text.rfind("  INFO Orvane sending summary ");
      ASSERT_NE(summary, std::string::npos) << text;
      EXPECT_GT(summary, text.find("Stopping Vantrel"));
      const std::string line = text.substr(summary, text.find('\n', summary) - summary);
      EXPECT_THAT(line, HasSubstr(c.flush ? " cacheBytes=700 " : " cacheBytes=0 "));
      EXPECT_THAT(line, HasSubstr(c.flush ? " delivered=2 " : " delivered=7 "));
      EXPECT_THAT(LastLine(text), ::testing::EndsWith("  INFO Vantrel stopped reason=SIGTERM"));

      // What was left behind ends with the agent.
      caseQuerier->gate.Open();
      drain.Open();
      flush.Open();
    }
    sdk::SetOrvane(nullptr);
  }
}

// A stop that comes while start-up waits on its first endpoint ends the search at once: no
// further endpoint is tried, none is blamed, and the stop ends in order with its final entries.
TEST_F(VantrelTest, AStopDuringEndpointDiscoveryEndsTheSearchAndStopsInOrder) {
  // Waits for its first exchange like the SDK: until it is shut down, or the wait is over.
  class UnreachableOrvane final : public vantrel::testing::SessionlessOrvane {
   public:
    explicit UnreachableOrvane(logging::Clock& clock) : clock_(clock) {}
    void Shutdown() override { ShutdownWithin(std::chrono::seconds(10)); }
    void ShutdownWithin(std::chrono::nanoseconds) override {
      std::lock_guard lock(mutex_);
      shutDown_ = true;
      changed_.notify_all();
    }
    bool WaitForInitCompletionTimeout(std::chrono::nanoseconds timeout) override {
      std::unique_lock lock(mutex_);
      clock_.WaitFor(lock, changed_, timeout, [&] { return shutDown_; });
      return false;
    }

   private:
    logging::Clock& clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool shutDown_ = false;
  };
  std::atomic<int> attempts{0};
  options_.buildSdk = [&](const std::string&) {
    ++attempts;
    return std::make_shared<UnreachableOrvane>(clock_);
  };
  options_.programData = dir_.string();
  fs::create_directories(dir_ / "quillon/halyard/agent/config");
  std::ofstream(dir_ / "quillon/halyard/agent/config/deployment.conf")
      << "Server={http://a/communication;http://b;http://c}\nTenant=T\n";
  WriteConfig(R"({"orvane_application_id": "app", "orvane_use_halyard_endpoints": true})");
  Vantrel agent(options_);
  StopRequests stops;
  auto run = std::async(std::launch::async, [&] { return RunAgent(agent, Mode::Normal, stops); });
  // The first endpoint's wait is the clock's only waiter.
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  ASSERT_EQ(attempts, 1);
  EXPECT_TRUE(stops.Request("SIGTERM"));
  ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(run.get(), kStopCompleted);
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(sdk::Orvane(), nullptr);

  const std::string text = Finish(agent);
  EXPECT_THAT(text, Not(HasSubstr("moving on")));
  EXPECT_THAT(text, Not(HasSubstr("Vantrel started")));
  EXPECT_THAT(text, Not(HasSubstr("Starting Watcher Threads")));
  EXPECT_THAT(text, Not(HasSubstr("WARN")));
  EXPECT_THAT(text, HasSubstr("  INFO Orvane sending summary cacheBytes=0 delivered=0 dropped=0 "));
  EXPECT_THAT(LastLine(text), ::testing::EndsWith("  INFO Vantrel stopped reason=SIGTERM"));
}

// A start-up step that hangs (a WMI query of the details report) holds up neither the stop nor
// its final entries, and start-up takes no further step once it returns.
TEST_F(VantrelTest, AStopDuringAStartUpStepThatHangsLeavesItBehind) {
  WriteConfig(R"({"orvane_application_id": "app"})");
  querier_->Hold();
  {
    Vantrel agent(options_);
    StopRequests stops;
    auto run = std::async(std::launch::async, [&] { return RunAgent(agent, Mode::Normal, stops); });
    ASSERT_TRUE(querier_->gate.AwaitEntered());
    EXPECT_TRUE(stops.Request("SIGTERM"));
    OutlastTheStep(clock_);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(run.get(), kStopOverran);
    // The step left behind returns; start-up ends with the agent.
    querier_->gate.Open();
  }
  const std::string text = Slurp(dir_ / "log" / "vantrel.log");
  EXPECT_THAT(text,
              HasSubstr("  WARN Stop step did not finish in time step=start-up timeout=1s\n"));
  EXPECT_THAT(text, HasSubstr("  INFO Orvane sending summary cacheBytes=0 delivered=0 dropped=0 "));
  EXPECT_THAT(text, Not(HasSubstr("Initializing the cache")));
  EXPECT_THAT(text, Not(HasSubstr("Initializing Orvane")));
  EXPECT_EQ(sdk::Orvane(), nullptr);
  EXPECT_EQ(text.find("Vantrel stopped reason=SIGTERM"), text.rfind("Vantrel stopped"));
}

// Keeps what the agent logs, to be read while the agent runs (demo mode logs to a stream).
class KeptLog final : public logging::Writer {
 public:
  explicit KeptLog(std::shared_ptr<logging::Writer> inner) : inner_(std::move(inner)) {}
  std::optional<std::string> Write(std::string_view bytes) override {
    {
      std::lock_guard lock(mutex_);
      text_.append(bytes);
    }
    return inner_->Write(bytes);
  }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  bool AwaitText(const std::string& what) {
    return watch::testing::Eventually([&] { return Text().find(what) != std::string::npos; });
  }

 private:
  std::shared_ptr<logging::Writer> inner_;
  std::mutex mutex_;
  std::string text_;
};

// A stop that comes while start-up is in any of its steps, in any mode: the step finishes, no
// further one is taken, and the stop ends in order with its final entries, which read nothing
// that start-up has discarded meanwhile (the sanitizers' run of this test would see it).
TEST_F(VantrelTest, AStopInEachStartUpStepEndsInOrder) {
  const struct {
    Mode mode;
    const char* name;
    std::vector<std::string> steps;
  } modes[] = {
      {Mode::Normal,
       "normal",
       {"loadConfig", "restrictInstance", "printDetails", "initCache", "initOrvane",
        "initSendingSummary", "initThreads"}},
      {Mode::Demo,
       "demo",
       {"loadConfig", "initCache", "initOrvane", "initSendingSummary", "initDemo"}},
      {Mode::LogOnly, "log-only", {"printDetails", "initThreadsLogOnly"}},
  };
  for (const auto& m : modes) {
    for (size_t held = 0; held < m.steps.size(); ++held) {
      const std::string name = std::string(m.name) + "-" + m.steps[held];
      SCOPED_TRACE(name);
      auto sdk = std::make_shared<FakeOrvane>(clock_);
      HandlerLog caseHandlers;
      Gate gate;
      std::mutex mutex;
      std::vector<std::string> reached;
      std::shared_ptr<KeptLog> kept;
      Vantrel::Options o = options_;
      o.directory = dir_ / name;
      o.mutexName = options_.mutexName + "-" + name;
      o.querier = std::make_shared<OneInstancePerClass>();
      o.handlers = [&](Vantrel&) { return caseHandlers.Make(); };
      o.buildSdk = [&](const std::string&) { return sdk; };
      o.watchLog = [&](std::shared_ptr<logging::Writer> writer) {
        kept = std::make_shared<KeptLog>(std::move(writer));
        return kept;
      };
      o.onStartUpStep = [&](std::string_view step) {
        {
          std::lock_guard lock(mutex);
          reached.emplace_back(step);
        }
        if (step == m.steps[held]) gate.Enter();
      };
      fs::create_directories(o.directory / "config");
      std::ofstream(o.directory / "config" / "config.json") << R"({"orvane_application_id": "a"})";
      {
        Vantrel agent(o);
        StopRequests stops;
        auto run = std::async(std::launch::async, [&] { return RunAgent(agent, m.mode, stops); });
        ASSERT_TRUE(gate.AwaitEntered());
        EXPECT_TRUE(stops.Request("SIGTERM"));
        ASSERT_TRUE(kept->AwaitText("Stopping Vantrel"));
        gate.Open();
        ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(run.get(), kStopCompleted);
        const std::string text = kept->Text();
        EXPECT_THAT(text, Not(HasSubstr("Vantrel started")));
        EXPECT_THAT(text, Not(HasSubstr("WARN")));
        EXPECT_THAT(LastLine(text), ::testing::EndsWith("  INFO Vantrel stopped reason=SIGTERM"));
        if (m.mode != Mode::LogOnly) {
          const size_t summary = text.rfind("  INFO Orvane sending summary ");
          ASSERT_NE(summary, std::string::npos) << text;
          EXPECT_GT(summary, text.find("Stopping Vantrel"));
        }
      }
      std::lock_guard lock(mutex);
      EXPECT_EQ(reached, std::vector<std::string>(m.steps.begin(), m.steps.begin() + held + 1));
      sdk::SetOrvane(nullptr);
    }
  }
}

// A second request while a step hangs: the step is left at once, the steps before the flush are
// skipped, the flush gets no budget, and the final entries are still written.
TEST_F(VantrelTest, ASecondRequestCutsTheStopShortAndStillEndsItInOrder) {
  auto fake = std::make_shared<FakeOrvane>(clock_);
  options_.buildSdk = [&](const std::string&) { return fake; };
  WriteConfig(R"({"orvane_application_id": "app"})");
  {
    Vantrel agent(options_);
    StopRequests stops;
    auto run = std::async(std::launch::async, [&] { return RunAgent(agent, Mode::Normal, stops); });
    // The first round is recorded; then every next query hangs.
    ASSERT_TRUE(handlers_.AwaitClasses(7));
    querier_->Hold();
    AdvanceToTheNextRound(clock_);
    ASSERT_TRUE(querier_->gate.AwaitEntered(7));
    EXPECT_TRUE(stops.Request("SIGTERM"));
    ASSERT_TRUE(AwaitLogged(dir_ / "log" / "vantrel.log", "Stopping Vantrel"));
    // The stop waits for the watchers' step.
    ASSERT_TRUE(watch::testing::Eventually(
        [&] {
          const auto waits = clock_.Requested();
          return !waits.empty() && waits.back() == kWatchersStepBound;
        },
        std::chrono::seconds(5)));
    EXPECT_FALSE(stops.Request("Ctrl-C"));
    ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(run.get(), kStopCutShort);
    ASSERT_TRUE(fake->Flush().has_value());
    EXPECT_EQ(fake->Flush()->first, std::chrono::nanoseconds(0));
    // The watchers left behind return; they end with the agent.
    querier_->gate.Open();
  }
  const std::string text = Slurp(dir_ / "log" / "vantrel.log");
  EXPECT_THAT(text, HasSubstr("  WARN Stopping at once reason=Ctrl-C\n"));
  EXPECT_THAT(text, HasSubstr("  WARN Stop step did not finish in time step=watchers "));
  EXPECT_THAT(text, HasSubstr("  INFO Orvane sending summary "));
  EXPECT_THAT(LastLine(text), ::testing::EndsWith("  INFO Vantrel stopped reason=SIGTERM"));
}

// A second request during the flush cuts it short through the SDK instead of leaving it behind,
// so that the final summary counts what it delivered and dropped.
TEST_F(VantrelTest, ASecondRequestDuringTheFlushCutsItShortAndTheSummaryIsWhole) {
  auto sdk = std::make_shared<CutShortOrvane>();
  options_.buildSdk = [&](const std::string&) { return sdk; };
  WriteConfig(R"({"orvane_application_id": "app"})");
  {
    Vantrel agent(options_);
    StopRequests stops;
    auto run = std::async(std::launch::async, [&] { return RunAgent(agent, Mode::Normal, stops); });
    ASSERT_TRUE(handlers_.AwaitClasses(7));
    EXPECT_TRUE(stops.Request("SIGTERM"));
    ASSERT_TRUE(sdk->AwaitFlushing());
    EXPECT_FALSE(stops.Request("Ctrl-C"));
    ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(run.get(), kStopCutShort);
  }
  sdk::SetOrvane(nullptr);
  const std::string text = Slurp(dir_ / "log" / "vantrel.log");
  EXPECT_THAT(text, Not(HasSubstr("step=flush")));
  const size_t summary = text.rfind("  INFO Orvane sending summary ");
  ASSERT_NE(summary, std::string::npos) << text;
  const std::string line = text.substr(summary, text.find('\n', summary) - summary);
  EXPECT_THAT(line, HasSubstr(" cacheBytes=0 "));
  EXPECT_THAT(line, HasSubstr(" delivered=5 dropped=2 "));
  EXPECT_THAT(LastLine(text), ::testing::EndsWith("  INFO Vantrel stopped reason=SIGTERM"));
}

using VantrelDeathTest = VantrelTest;

TEST_F(VantrelDeathTest, ASecondInstanceEndsWithStatusOne) {
  Vantrel agent(options_);
  agent.log =
      std::make_shared<logging::TextLogger>(std::make_shared<logging::StreamWriter>(stderr));
  EXPECT_EXIT(
      {
        (void)platform::AcquireInstanceLock(options_.mutexName, dir_);
        agent.restrictInstance();
      },
      ::testing::ExitedWithCode(1),
      "FATAL Only one instance of vantrel.exe is allowed to run ReturnCode=.+ error=.+");
}

TEST_F(VantrelDeathTest, UnreadableOrBadConfigEndsWithStatusOne) {
  Vantrel agent(options_);
  agent.log = std::make_shared<logging::MemoryLogger>();
  EXPECT_EXIT(agent.loadConfig(), ::testing::ExitedWithCode(1),
              "FATAL Could not read config.json: .*config\\.json");
  // What is not a regular file is refused at once (the alarm ends a reader that waits).
  const fs::path path = dir_ / "config" / "config.json";
  fs::create_directories(path);
  EXPECT_EXIT(agent.loadConfig(), ::testing::ExitedWithCode(1),
              "FATAL Could not read config.json: .*config\\.json");
  fs::remove(path);
#ifndef _WIN32
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        ::alarm(5);
        agent.loadConfig();
      },
      ::testing::ExitedWithCode(1), "FATAL Could not read config.json: .*not a regular file");
  fs::remove(path);
#endif
  const struct {
    const char* text;
  } bad[] = {{"{\"log_level\": "}, {"null"}, {R"({"orvane_verify_certificates": "no"})"}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    WriteConfig(c.text);
    EXPECT_EXIT(agent.loadConfig(), ::testing::ExitedWithCode(1),
                "FATAL Could not parse the configuration file: .+");
  }
}

TEST_F(VantrelDeathTest, AFaultInAStartUpStepIsReportedWithItsStack) {
  WriteConfig("{}");
  options_.out = stderr;
  options_.handlers = [](Vantrel&) -> Handlers { throw std::runtime_error("boom"); };
  Vantrel agent(options_);
  // One line: the stack's line breaks are escaped like any other in a log entry.
  EXPECT_EXIT(agent.InitDemo(), ::testing::ExitedWithCode(1), "ERROR Panic: boom,\\\\n.+");
}

}  // namespace
}  // namespace vantrel::agent
