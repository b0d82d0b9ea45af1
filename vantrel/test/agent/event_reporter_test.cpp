#include "agent/event_reporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/run.h"
#include "agent/sending_summary_log.h"
#include "agent/sessionless_orvane.h"
#include "agent/vantrel.h"
#include "logging/clock.h"
#include "sdk/orvane_instance.h"

namespace vantrel::agent {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

struct Event {
  platform::EventType type;
  uint32_t id;
  std::vector<std::string> inserts;
};

// Keeps what would go to the event log; `echo` also prints each event on standard error, for
// death tests.
class FakeEventSink final : public platform::EventSink {
 public:
  explicit FakeEventSink(std::vector<Event>& events, bool echo = false)
      : events_(events), echo_(echo) {}
  void Report(platform::EventType type, uint32_t id,
              const std::vector<std::string>& inserts) override {
    std::lock_guard lock(mutex_);
    events_.push_back({type, id, inserts});
    if (echo_)
      std::fprintf(stderr, "event %u: %s\n", id, inserts.empty() ? "" : inserts[0].c_str());
  }

 private:
  std::mutex mutex_;
  std::vector<Event>& events_;
  const bool echo_;
};

class EventReporterTest : public ::testing::Test {
 protected:
  std::vector<Event> events_;
  logging::FakeClock clock_;
  EventReporter reporter_{std::make_unique<FakeEventSink>(events_), clock_};
};

TEST_F(EventReporterTest, StartAndStopWithTheFinalFigures) {
  reporter_.Started("2.041");
  orvane::SendingSummary final;
  final.RecordsRecorded = 120;
  final.RecordsDelivered = 117;
  final.DroppedFlushIncomplete = 3;
  final.Requests2xx = 9;
  final.RequestsNoAnswer = 1;
  reporter_.Check(final);
  reporter_.Stopped("service stop");
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0].type, platform::EventType::Information);
  EXPECT_EQ(events_[0].id, kEventStarted);
  EXPECT_THAT(events_[0].inserts, ElementsAre("2.041"));
  // The final summary's three dropped records also earn a warning.
  EXPECT_EQ(events_[1].id, kEventSendingTrouble);
  EXPECT_EQ(events_[2].type, platform::EventType::Information);
  EXPECT_EQ(events_[2].id, kEventStopped);
  EXPECT_THAT(events_[2].inserts, ElementsAre("service stop", "120", "117", "3", "9", "1"));
}

TEST_F(EventReporterTest, SendingTroubleIsWarnedAtMostOnceAnHour) {
  orvane::SendingSummary s;
  const auto failing = [&] {
    s.RequestsNoAnswer += 2;
    s.Requests5xx += 1;
  };
  const auto answered = [&] {
    s.Requests2xx += 1;
    s.RequestsNoAnswer += 5;  // failures beside an answer: the backend is reachable
  };
  const auto dropping = [&] { s.DroppedEvictedBySize += 4; };
  const auto oneFailure = [&] { s.RequestsNoAnswer += 1; };
  const struct {
    const char* what;
    std::function<void()> change;
    std::chrono::minutes later;
    bool warned;
  } steps[] = {
      {"nothing happened", [] {}, std::chrono::minutes(10), false},
      {"a single failure", oneFailure, std::chrono::minutes(10), false},
      {"failures with an answer", answered, std::chrono::minutes(10), false},
      {"failures and no answer", failing, std::chrono::minutes(10), true},
      {"still failing, 10 min later", failing, std::chrono::minutes(10), false},
      {"dropping, 50 min after the warning", dropping, std::chrono::minutes(40), false},
      {"dropping, an hour after the warning", dropping, std::chrono::minutes(10), true},
      {"dropping again at once", dropping, std::chrono::minutes(0), false},
  };
  size_t warnings = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    clock_.Advance(step.later);
    step.change();
    reporter_.Check(s);
    if (step.warned) ++warnings;
    ASSERT_EQ(events_.size(), warnings);
    if (step.warned) {
      EXPECT_EQ(events_.back().type, platform::EventType::Warning);
      EXPECT_EQ(events_.back().id, kEventSendingTrouble);
    }
  }
  EXPECT_THAT(events_[0].inserts[0],
              HasSubstr("3 requests to the backend failed and none was answered (4xx: 0, 429: 0, "
                        "5xx: 1, no answer: 2)"));
  EXPECT_THAT(events_[1].inserts[0], HasSubstr("4 records were dropped"));
  EXPECT_THAT(events_[1].inserts[0], HasSubstr("cache full: 4"));
}

