#include "agent/event_reporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/vantrel.h"
#include "logging/clock.h"

namespace vantrel::agent {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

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

}  // namespace
}  // namespace vantrel::agent
