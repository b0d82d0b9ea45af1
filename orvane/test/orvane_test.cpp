// The SDK object over a scripted endpoint in virtual time: its bounded Shutdown, the client
// address it accepts, and the sending summary it keeps.

#include "orvane.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "eventually.h"
#include "logging/clock.h"
#include "logging/memory_logger.h"
#include "orvane_builder.h"
#include "scripted_transport.h"
#include "session/session_proxy.h"

namespace orvane::testing {
namespace {

using std::chrono::seconds;
using transport::Request;
using transport::TransportResult;

bool Contains(const std::vector<std::chrono::nanoseconds>& waits, std::chrono::nanoseconds d) {
  return std::find(waits.begin(), waits.end(), d) != waits.end();
}

class OrvaneTest : public ::testing::Test {
 protected:
  std::shared_ptr<core::Orvane> Build(ScriptedTransport::Script script) {
    transport = std::make_shared<ScriptedTransport>(clock, std::move(script));
    core::OrvaneBuilder builder("http://collector.test/mbeacon", "app", 7);
    builder.WithLogger(log).WithClock(clock).WithTransportInstance(transport);
    sdk = builder.BuildCore();
    return sdk;
  }
  // A finished session with one action; its three records wait for the sender's next round.
  void RecordFinishedSession() {
    auto session = sdk->CreateSession("10.0.0.1");
    session->EnterAction("launch")->LeaveAction();
    session->End();
  }
  // Lets the sender's capture-on pause run out once.
  void NextRound() {
    ASSERT_TRUE(Eventually([&] { return sdk->beaconSender()->context()->isInitCompleted(); }));
    // The sender's round pause, which gathers the sessions just recorded; the watchdog, with
    // nothing listed, waits on no clock.
    ASSERT_TRUE(Eventually([&] {
      const auto waits = clock.Requested();
      return !waits.empty() && waits.back() == seconds(1) && clock.Waiters() >= 1;
    }));
    clock.Advance(seconds(1));
  }

  // An SDK whose endpoint answers status requests and never a post, with a finished session's
  // post waiting for that answer.
  void PostToASilentEndpoint() {
    Build([](const Request& r, size_t) -> TransportResult {
      if (r.method == "POST") return Silent();
      return Answer(200, "type=m&si=120");
    });
    RecordFinishedSession();
    NextRound();
    ASSERT_TRUE(transport->AwaitSilent());
  }

  logging::FakeClock clock;
  std::shared_ptr<logging::MemoryLogger> log = std::make_shared<logging::MemoryLogger>();
  std::shared_ptr<ScriptedTransport> transport;
  std::shared_ptr<core::Orvane> sdk;
};

// An endpoint that takes the connection and never answers holds a post for the transport's whole
// time bound. Shutdown waits for the flush until its budget (SHUTDOWN_BUDGET, or the one given)
// has passed, then cuts the post off; what was not delivered is counted, and nothing waits.
TEST_F(OrvaneTest, ShutdownIsBoundedAgainstAnEndpointThatNeverAnswers) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds budget;
    std::function<void(core::Orvane&)> stop;
  };
  const Case cases[] = {
      {"Shutdown", SHUTDOWN_BUDGET, [](core::Orvane& o) { o.Shutdown(); }},
      {"ShutdownWithin", seconds(3), [](core::Orvane& o) { o.ShutdownWithin(seconds(3)); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log->Clear();
    ASSERT_NO_FATAL_FAILURE(PostToASilentEndpoint());

    auto stopping = std::async(std::launch::async, [&] { c.stop(*sdk); });
    ASSERT_TRUE(Eventually([&] { return Contains(clock.Requested(), c.budget); }));
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.Advance(c.budget);
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(5)), std::future_status::ready);

    EXPECT_TRUE(log->Contains("Orvane flush did not finish in time, cancelling it"));
    EXPECT_EQ(transport->Seen().size(), 2u);  // the status request and the post that hung
    const SendingSummary summary = sdk->GetSendingSummary();
    EXPECT_EQ(summary.RecordsRecorded, 3u);
    EXPECT_EQ(summary.DroppedFlushIncomplete, 3u);
    EXPECT_EQ(summary.RequestsNoAnswer, 1u);
    EXPECT_EQ(summary.Waiting, 0u);
    EXPECT_EQ(summary.CacheBytes, 0);
  }
}

