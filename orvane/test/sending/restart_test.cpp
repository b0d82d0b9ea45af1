// The SDK with a spool over a scripted endpoint in virtual time: what the backend does not take
// reaches the disk within a write interval and nothing is written while it takes data; a stop
// during an outage keeps everything for the next run, which sends it once, marked where it may
// be on the server already.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "eventually.h"
#include "gunzip.h"
#include "logging/clock.h"
#include "logging/memory_logger.h"
#include "orvane.h"
#include "orvane_builder.h"
#include "scripted_transport.h"
#include "sending/delivery_options.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using transport::Request;
using transport::TransportResult;

class RestartTest : public ::testing::Test {
 protected:
  RestartTest() {
    dir_ = fs::temp_directory_path() /
           ("restart_test_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    clock_.SetAutoAdvance(true);
  }
  ~RestartTest() override {
    if (sdk_) sdk_->ShutdownWithin(seconds(0));
    fs::remove_all(dir_);
    // What the SDK did, to read a failure by.
    if (HasFailure()) {
      for (const auto& entry : log_->Entries()) {
        if (entry.level >= logging::Level::Info) std::cerr << entry.Text() << "\n";
      }
    }
  }

  // A run of the agent's SDK over the spool folder; the endpoint answers while `up`, else
  // refuses the connection.
  void Run() {
    transport_ = std::make_shared<ScriptedTransport>(
        clock_, [this](const Request&, size_t) -> TransportResult {
          if (!up_) return Refused();
          return Answer(200, "type=m&si=2");
        });
    core::OrvaneBuilder builder("http://collector.test/mbeacon", "app", 7);
    // Virtual time runs ahead while the test thread works: no spooled file grows too old here.
    SpoolLimits limits;
    limits.maxAge = std::chrono::hours(24 * 365);
    builder.WithLogger(log_)
        .WithClock(clock_)
        .WithTransportInstance(transport_)
        .WithSpool(dir_ / "spool", limits);
    sdk_ = builder.BuildCore();
  }
  // A finished session with `actions` actions: actions + 2 records.
  void Record(const std::string& name, int actions) {
    auto session = sdk_->CreateSession("10.0.0.1");
    for (int i = 0; i < actions; ++i)
      session->EnterAction(name + std::to_string(i))->LeaveAction();
    session->End();
  }
  size_t SpoolFiles() const {
    size_t files = 0;
    if (!fs::exists(dir_ / "spool")) return 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "spool")) {
      files += entry.path().extension() == ".chunk" ? 1 : 0;
    }
    return files;
  }
  // The records the endpoint was sent, over all posts of this run.
  std::string Posted() const {
    std::string all;
    for (const auto& seen : transport_->Seen()) {
      if (seen.IsBeacon()) all += Gunzip(seen.request.body);
    }
    return all;
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  }

  fs::path dir_;
  logging::FakeClock clock_;
  std::shared_ptr<logging::MemoryLogger> log_ = std::make_shared<logging::MemoryLogger>();
  std::atomic<bool> up_{true};
  std::shared_ptr<ScriptedTransport> transport_;
  std::shared_ptr<core::Orvane> sdk_;
};

TEST_F(RestartTest, NothingIsWrittenWhileTheBackendTakesWhatIsSent) {
  Run();
  Record("healthy", 3);
  ASSERT_TRUE(Eventually([&] { return sdk_->GetSendingSummary().RecordsDelivered == 5; }));
  clock_.Advance(std::chrono::minutes(5));
  sdk_->Shutdown();
  EXPECT_EQ(SpoolFiles(), 0u);
  EXPECT_EQ(sdk_->GetSendingSummary().Spooled, 0u);
  EXPECT_EQ(sdk_->SecuredRecordNumber(), sdk_->LastRecordNumber());
}

// An outage: what waits is on disk within the write interval, and leaves memory; once the backend
// answers again it goes out from the spool, once, and the files go.
TEST_F(RestartTest, AnOutageWritesWhatWaitsAndTheSpoolIsSentOnceTheBackendIsBack) {
  up_ = false;
  Run();
  Record("outage", 2);
  ASSERT_TRUE(Eventually([&] { return SpoolFiles() > 0; }));
  EXPECT_EQ(sdk_->SecuredRecordNumber(), sdk_->LastRecordNumber());
  EXPECT_EQ(sdk_->beaconCache()->getNumBytesInCache(), 0);
  up_ = true;
  // A spooled chunk's file goes once its delivery is counted.
  ASSERT_TRUE(Eventually(
      [&] { return sdk_->GetSendingSummary().RecordsDelivered == 4 && SpoolFiles() == 0; }));
  EXPECT_EQ(Count(Posted(), "na=outage0"), 1u);
  sdk_->Shutdown();
  const SendingSummary summary = sdk_->GetSendingSummary();
  EXPECT_EQ(summary.RecordsDropped(), 0u);
  EXPECT_EQ(summary.Waiting, 0u);
}

// A stop while the backend does not answer keeps everything for the next run instead of dropping
// it; the next run sends it once, its chunks spaced by the spool's pace (with nothing else to do,
// the sender waits for the next one, not for its idle wait). The posts that got no answer may have
// reached the server: the records they carried count as sent again.
TEST_F(RestartTest, AStopDuringAnOutageKeepsEverythingForTheNextRun) {
  up_ = false;
  Run();
  Record("kept", 3);
  Record("also", 1);
  ASSERT_TRUE(Eventually([&] { return transport_->Seen().size() >= 2; }));
  // The stop's waits in virtual time end with the sender, not at once.
  clock_.SetAutoAdvance(false);
  sdk_->ShutdownWithin(seconds(9));
  clock_.SetAutoAdvance(true);
  const SendingSummary first = sdk_->GetSendingSummary();
  EXPECT_EQ(first.RecordsRecorded, 8u);
  EXPECT_EQ(first.Spooled, 8u);
  EXPECT_EQ(first.RecordsDropped(), 0u);
  EXPECT_EQ(first.Waiting, 0u);
  EXPECT_GT(SpoolFiles(), 0u);

  up_ = true;
  const logging::Time restarted = clock_.Now();
  Run();
  // A spooled chunk's file goes once its delivery is counted.
  ASSERT_TRUE(Eventually(
      [&] { return sdk_->GetSendingSummary().RecordsDelivered == 8 && SpoolFiles() == 0; }));
  logging::Time lastPost = restarted;
  for (const auto& seen : transport_->Seen()) {
    if (seen.IsBeacon()) lastPost = seen.at;
  }
  EXPECT_LT(lastPost - restarted, core::DeliveryOptions{}.idleWait);
  const std::string posted = Posted();
  EXPECT_EQ(Count(posted, "na=kept0"), 1u);
  EXPECT_EQ(Count(posted, "na=also0"), 1u);
  sdk_->Shutdown();
  const SendingSummary second = sdk_->GetSendingSummary();
  EXPECT_EQ(second.RecoveredFromSpool, 8u);
  EXPECT_EQ(second.RecordsDelivered, 8u);
  EXPECT_EQ(second.RecordsRecorded, 0u);
  EXPECT_EQ(second.Waiting, 0u);
  EXPECT_EQ(second.Spooled, 0u);
}

}  // namespace
}  // namespace orvane::testing