// Every reason of the list reaches the warning in its own words, a later one as well as the
// first; the reasons that dropped nothing are left out.
TEST_F(EventReporterTest, TheDroppedRecordsAreBrokenDownByEveryReason) {
  for (const DropReason& reason : kDropReasons) {
    SCOPED_TRACE(reason.field);
    events_.clear();
    clock_.Advance(kSendingWarningInterval);
    orvane::SendingSummary s;
    reporter_.Check(s);
    s.*reason.count = 3;
    s.DroppedEvictedBySize += 1;
    reporter_.Check(s);
    ASSERT_EQ(events_.size(), 1u);
    ASSERT_EQ(events_[0].id, kEventSendingTrouble);
    const std::string& text = events_[0].inserts[0];
    if (reason.count == &orvane::SendingSummary::DroppedEvictedBySize) {
      EXPECT_THAT(text, HasSubstr("4 records were dropped (cache full: 4)."));
    } else {
      EXPECT_THAT(text, HasSubstr("4 records were dropped ("));
      EXPECT_THAT(text, HasSubstr(std::string(reason.words) + ": 3"));
      EXPECT_THAT(text, HasSubstr("cache full: 1"));
    }
    EXPECT_THAT(text, Not(HasSubstr(": 0")));
    // Back to no drops for the next reason.
    reporter_.Check(orvane::SendingSummary{});
  }
}

TEST_F(EventReporterTest, AFailedStartReportsTheLastSevereEntry) {
  struct Lines final : logging::Writer {
    std::vector<std::string> written;
    std::optional<std::string> Write(std::string_view bytes) override {
      written.emplace_back(bytes);
      return std::nullopt;
    }
  };
  auto file = std::make_shared<Lines>();
  const auto writer = reporter_.Watch(file);
  for (const char* line : {
           "[2020-06-01 12:00:00.000]  INFO Starting Vantrel Version=2.041\n",
           "[2020-06-01 12:00:00.001] FATAL Could not read config.json: open x: denied\n",
           "[2020-06-01 12:00:00.002]  WARN later, and milder\n",
       }) {
    EXPECT_FALSE(writer->Write(line));
  }
  // The log file gets every line as it is.
  EXPECT_EQ(file->written.size(), 3u);
  reporter_.StartFailed(1);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].type, platform::EventType::Error);
  EXPECT_EQ(events_[0].id, kEventStartFailed);
  EXPECT_THAT(events_[0].inserts, ElementsAre("Could not read config.json: open x: denied"));
}

TEST_F(EventReporterTest, AFailedStartWithoutAnEntrySaysItsStatus) {
  reporter_.StartFailed(1);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_THAT(events_[0].inserts, ElementsAre("start-up ended with status 1"));
}

// The agent's fatal start-up error reaches the event log through its log and its exit.
TEST(EventReporterDeathTest, TheAgentsFatalStartUpErrorIsReported) {
  const fs::path dir =
      fs::temp_directory_path() /
      ("vantrel-events-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  EXPECT_EXIT(
      {
        std::vector<Event> events;
        logging::FakeClock clock;
        EventReporter reporter(std::make_unique<FakeEventSink>(events, true), clock);
        Vantrel::Options options;
        options.directory = dir;  // no config.json
        options.clock = &clock;
        options.standardErrorToLog = true;
        options.exit = [&](int status) { reporter.StartFailed(status); };
        options.watchLog = [&](std::shared_ptr<logging::Writer> w) {
          return reporter.Watch(std::move(w));
        };
        Vantrel agent(options);
        agent.Init();
      },
      ::testing::ExitedWithCode(1), "event 1002: Could not read config.json: .*config\\.json");
  fs::remove_all(dir);
}