// A second call with no time, while the flush of a first call waits on a silent endpoint, cuts
// that flush short at once (no time passes) and returns only once every record is counted.
TEST_F(OrvaneTest, ASecondShutdownWithNoTimeCutsTheFlushShortAndWaitsForItsAccount) {
  ASSERT_NO_FATAL_FAILURE(PostToASilentEndpoint());

  auto first = std::async(std::launch::async, [&] { sdk->ShutdownWithin(seconds(10)); });
  ASSERT_TRUE(Eventually([&] { return Contains(clock.Requested(), seconds(10)); }));
  const logging::Time before = clock.Now();
  sdk->ShutdownWithin(seconds(0));
  const SendingSummary summary = sdk->GetSendingSummary();
  EXPECT_EQ(summary.RecordsRecorded, 3u);
  EXPECT_EQ(summary.DroppedFlushIncomplete, 3u);
  EXPECT_EQ(summary.Waiting, 0u);
  EXPECT_EQ(summary.CacheBytes, 0);
  ASSERT_EQ(first.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(clock.Now(), before);
}

// A stop before the backend was ever reached (it answers 503 since the start, or never answers
// at all) still accounts for every record: each is counted as never sent, the cache is emptied
// and nothing waits.
TEST_F(OrvaneTest, ShutdownDuringInitAccountsForEveryRecord) {
  struct Case {
    const char* name;
    std::function<TransportResult()> answer;
  };
  const Case cases[] = {{"503", [] { return Answer(503); }},
                        {"no answer", [] { return Silent(); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build([&c](const Request&, size_t) -> TransportResult { return c.answer(); });
    auto open = sdk->CreateSession("10.0.0.1");
    open->EnterAction("launch")->LeaveAction();
    RecordFinishedSession();
    ASSERT_TRUE(transport->AwaitRequests(1));

    sdk->ShutdownWithin(seconds(3));
    EXPECT_FALSE(sdk->beaconSender()->context()->isInitOk());
    const SendingSummary summary = sdk->GetSendingSummary();
    EXPECT_EQ(summary.RecordsRecorded, 6u);  // per session: its start, the action, its end
    EXPECT_EQ(summary.DroppedFlushIncomplete, 6u);
    EXPECT_EQ(summary.RecordsDelivered + summary.RecordsDropped(), summary.RecordsRecorded);
    EXPECT_EQ(summary.Waiting, 0u);
    EXPECT_EQ(summary.CacheBytes, 0);
  }
}

// With an endpoint that answers, Shutdown is a flush: the open session's end arrives, nothing is
// dropped, and it does not wait for the deadline.
TEST_F(OrvaneTest, ShutdownFlushesEverythingWhenTheEndpointAnswers) {
  Build([](const Request&, size_t) -> TransportResult { return Answer(200, "type=m&si=120"); });
  auto open = sdk->CreateSession("10.0.0.1");
  open->EnterAction("launch")->LeaveAction();
  RecordFinishedSession();
  NextRound();
  ASSERT_TRUE(transport->AwaitRequests(2));

  sdk->Shutdown();
  EXPECT_FALSE(log->Contains("Orvane flush did not finish in time, cancelling it"));
  const SendingSummary summary = sdk->GetSendingSummary();
  EXPECT_EQ(summary.RecordsRecorded, 6u);  // per session: its start, the action, its end
  EXPECT_EQ(summary.RecordsDelivered, summary.RecordsRecorded);
  EXPECT_EQ(summary.RecordsDropped(), 0u);
  EXPECT_EQ(summary.Requests2xx, transport->Seen().size());
}

// The client address goes out as a request header. Text from WMI or the registry that is not an
// address is replaced by the fallback where it enters, with a warning.
TEST_F(OrvaneTest, ClientAddressThatIsNoIPAddressIsReplacedByTheFallback) {
  Build([](const Request&, size_t) -> TransportResult { return Answer(200, "type=m&si=120"); });
  struct Case {
    std::string given;
    std::string used;
  };
  const Case cases[] = {
      {"10.1.2.3", "10.1.2.3"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"", ""},
      {"10.1.2.3\r\nX-Injected: 1", "127.0.0.1"},
      {"laptop-7", "127.0.0.1"},
      {"10.1.2.3 ", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    log->Clear();
    auto proxy = std::dynamic_pointer_cast<core::SessionProxy>(
        sdk->CreateSessionAtWithDeviceID(c.given, clock.Now(), 1));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->getCurrentSession()->beacon()->clientIPAddress(), c.used);
    const bool replaced = c.given != c.used;
    auto warning = log->Find("Client IP address is not an IP address, using the fallback");
    EXPECT_EQ(warning.has_value(), replaced);
    if (warning) {
      EXPECT_EQ(warning->level, logging::Level::Warning);
      EXPECT_EQ(warning->Field("using"), "127.0.0.1");
      EXPECT_EQ(warning->Field("clientIPAddress"), c.given);
    }
  }
}

}  // namespace
}  // namespace orvane::testing
