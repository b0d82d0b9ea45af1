#include "agent/sending_summary_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "agent/sessionless_orvane.h"
#include "logging/clock.h"
#include "logging/memory_logger.h"

namespace vantrel::agent {
namespace {

using std::chrono::minutes;

// An SDK object that only has a summary to give.
class SummaryOnly final : public vantrel::testing::SessionlessOrvane {
 public:
  orvane::SendingSummary GetSendingSummary() const override {
    orvane::SendingSummary s;
    s.RecordsRecorded = recorded.load();
    s.RecordsDelivered = 90;
    s.DroppedServerVerdict = 1;
    s.DroppedCaptureOff = 2;
    s.DroppedEvictedByAge = 3;
    s.DroppedEvictedBySize = 4;
    s.DroppedUnbuildable = 5;
    s.DroppedFlushIncomplete = 6;
    s.DroppedRetriesExhausted = 3;
    s.Waiting = 6;
    s.Requests2xx = 40;
    s.Requests4xx = 1;
    s.Requests429 = 2;
    s.Requests5xx = 7;
    s.RequestsNoAnswer = 8;
    s.RetriesAfterNoAnswer = 9;
    s.CacheBytes = 512;
    return s;
  }
  std::atomic<uint64_t> recorded{111};
};

class SendingSummaryLogTest : public ::testing::Test {
 protected:
  size_t Entries() { return log_.FindAll("Orvane sending summary").size(); }
  // Waits (real time) until the summary's task waits on the clock for the `n`th time.
  void AwaitWait(size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (clock_.Requested().size() < n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(clock_.Requested().size(), n);
  }

  logging::MemoryLogger log_;
  logging::FakeClock clock_;
  std::shared_ptr<SummaryOnly> sdk_ = std::make_shared<SummaryOnly>();
};

TEST_F(SendingSummaryLogTest, LogsEveryTenMinutesAndOnceMoreAtShutdown) {
  SendingSummaryLog summary(log_, clock_, [this] { return sdk_; });
  summary.AddCounter("droppedStaleEvents", [] { return uint64_t{12}; });
  summary.Start();

  AwaitWait(1);
  EXPECT_EQ(clock_.Requested().front(), minutes(10));
  EXPECT_EQ(Entries(), 0u);
  clock_.Advance(minutes(10));
  AwaitWait(2);
  EXPECT_EQ(Entries(), 1u);
  clock_.Advance(minutes(9));
  EXPECT_EQ(Entries(), 1u);
  clock_.Advance(minutes(1));
  AwaitWait(3);
  EXPECT_EQ(Entries(), 2u);

  sdk_->recorded = 120;
  summary.LogFinal();
  summary.LogFinal();  // logs once only
  clock_.Advance(minutes(30));
  const auto entries = log_.FindAll("Orvane sending summary");
  ASSERT_EQ(entries.size(), 3u);
  const auto& last = entries.back();
  EXPECT_EQ(last.level, logging::Level::Info);
  EXPECT_EQ(last.Text(),
            "INFO Orvane sending summary cacheBytes=512 delivered=90 dropped=24 "
            "droppedCaptureOff=2 droppedEvictedByAge=3 droppedEvictedBySize=4 "
            "droppedFlushIncomplete=6 droppedRetriesExhausted=3 droppedServerVerdict=1 "
            "droppedSpoolCorrupt=0 droppedSpoolFull=0 droppedSpoolTooOld=0 "
            "droppedStaleEvents=12 droppedUnbuildable=5 recorded=120 recoveredFromSpool=0 "
            "requests2xx=40 requests429=2 requests4xx=1 requests5xx=7 requestsNoAnswer=8 "
            "retriesAfterNoAnswer=9 spooled=0 waiting=6");
}

TEST_F(SendingSummaryLogTest, WithoutAnSdkObjectEveryCountIsZero) {
  SendingSummaryLog summary(log_, clock_, [] { return std::shared_ptr<orvane::Orvane>(); });
  summary.LogFinal();
  const auto entry = log_.Find("Orvane sending summary");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->Field("recorded"), "0");
  EXPECT_EQ(entry->Field("dropped"), "0");
}

TEST_F(SendingSummaryLogTest, StopEndsTheTaskWithoutAnEntry) {
  SendingSummaryLog summary(log_, clock_, [this] { return sdk_; });
  summary.Start();
  AwaitWait(1);
  summary.Stop();
  clock_.Advance(minutes(60));
  EXPECT_EQ(Entries(), 0u);
}

// Stands for any field of an aggregate: converts to whatever the field holds.
struct AnyField {
  uint64_t value = 0;
  template <class T>
  constexpr operator T() const {  // NOLINT(google-explicit-constructor)
    return static_cast<T>(value);
  }
};

// How many fields the aggregate T has, whatever their names: the most initialisers it takes.
template <class T, class... Taken>
constexpr size_t FieldCount() {
  if constexpr (requires { T{Taken{}..., AnyField{}}; }) {
    return FieldCount<T, Taken..., AnyField>();
  } else {
    return sizeof...(Taken);
  }
}

// A summary whose every field, the SDK's later ones too, holds a bit of its own.
template <size_t... Bit>
orvane::SendingSummary EveryFieldItsOwnBit(std::index_sequence<Bit...>) {
  return orvane::SendingSummary{AnyField{uint64_t{1} << Bit}...};
}

// The list of drop reasons is the one place that names them for the log and the Event Log: it
// must hold every count the SDK adds up to its dropped records, also one the SDK adds later, and
// the log entry must carry each of them.
TEST_F(SendingSummaryLogTest, TheDropReasonsAreEveryCountTheSdkDrops) {
  constexpr size_t kFields = FieldCount<orvane::SendingSummary>();
  static_assert(kFields < 64, "one bit per field");
  const orvane::SendingSummary s = EveryFieldItsOwnBit(std::make_index_sequence<kFields>());
  uint64_t listed = 0;
  std::set<std::string_view> fields;
  for (const DropReason& reason : kDropReasons) {
    SCOPED_TRACE(reason.field);
    EXPECT_TRUE(fields.insert(reason.field).second) << "listed twice";
    EXPECT_EQ(std::popcount(s.*reason.count), 1) << "not a field of the summary";
    EXPECT_EQ(listed & s.*reason.count, 0u) << "listed twice";
    listed |= s.*reason.count;
  }
  EXPECT_EQ(listed, s.RecordsDropped()) << "the list misses a reason the SDK counts as dropped";

  struct Fixed final : vantrel::testing::SessionlessOrvane {
    orvane::SendingSummary summary;
    orvane::SendingSummary GetSendingSummary() const override { return summary; }
  };
  auto sdk = std::make_shared<Fixed>();
  sdk->summary = s;
  SendingSummaryLog summary(log_, clock_, [&] { return sdk; });
  summary.LogNow();
  const auto entry = log_.Find("Orvane sending summary");
  ASSERT_TRUE(entry.has_value());
  for (const DropReason& reason : kDropReasons)
    EXPECT_EQ(entry->Field(reason.field), std::to_string(s.*reason.count)) << reason.field;
  EXPECT_EQ(entry->Field("dropped"), std::to_string(s.RecordsDropped()));
}

}  // namespace
}  // namespace vantrel::agent