// A folder of its own for an agent's config/ and log/.
class AgentFolder {
 public:
  // No config.json when `config` is null.
  explicit AgentFolder(const char* config) {
    dir_ = fs::temp_directory_path() /
           ("vantrel-events-run-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_ / "config");
    if (config != nullptr) std::ofstream(dir_ / "config" / "config.json") << config;
  }
  ~AgentFolder() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
};

Handlers NoHandlers() {
  return Handlers{[](std::vector<models::GenericEvent>) {},
                  [](const models::GenericEvent&) { return Status(); },
                  {}};
}

// Hands the log's lines on and keeps the last one, for a look from another thread.
class LastLine final : public logging::Writer {
 public:
  explicit LastLine(std::shared_ptr<logging::Writer> next) : next_(std::move(next)) {}
  std::optional<std::string> Write(std::string_view bytes) override {
    {
      std::lock_guard lock(mutex_);
      last_ = std::string(bytes);
    }
    return next_->Write(bytes);
  }
  std::string Get() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  const std::shared_ptr<logging::Writer> next_;
  std::mutex mutex_;
  std::string last_;
};

// The service's agent reports its start once start-up has succeeded, then its stop.
TEST(EventReporterRunTest, TheStartIsReportedOnceStartUpHasSucceeded) {
  const AgentFolder folder("{}");
  std::vector<Event> events;
  logging::FakeClock clock;
  EventReporter reporter(std::make_unique<FakeEventSink>(events), clock);
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    Vantrel::Options options = EventReportingOptions(reporter, [](int) {});
    options.directory = folder.path();
    options.clock = &clock;
    options.out = out;
    options.handlers = [](Vantrel&) { return NoHandlers(); };
    options.buildSdk = [](const std::string&) {
      return std::make_shared<vantrel::testing::SessionlessOrvane>();
    };
    // The log's last line when the start is reported.
    std::shared_ptr<LastLine> lastLine;
    options.watchLog = [&lastLine, watch = options.watchLog](std::shared_ptr<logging::Writer> w) {
      lastLine = std::make_shared<LastLine>(std::move(w));
      return watch(lastLine);
    };
    std::promise<std::string> logAtStart;
    options.onStarted = [&lastLine, &logAtStart, onStarted = options.onStarted] {
      const std::string last = lastLine->Get();
      onStarted();
      logAtStart.set_value(last);
    };
    Vantrel agent(options);
    StopRequests stops;
    auto run = std::async(std::launch::async,
                          [&] { return RunAgent(agent, Mode::Demo, stops, nullptr, &reporter); });
    auto started = logAtStart.get_future();
    ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_THAT(started.get(), HasSubstr("  INFO Vantrel started"));
    EXPECT_TRUE(stops.Request("SIGTERM"));
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(run.get(), kStopCompleted);
  }
  sdk::SetOrvane(nullptr);
  std::fclose(out);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].id, kEventStarted);
  EXPECT_THAT(events[0].inserts, ElementsAre(AgentVersion()));
  EXPECT_EQ(events[1].id, kEventStopped);
}

// A start-up that fails reports why, and nothing of a start.
TEST(EventReporterRunDeathTest, AFailedStartUpIsReportedAloneWithoutAStart) {
  const struct {
    const char* config;
    const char* reported;
  } cases[] = {
      {nullptr, "event 1002: Could not read config.json: "},
      {R"({"orvane_verify_certificates": "no"})",
       "event 1002: Could not parse the configuration file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    const AgentFolder folder(c.config);
    EXPECT_EXIT(
        {
          std::vector<Event> events;
          logging::FakeClock clock;
          EventReporter reporter(std::make_unique<FakeEventSink>(events, true), clock);
          Vantrel::Options options = EventReportingOptions(reporter, [](int) {});
          options.directory = folder.path();
          options.clock = &clock;
          Vantrel agent(options);
          StopRequests stops;
          RunAgent(agent, Mode::Normal, stops, nullptr, &reporter);
        },
        ::testing::ExitedWithCode(1), AllOf(HasSubstr(c.reported), Not(HasSubstr("event 1000"))));
  }
}

}  // namespace
}  // namespace vantrel::agent
