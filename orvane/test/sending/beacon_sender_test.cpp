// The sending state machine in virtual time: init rounds, capture-off pauses, send timing, the
// handling of requests that got no answer, a 5xx or a 429, sessions that do not hold each other
// back, and the flush at shutdown.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "eventually.h"
#include "scripted_transport.h"
#include "sdk_test_support.h"
#include "sending/beacon_sender.h"
#include "sending/beacon_sending_context.h"
#include "sending/spool.h"

namespace orvane::testing {
namespace {

using std::chrono::seconds;
using transport::Request;
using transport::TransportResult;

// Draws that differ from one to the next: 1/8 to 7/8 of the range in turn, never 0.
class SteppingDraws final : public providers::RandomNumberGenerator {
 public:
  int64_t NextInt63() override { return int64_t{1234} << 32; }
  int32_t NextIntn(int32_t n) override {
    return static_cast<int32_t>(int64_t{n} * (next_++ % 7 + 1) / 8);
  }

 private:
  int64_t next_ = 0;
};

class BeaconSenderTest : public ::testing::Test, public CoreFixture {
 protected:
  BeaconSenderTest() {
    httpClientConfiguration->BaseURL = "http://collector.test/mbeacon";
    httpClientConfiguration->ApplicationID = "app";
    clock.SetAutoAdvance(true);
  }
  ~BeaconSenderTest() override {
    Stop();
    if (!spoolFolder.empty()) std::filesystem::remove_all(spoolFolder);
  }

  void Start(ScriptedTransport::Script script, size_t limit = SIZE_MAX) {
    transport = std::make_shared<ScriptedTransport>(clock, std::move(script), limit);
    context = std::make_shared<core::BeaconSendingContext>(log, httpClientConfiguration, clock,
                                                           transport, counters, sendDraws);
    for (const auto& s : sessions)
      context->AddSession(s);
    sender = std::make_shared<core::BeaconSender>(log, context, options, senderCache, spool);
    sender->Initialize();
  }
  void Stop() {
    if (!sender) return;
    transport->Release();
    sender->Shutdown();
    sender->Join();
  }
  // For tests that run several cases: a stopped sender, and fresh sessions, log and counts.
  void NewCase() {
    Stop();
    sender.reset();
    sessions.clear();
    log = std::make_shared<logging::MemoryLogger>();
    counters = std::make_shared<SendingCounters>();
  }

  // Gaps between the requests of `seen`.
  static std::vector<std::chrono::nanoseconds> Gaps(const std::vector<SeenRequest>& seen) {
    std::vector<std::chrono::nanoseconds> gaps;
    for (size_t i = 1; i < seen.size(); ++i)
      gaps.push_back(seen[i].at - seen[i - 1].at);
    return gaps;
  }

  // Real time, until the sender is in its wait number `n` (counted from 1).
  bool InWait(size_t n) {
    return Eventually([&] { return clock.Requested().size() >= n && clock.Waiters() == 1; });
  }
  // With the clock moved by hand: lets the sender's waits run out until it posts a beacon that
  // holds `text`, and returns when it did, with the sender in its next wait.
  logging::Time RunUntilPosted(const std::string& text) {
    const auto posted = [&] { return !PostsWith(transport->Seen(), text).empty(); };
    size_t waits = 0;  // before the post
    while (!posted()) {
      waits = clock.Requested().size();
      EXPECT_TRUE(InWait(std::max<size_t>(waits, 1))) << "waits: " << waits;
      if (posted()) break;
      clock.Advance(clock.Requested().back());
      EXPECT_TRUE(Eventually([&] { return clock.Requested().size() > waits || posted(); }));
    }
    EXPECT_TRUE(InWait(waits + 1));
    return PostsWith(transport->Seen(), text).front().at;
  }

  // A session the server has not configured yet: it first sends a new-session request.
  std::shared_ptr<core::Session> UnconfiguredSession(int32_t number = 1) {
    auto configuration = std::make_shared<BeaconConfiguration>(
        orvaneConfiguration, nullptr, httpClientConfiguration, privacyConfiguration);
    auto beacon = std::make_shared<core::Beacon>(
        log, cache, std::make_shared<providers::SessionIDProvider>(number), 0, configuration,
        clock.Now(), 42, "10.0.0.1", clock, random);
    auto session = core::Session::NewSession(log, nullptr, beacon, clock.Now());
    sessions.push_back(session);
    return session;
  }

  std::shared_ptr<core::Session> SessionWithAction(const std::string& name, bool finished) {
    auto s = NewSession();
    s->EnterAction(name)->LeaveAction();
    if (finished) s->End();
    sessions.push_back(s);
    return s;
  }

  // The posts among `seen` whose body holds `text`.
  static std::vector<SeenRequest> PostsWith(const std::vector<SeenRequest>& seen,
                                            const std::string& text) {
    std::vector<SeenRequest> posts;
    for (const auto& r : seen) {
      if (r.IsBeacon() && Gunzip(r.request.body).find(text) != std::string::npos)
        posts.push_back(r);
    }
    return posts;
  }

  // A spool over a folder of the test's own, for the next Start.
  void UseSpool() {
    spoolFolder = std::filesystem::temp_directory_path() /
                  ("beacon_sender_test_" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(spoolFolder);
    options.spool.directory = spoolFolder / "spool";
    spool = std::make_shared<core::Spool>(log, options.spool, clock, counters);
  }

  // Jitter draws of 0: every pause is the whole of its back-off.
  std::shared_ptr<FixedRandom> draws = std::make_shared<FixedRandom>();
  // The sender's draws: `draws` unless a test sets others.
  std::shared_ptr<providers::RandomNumberGenerator> sendDraws = draws;
  core::DeliveryOptions options;
  std::shared_ptr<core::Spool> spool;  // none unless UseSpool
  // The cache the sender watches for records; none: open sessions are due by time alone.
  std::shared_ptr<BeaconCache> senderCache;
  std::filesystem::path spoolFolder;
  std::vector<std::shared_ptr<core::Session>> sessions;
  std::shared_ptr<ScriptedTransport> transport;
  std::shared_ptr<core::BeaconSendingContext> context;
  std::shared_ptr<core::BeaconSender> sender;
};

// A server that refuses the status request (a verdict, not an outage) is asked in rounds of six,
// the rounds ever further apart.
TEST_F(BeaconSenderTest, RefusingServerKeepsInitInGrowingRoundsAndWaitTimesOut) {
  Start([](const Request&, size_t) -> TransportResult { return Answer(403); }, 18);
  ASSERT_TRUE(transport->AwaitHolding());

  const std::vector<std::chrono::nanoseconds> expected = {
      seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), std::chrono::minutes(1),
      seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), std::chrono::minutes(5),
      seconds(1), seconds(2), seconds(4), seconds(8), seconds(16)};
  EXPECT_EQ(Gaps(transport->Seen()), expected);
  EXPECT_EQ(context->GetCurrentStateName(), "StateInit");
  EXPECT_TRUE(log->Contains("Could not initialize orvane, sleeping"));

  EXPECT_FALSE(context->WaitForInitTimeout(seconds(10)));
  auto entry = log->Find("timed out waiting for init");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->level, logging::Level::Error);
  EXPECT_EQ(entry->Field("timeout"), "10s");

  Stop();
  EXPECT_FALSE(context->isInitOk());
  EXPECT_TRUE(context->isInitCompleted());
}

// An endpoint that is down or answers 5xx is asked again after 1 s, 2 s, 4 s, ... and then every
// 2 min, not after pauses of up to 2 h: the first data follows soon after it is back.
TEST_F(BeaconSenderTest, InitBacksOffUpToTwoMinutesWhileTheEndpointFails) {
  struct Case {
    const char* name;
    std::function<TransportResult()> failure;
  };
  const Case cases[] = {{"503", [] { return Answer(503); }},
                        {"500", [] { return Answer(500); }},
                        {"no answer", [] { return Refused(); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewCase();
    Start([&c](const Request&, size_t i) -> TransportResult {
      return i < 11 ? c.failure() : Answer(200, "type=m&si=120");
    });
    ASSERT_TRUE(context->WaitForInit());
    const std::vector<std::chrono::nanoseconds> expected = {
        seconds(1),  seconds(2),   seconds(4),   seconds(8),   seconds(16), seconds(32),
        seconds(64), seconds(120), seconds(120), seconds(120), seconds(120)};
    auto seen = transport->Seen();
    seen.resize(12);
    EXPECT_EQ(Gaps(seen), expected);
    EXPECT_TRUE(context->isInitOk());
    EXPECT_TRUE(context->isCaptureOn());
    EXPECT_EQ(log->FindAll("Could not initialize orvane, sleeping").size(), 11u);
  }
}

// A 429 is a pause the server asks for, not a verdict on the data: the chunk goes back to the
// cache, capture stays on, a record made during the pause is kept, and the next post comes after
// "retry-after". Then every record arrives.
TEST_F(BeaconSenderTest, TooManyRequestsPausesAndKeepsEveryRecord) {
  auto open = SessionWithAction("open", false);
  SessionWithAction("finished", true);
  Start([&](const Request& r, size_t i) -> TransportResult {
    if (i == 0) return Answer(200, "type=m&si=1");
    if (r.method == "POST" && i == 1) {
      open->EnterAction("paused")->LeaveAction();
      return Answer(429, "", {{"retry-after", "30"}});
    }
    return Answer(200, "type=m&si=1");
  });
  ASSERT_TRUE(Eventually([&] { return !PostsWith(transport->Seen(), "na=paused").empty(); }));
  Stop();

  const auto seen = transport->Seen();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_TRUE(seen[1].IsBeacon());
  EXPECT_TRUE(seen[2].IsBeacon());
  EXPECT_EQ(seen[2].at - seen[1].at, seconds(30));
  EXPECT_EQ(PostsWith(seen, "na=finished").size(), 2u);
  for (const auto& change : log->FindAll("changing state"))
    EXPECT_NE(change.Field("nextState"), "StateCaptureOff");
  EXPECT_TRUE(context->isCaptureOn());
  const SendingSummary summary = counters->Snapshot(0);
  EXPECT_EQ(summary.Requests429, 1u);
  EXPECT_EQ(summary.RecordsDropped(), 0u);
  EXPECT_EQ(summary.RecordsDelivered, summary.RecordsRecorded);
}

// A chunk that the backend answers with 500 for ever, while it takes the other sessions' data,
// holds back neither of them: the next round begins with the session after it. It is given up
// once it has had its tries over at least ten minutes, with an error entry and a count of its
// own; the others' records all arrive.
TEST_F(BeaconSenderTest, APoisonedSessionDoesNotHoldBackTheOthers) {
  auto poisoned = SessionWithAction("poison", true);
  auto first = SessionWithAction("healthyB", false);
  auto second = SessionWithAction("healthyC", false);
  Start([&](const Request& r, size_t i) -> TransportResult {
    if (i == 0) return Answer(200, "type=m&si=1");
    if (r.method == "POST" && Gunzip(r.body).find("na=poison") != std::string::npos) {
      // The other sessions go on recording, as live ones do.
      first->EnterAction("tick")->LeaveAction();
      second->EnterAction("tick")->LeaveAction();
      return Answer(500);
    }
    return Answer(200, "type=m&si=1");
  });
  const char* dropped = "Dropped a beacon chunk that kept getting server errors";
  ASSERT_TRUE(Eventually([&] { return log->Contains(dropped); }));
  Stop();

  const auto seen = transport->Seen();
  const auto poisonPosts = PostsWith(seen, "na=poison");
  ASSERT_GE(poisonPosts.size(), static_cast<size_t>(core::DeliveryOptions{}.chunkRetryBudget) + 1);
  EXPECT_GE(poisonPosts.back().at - poisonPosts.front().at, core::DeliveryOptions{}.chunkRetrySpan);
  for (const char* healthy : {"na=healthyB", "na=healthyC"}) {
    SCOPED_TRACE(healthy);
    const auto posts = PostsWith(seen, healthy);
    ASSERT_FALSE(posts.empty());
    EXPECT_LE(posts.front().at - poisonPosts.front().at, seconds(1));
  }
  const auto entry = log->Find(dropped);
  EXPECT_EQ(entry->level, logging::Level::Error);
  EXPECT_EQ(entry->Field("session"), poisoned->String());
  EXPECT_EQ(entry->Field("records"), "3");  // session start, action, session end

  const SendingSummary summary = counters->Snapshot(0);
  EXPECT_EQ(summary.DroppedRetriesExhausted, 3u);
  EXPECT_EQ(summary.RecordsDropped(), 3u);
  EXPECT_EQ(summary.RecordsDelivered + 3, summary.RecordsRecorded);
  EXPECT_EQ(summary.Waiting, 0u);
}

// The retry series belongs to a chunk, not to its session: once a chunk is taken, the session's
// next chunk starts a series of its own, even when it meets its first 500 in the same round.
TEST_F(BeaconSenderTest, AChunkTakenAfterServerErrorsLeavesTheNextChunkAFullBudget) {
  // Beacons of 2 KiB: the session's actions fill two chunks, "early" ones and "late" ones.
  serverConfiguration->BeaconSizeInBytes = 2048;
  const std::string settings = "type=m&si=1";
  auto healthy = SessionWithAction("healthy", false);
  auto twoChunks = NewSession();
  for (const char* part : {"early", "late"}) {
    for (int i = 0; i < 12; ++i)
      twoChunks->EnterAction(std::string(part) + std::string(60, 'x'))->LeaveAction();
  }
  twoChunks->End();
  sessions.push_back(twoChunks);
  // The first chunk gets 500 for 9 minutes, then is taken; the next one, which holds the first
  // "late" actions, gets 500 for ever.
  std::optional<logging::Time> firstError;
  Start([&](const Request& r, size_t i) -> TransportResult {
    if (i == 0 || r.method != "POST") return Answer(200, settings);
    const std::string body = Gunzip(r.body);
    if (body.find("na=early") == std::string::npos && body.find("na=late") == std::string::npos)
      return Answer(200, settings);
    // The other session's posts are answered meanwhile.
    healthy->EnterAction("tick")->LeaveAction();
    if (body.find("na=late") != std::string::npos) return Answer(500);
    if (!firstError) firstError = clock.Now();
    return clock.Now() - *firstError < std::chrono::minutes(9) ? Answer(500)
                                                               : Answer(200, settings);
  });
  const char* dropped = "Dropped a beacon chunk that kept getting server errors";
  ASSERT_TRUE(Eventually([&] { return log->Contains(dropped); }));
  Stop();

  const auto late = PostsWith(transport->Seen(), "na=late");
  ASSERT_GE(late.size(), static_cast<size_t>(core::DeliveryOptions{}.chunkRetryBudget) + 1);
  EXPECT_GE(late.back().at - late.front().at, core::DeliveryOptions{}.chunkRetrySpan);
  const SendingSummary summary = counters->Snapshot(0);
  // The first chunk went through: not all of the session's 26 records (its start, 24 actions and
  // its end) were given up, in however many chunks their sizes made.
  EXPECT_GT(summary.DroppedRetriesExhausted, 0u);
  EXPECT_LT(summary.DroppedRetriesExhausted + summary.DroppedFlushIncomplete, 26u);
}

// New-session requests that the backend answers with 500 for ever do not hold back the sessions
// configured already: their data arrives, and the unconfigured session keeps its budget.
TEST_F(BeaconSenderTest, NewSessionRequestsThatKeepGettingServerErrorsHoldBackNoConfiguredSession) {
  SessionWithAction("configured", true);
  auto unconfigured = UnconfiguredSession();
  Start([&](const Request& r, size_t i) -> TransportResult {
    if (i > 0 && r.url.find("ns=1") != std::string::npos) return Answer(500);
    return Answer(200, "type=m&si=1");
  });
  ASSERT_TRUE(Eventually([&] { return !PostsWith(transport->Seen(), "na=configured").empty(); }));
  Stop();
  EXPECT_FALSE(unconfigured->State().IsConfigured());
  EXPECT_EQ(unconfigured->getRemainingRequests(), core::MAX_NEW_SESSION_REQUESTS);
}

// While no request gets an answer below 500, nothing is given up for its retries, however long
// it lasts; every session is tried meanwhile, and everything arrives once the backend is back.
TEST_F(BeaconSenderTest, AnOutageDropsNothingAndEverySessionIsTriedMeanwhile) {
  struct Case {
    const char* name;
    std::function<TransportResult(size_t)> failure;
  };
  const Case cases[] = {{"503", [](size_t) { return Answer(503); }},
                        {"no answer", [](size_t) { return Refused(); }},
                        {"500 and no answer", [](size_t i) -> TransportResult {
                           if (i % 2 == 0) return Answer(500);
                           return Refused();
                         }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewCase();
    for (const char* name : {"one", "two", "three"})
      SessionWithAction(name, true);
    const logging::Time back = clock.Now() + std::chrono::hours(2);
    Start([&](const Request& r, size_t i) -> TransportResult {
      if (i == 0) return Answer(200, "type=m&si=120");
      if (r.method == "POST" && clock.Now() < back) return c.failure(i);
      return Answer(200, "type=m&si=120");
    });
    ASSERT_TRUE(Eventually([&] { return context->getSessionCount() == 0; }));
    Stop();

    const auto seen = transport->Seen();
    // Each session met the outage within its first rounds.
    for (const char* name : {"na=one", "na=two", "na=three"}) {
      const auto posts = PostsWith(seen, name);
      ASSERT_GE(posts.size(), 2u) << name;
      EXPECT_LT(posts.front().at - seen[0].at, seconds(10)) << name;
    }
    EXPECT_GE(seen.size(), 60u);
    EXPECT_FALSE(log->Contains("Dropped a beacon chunk that kept getting server errors"));
    const SendingSummary summary = counters->Snapshot(0);
    EXPECT_EQ(summary.RecordsDropped(), 0u);
    EXPECT_EQ(summary.RecordsDelivered, summary.RecordsRecorded);
  }
}

// The status line decides, whatever the body: answers whose bodies were too long to read (the
// transport stops reading past its limit) are a delivery when below 400, without their settings,
// and a verdict when a 4xx.
TEST_F(BeaconSenderTest, AnAnswersStatusCountsWhateverItsBody) {
  struct Case {
    int code;
    uint64_t delivered;
    uint64_t verdict;
    bool captureOn;
  };
  const Case cases[] = {{200, 3, 0, true}, {403, 0, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    NewCase();
    SessionWithAction("big answer", true);
    // A 403 switches capture off: its first status check is held.
    Start(
        [&c](const Request& r, size_t) -> TransportResult {
          if (r.method != "POST") return Answer(200, "type=m&si=120&id=5");
          transport::Response answer = Answer(c.code);
          answer.bodyTooLarge = true;
          return answer;
        },
        2);
    ASSERT_TRUE(Eventually([&] { return context->getSessionCount() == 0; }));
    if (!c.captureOn) {
      ASSERT_TRUE(transport->AwaitHolding());
    }
    Stop();

    EXPECT_EQ(transport->Seen().size(), 2u);
    const SendingSummary summary = counters->Snapshot(0);
    EXPECT_EQ(summary.RecordsDelivered, c.delivered);
    EXPECT_EQ(summary.DroppedServerVerdict, c.verdict);
    EXPECT_EQ(summary.RecordsRecorded, 3u);
    EXPECT_EQ(context->isCaptureOn(), c.captureOn);
    // The settings in force are still the status answer's.
    EXPECT_EQ(context->GetLastServerConfiguration()->ServerID, 5);
    EXPECT_EQ(log->Contains("Answer body too long, its settings are ignored"), c.code == 200);
  }
}

// The settings of an accepted answer apply in the round that brought them, also when a later
// request of the round gets a retry answer and ends it.
TEST_F(BeaconSenderTest, SettingsOfAnAcceptedAnswerApplyWhenTheRoundEndsOnARetry) {
  struct Case {
    const char* body;
    std::function<bool(const core::BeaconSendingContext&)> applied;
  };
  const Case cases[] = {
      {"type=m&si=300",
       [](const core::BeaconSendingContext& c) { return c.GetSendInterval() == seconds(300); }},
      {"type=m&cp=0", [](const core::BeaconSendingContext& c) { return !c.isCaptureOn(); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    NewCase();
    SessionWithAction("accepted", true);
    SessionWithAction("retried", true);
    // The request after the round's two posts is held: the machine stands still there.
    Start(
        [&c](const Request&, size_t i) -> TransportResult {
          if (i == 1) return Answer(200, c.body);
          if (i == 2) return Answer(503);
          return Answer(200, "type=m&si=120");
        },
        3);
    ASSERT_TRUE(transport->AwaitHolding());
    EXPECT_TRUE(c.applied(*context));
  }
}

// Within a round the open sessions' answer decides the settings, whichever order the round took:
// a finished session's 403 that comes before it or after it (the round rotated past the finished
// session when its first post met a 503) drops that session's data only, and capture stays on.
TEST_F(BeaconSenderTest, TheOpenSessionsAnswerDecidesTheRoundsSettings) {
  struct Case {
    const char* name;
    bool firstFinishedPostFails;  // the next round then begins with the open session
  };
  for (const Case& c : {Case{"finished first", false}, Case{"open first", true}}) {
    SCOPED_TRACE(c.name);
    NewCase();
    SessionWithAction("done", true);
    SessionWithAction("live", false);
    std::atomic<int> finishedPosts{0};
    Start([&c, &finishedPosts](const Request& r, size_t) -> TransportResult {
      if (r.method != "POST") return Answer(200, "type=m&si=1");
      if (Gunzip(r.body).find("na=done") == std::string::npos) return Answer(200, "type=m&si=1");
      if (finishedPosts++ == 0 && c.firstFinishedPostFails) return Answer(503);
      return Answer(403);
    });
    ASSERT_TRUE(Eventually([&] {
      const SendingSummary s = counters->Snapshot(0);
      return s.DroppedServerVerdict == 3 && s.RecordsDelivered >= 2;
    }));
    EXPECT_TRUE(context->isCaptureOn());
    for (const auto& change : log->FindAll("changing state"))
      EXPECT_NE(change.Field("nextState"), "StateCaptureOff");
    Stop();
    EXPECT_EQ(counters->Snapshot(0).DroppedCaptureOff, 0u);
  }
}

// A new session's request answered 200 with a body too long to read configures the session with
// the settings in force, here the defaults (capture on): the status answer's body was too long to
// read as well, so the server has sent no settings yet.
TEST_F(BeaconSenderTest, ANewSessionAnswerWhoseBodyIsNotReadConfiguresWithTheSettingsInForce) {
  // A session the server has not configured yet.
  auto configuration = std::make_shared<BeaconConfiguration>(
      orvaneConfiguration, nullptr, httpClientConfiguration, privacyConfiguration);
  auto beacon =
      std::make_shared<core::Beacon>(log, cache,
                                     std::make_shared<providers::SessionIDProvider>(
                                         providers::SessionIDProvider::FromRandom(random)),
                                     0, configuration, clock.Now(), 1, "10.0.0.1", clock, random);
  auto session = core::Session::NewSession(log, nullptr, beacon, clock.Now());
  session->EnterAction("fresh")->LeaveAction();
  session->End();
  sessions.push_back(session);
  Start([](const Request& r, size_t) -> TransportResult {
    if (r.method == "POST") return Answer(200);
    transport::Response answer = Answer(200);
    answer.bodyTooLarge = true;
    return answer;
  });
  ASSERT_TRUE(Eventually([&] { return counters->Snapshot(0).RecordsDelivered == 3; }));
  EXPECT_TRUE(session->State().IsConfigured());
  EXPECT_TRUE(session->isDataSendingAllowed() || session->State().IsFinished());
  EXPECT_EQ(counters->Snapshot(0).DroppedCaptureOff, 0u);
}

// Every back-off pause is drawn between half and the whole of its value: here the draws are at
// the top of their range, so each pause is half of it. The status retries within a round and
// the pauses between refused rounds alike.
TEST_F(BeaconSenderTest, BackOffPausesAreDrawnWithJitter) {
  draws->intn = std::numeric_limits<int32_t>::max();
  Start([](const Request&, size_t) -> TransportResult { return Answer(403); }, 8);
  ASSERT_TRUE(transport->AwaitHolding());
  const std::vector<std::chrono::nanoseconds> whole = {
      seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), std::chrono::minutes(1),
      seconds(1)};
  const auto gaps = Gaps(transport->Seen());
  ASSERT_EQ(gaps.size(), whole.size());
  for (size_t i = 0; i < gaps.size(); ++i) {
    EXPECT_GE(gaps[i], whole[i] / 2) << i;
    EXPECT_LE(gaps[i], whole[i] / 2 + whole[i] / 1000) << i;
  }
}

// While the backend is down, what waits goes to the spool, and the oldest spooled chunk is each
// round's try: the tries follow the back-off (here three quarters of each pause: the draws are
// halfway), not the pace at which the spool drains once the backend takes data again, and the
// rounds between them send nothing.
TEST_F(BeaconSenderTest, SpooledChunksAreTriedAfterTheBackOffWhileTheBackendIsDown) {
  draws->intn = 1 << 19;
  UseSpool();
  SessionWithAction("spooled", true);
  Start(
      [](const Request& r, size_t) -> TransportResult {
        if (r.method == "POST") return Refused();
        return Answer(200, "type=m&si=120");
      },
      10);
  ASSERT_TRUE(transport->AwaitHolding());
  const auto seen = transport->Seen();
  std::vector<SeenRequest> posts;
  std::copy_if(seen.begin(), seen.end(), std::back_inserter(posts),
               [](const SeenRequest& r) { return r.IsBeacon(); });
  // After the status request: 1 s (the round's pause), 1.5 s, 3 s, ... up to 90 s (at the cap).
  ASSERT_EQ(posts.size(), 9u);
  std::vector<std::chrono::nanoseconds> expected;
  for (int failures = 1; failures < 9; ++failures)
    expected.push_back(std::max(options.roundPause, options.retry.BackoffAfter(failures) * 3 / 4));
  EXPECT_EQ(Gaps(posts), expected);
  Stop();
  EXPECT_EQ(counters->Snapshot(0).RecordsDropped(), 0u);
}

// A 5xx with "retry-after" waits as long as it asks, within the bounds of a 429's wait, instead
// of the back-off.
TEST_F(BeaconSenderTest, AServerErrorWithRetryAfterWaitsThatLong) {
  SessionWithAction("waits", true);
  Start([](const Request& r, size_t i) -> TransportResult {
    if (i == 0) return Answer(503, "", {{"Retry-After", "45"}});
    if (i == 1) return Answer(502, "", {{"retry-after", "999999"}});
    if (i == 2) return Answer(200, "type=m&si=120");
    if (r.method == "POST" && i == 3) return Answer(503, "", {{"retry-after", "20"}});
    return Answer(200, "type=m&si=120");
  });
  ASSERT_TRUE(transport->AwaitRequests(5));
  const std::vector<std::chrono::nanoseconds> expected = {
      seconds(45), core::DeliveryOptions{}.retryAfter.max, seconds(1), seconds(20)};
  EXPECT_EQ(Gaps(transport->Seen()), expected);
}

// Capture-on rounds run once a second: a finished session goes out in the first round, open
// sessions only when the server's send interval has passed since they last went out. A record
// made while the open session is being sent waits for the next interval.
TEST_F(BeaconSenderTest, FinishedSessionsGoAtOnceAndOpenOnesOncePerSendInterval) {
  auto open = SessionWithAction("open", false);
  SessionWithAction("finished", true);
  Start([open](const Request&, size_t i) -> TransportResult {
    if (i == 2) open->EnterAction("later")->LeaveAction();
    return Answer(200, "type=m&si=30");
  });
  // The open session has nothing more to send after the fourth request, so the sender runs on
  // without requests until it is stopped.
  ASSERT_TRUE(transport->AwaitRequests(4));
  const auto seen = transport->Seen();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_TRUE(seen[0].IsStatus());

  struct Expected {
    std::chrono::nanoseconds at;
    const char* has;
    const char* hasNot;
  };
  const Expected expected[] = {{seconds(1), "na=finished", "na=open"},
                               {seconds(30), "na=open", "na=later"},
                               {seconds(60), "na=later", "na=open"}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].has);
    const SeenRequest& r = seen[i + 1];
    EXPECT_TRUE(r.IsBeacon());
    EXPECT_EQ(r.at - seen[0].at, expected[i].at);
    const std::string body = Gunzip(r.request.body);
    EXPECT_THAT(body, ::testing::HasSubstr(expected[i].has));
    EXPECT_THAT(body, ::testing::Not(::testing::HasSubstr(expected[i].hasNot)));
  }
}

// With nothing due, the sender does not wake every second to find that out: it waits for work,
// at most until the open sessions' next send. A session that finishes meanwhile ends that wait
// and goes out after the round pause, which gathers what else comes with it; one listed just
// after a round gets its new-session request after the round pause too.
TEST_F(BeaconSenderTest, AnIdleSenderWaitsForWorkAndASessionThatFinishesOrStartsWakesIt) {
  clock.SetAutoAdvance(false);
  auto open = SessionWithAction("open", false);
  Start([](const Request&, size_t) -> TransportResult { return Answer(200, "type=m&si=120"); });
  const logging::Time firstPost = RunUntilPosted("na=open");
  const size_t waits = clock.Requested().size();
  EXPECT_EQ(clock.Requested().back(), seconds(120)) << "one wait, until the next send";

  clock.Advance(seconds(30));
  const size_t requests = transport->Seen().size();
  open->End();
  ASSERT_TRUE(InWait(waits + 1));
  EXPECT_EQ(clock.Requested().back(), seconds(1)) << "the round pause";
  clock.Advance(seconds(1));
  ASSERT_TRUE(transport->AwaitRequests(requests + 1));
  const SeenRequest end = transport->Seen().back();
  EXPECT_TRUE(end.IsBeacon());
  EXPECT_EQ(end.at - firstPost, seconds(31));
  EXPECT_EQ(transport->Seen().size(), requests + 1) << "one post for the session's end";

  ASSERT_TRUE(InWait(waits + 2));
  context->AddSession(UnconfiguredSession(2));
  ASSERT_TRUE(InWait(waits + 3));
  EXPECT_EQ(clock.Requested().back(), seconds(1)) << "the round pause";
  clock.Advance(seconds(1));
  ASSERT_TRUE(transport->AwaitRequests(requests + 2));
  EXPECT_TRUE(transport->Seen().back().IsNewSession());
  EXPECT_EQ(transport->Seen().back().at - end.at, seconds(1));
}

// Open sessions that hold nothing are not looked at every send interval: the sender waits up to
// its idle wait, and the first record cached meanwhile wakes it; the round pause gathers the
// records that come with it into one post.
TEST_F(BeaconSenderTest, OpenSessionsWithoutRecordsWaitForTheirNextRecord) {
  clock.SetAutoAdvance(false);
  auto open = SessionWithAction("open", false);
  senderCache = cache;
  Start([](const Request&, size_t) -> TransportResult { return Answer(200, "type=m&si=3"); });
  const logging::Time firstPost = RunUntilPosted("na=open");
  EXPECT_EQ(clock.Requested().back(), options.idleWait);

  const size_t waits = clock.Requested().size();
  clock.Advance(seconds(40));
  const size_t requests = transport->Seen().size();
  open->EnterAction("later")->LeaveAction();
  ASSERT_TRUE(InWait(waits + 1));
  open->EnterAction("with it")->LeaveAction();
  clock.Advance(seconds(1));
  ASSERT_TRUE(transport->AwaitRequests(requests + 1));
  const SeenRequest later = transport->Seen().back();
  EXPECT_THAT(Gunzip(later.request.body), ::testing::HasSubstr("na=later"));
  EXPECT_THAT(Gunzip(later.request.body), ::testing::HasSubstr("na=with it"));
  EXPECT_EQ(later.at - firstPost, seconds(41));
}

// When the backend takes data again after an outage, the sessions that waited do not all go in
// the first round: each goes in its own turn within the send interval that follows (hosts that
// come back together would otherwise hit the backend with all their sessions at once). Nothing
// is lost. A stop during that interval still flushes every session at once.
TEST_F(BeaconSenderTest, AfterAnOutageEachSessionGoesInItsOwnTurnWithinASendInterval) {
  const char* const names[] = {"one", "two", "three", "four", "five"};
  for (const bool stopAtTheRecovery : {false, true}) {
    SCOPED_TRACE(stopAtTheRecovery ? "stopped at the recovery" : "running");
    NewCase();
    sendDraws = std::make_shared<SteppingDraws>();
    for (const char* name : names)
      SessionWithAction(name, false);
    const logging::Time back = clock.Now() + std::chrono::minutes(10);
    Start([&](const Request& r, size_t) -> TransportResult {
      if (r.method != "POST") return Answer(200, "type=m&si=120");
      if (clock.Now() < back) return Refused();
      if (stopAtTheRecovery) context->RequestShutdown();
      return Answer(200, "type=m&si=120");
    });
    const auto after = [&](const char* name) {
      std::vector<logging::Time> times;
      for (const auto& post : PostsWith(transport->Seen(), std::string("na=") + name)) {
        if (post.at >= back) times.push_back(post.at);
      }
      return times;
    };
    ASSERT_TRUE(Eventually([&] {
      return std::all_of(std::begin(names), std::end(names),
                         [&](const char* name) { return !after(name).empty(); });
    }));
    Stop();

    std::vector<logging::Time> arrivals;
    for (const char* name : names) {
      ASSERT_EQ(after(name).size(), 1u) << name;
      arrivals.push_back(after(name).front());
    }
    std::sort(arrivals.begin(), arrivals.end());
    for (size_t i = 1; i < arrivals.size(); ++i) {
      if (stopAtTheRecovery) {
        EXPECT_EQ(arrivals[i], arrivals[0]) << i;
      } else {
        EXPECT_GE(arrivals[i] - arrivals[i - 1], seconds(1)) << i;
      }
    }
    EXPECT_LE(arrivals.back() - arrivals.front(), seconds(120));
    const SendingSummary summary = counters->Snapshot(0);
    EXPECT_EQ(summary.RecordsDropped(), 0u);
    EXPECT_EQ(summary.RecordsDelivered, summary.RecordsRecorded);
  }
}

// At a start that met a refusing backend, the new-session requests of the sessions that are
// already there go each in its own turn within the first send interval once it answers, not all in
// one round: a fleet of hosts restarted during an outage would otherwise send all of them at once.
// A start that finds the backend answering sends them in its first round, as it always did. Every
// session is configured by the end.
TEST_F(BeaconSenderTest, AStartAfterARefusalSpreadsTheNewSessionRequestsOverASendInterval) {
  for (const bool refusedFirst : {true, false}) {
    SCOPED_TRACE(refusedFirst ? "refused first" : "answered at once");
    NewCase();
    sendDraws = std::make_shared<SteppingDraws>();
    for (int32_t number = 1; number <= 5; ++number)
      UnconfiguredSession(number);
    auto requests = std::make_shared<std::atomic<int>>(0);
    Start([refusedFirst, requests](const Request&, size_t) -> TransportResult {
      if (refusedFirst && (*requests)++ == 0) return Answer(503);
      return Answer(200, "type=m&si=120");
    });
    ASSERT_TRUE(Eventually([&] {
      return std::all_of(sessions.begin(), sessions.end(),
                         [](const auto& s) { return s->State().IsConfigured(); });
    }));
    Stop();
    const auto seen = transport->Seen();
    std::vector<logging::Time> statuses;
    std::vector<logging::Time> newSessions;
    for (const auto& r : seen) {
      if (r.IsStatus()) statuses.push_back(r.at);
      if (r.IsNewSession()) newSessions.push_back(r.at);
    }
    ASSERT_FALSE(statuses.empty());
    ASSERT_EQ(newSessions.size(), 5u);
    if (refusedFirst) {
      for (size_t i = 1; i < newSessions.size(); ++i)
        EXPECT_GE(newSessions[i] - newSessions[i - 1], seconds(1)) << i;
      EXPECT_LE(newSessions.back() - statuses.back(), seconds(121));
    } else {
      EXPECT_LT(newSessions.back() - newSessions.front(), seconds(1));
    }
  }
}

// No answer, and a 5xx, are no delivery: the chunk stays cached, nothing of the configuration or
// capture changes, the finished session stays listed, and the rounds back off until the server
// answers again. Then every record arrives once.
TEST_F(BeaconSenderTest, BeaconWithoutAnswerOr5xxKeepsDataAndConfigurationAndBacksOff) {
  struct Case {
    const char* name;
    std::function<TransportResult()> failure;
    uint64_t requests5xx;
    uint64_t noAnswer;
    // Records delivered in chunks that an earlier send carried without an answer (both
    // sessions' here, 3 and 2): they may be on the server twice.
    uint64_t sentAgain;
    // The two posts that deliver after the outage went out twice, the first send's connection
    // dying unanswered.
    bool deliveryResent = false;
  };
  const Case cases[] = {
      {"no answer", [] { return Refused(); }, 0, 3, 5},
      {"503", [] { return Answer(503); }, 3, 0, 0},
      {"500", [] { return Answer(500, "type=m&cp=0&id=9"); }, 3, 0, 0},
      {"503 to a post sent twice", [] { return Resent(Answer(503)); }, 3, 0, 5},
      {"503, then delivered by a post sent twice", [] { return Answer(503); }, 3, 0, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewCase();
    auto finished = SessionWithAction("kept", true);
    auto open = SessionWithAction("open", false);
    std::vector<bool> listedDuringOutage;
    Start([&](const Request& r, size_t i) -> TransportResult {
      if (i == 0) return Answer(200, "type=m&si=1&id=5");
      if (r.method == "POST" && i <= 3) {
        listedDuringOutage.push_back(context->getSessionCount() == 2 && context->isCaptureOn() &&
                                     open->isDataSendingAllowed());
        return c.failure();
      }
      transport::Response delivered = Answer(200, "type=m&si=120&id=5");
      return r.method == "POST" && i <= 5 && c.deliveryResent ? Resent(delivered) : delivered;
    });
    ASSERT_TRUE(transport->AwaitRequests(6));
    Stop();
    const auto seen = transport->Seen();
    // Status, three failed posts one, two and four seconds apart, then the delivered one.
    const std::vector<std::chrono::nanoseconds> expected = {seconds(1), seconds(1), seconds(2),
                                                            seconds(4)};
    const auto gaps = Gaps(seen);
    EXPECT_EQ(std::vector(gaps.begin(), gaps.begin() + 4), expected);
    // The failed posts take turns: the next round begins with the session after the one that
    // met the failure.
    const char* expectedNames[] = {"na=kept", "na=open", "na=kept"};
    for (size_t i = 1; i <= 3; ++i) {
      EXPECT_TRUE(seen[i].IsBeacon());
      EXPECT_THAT(Gunzip(seen[i].request.body), ::testing::HasSubstr(expectedNames[i - 1]));
    }
    EXPECT_THAT(listedDuringOutage, ::testing::Each(true));
    EXPECT_TRUE(context->isCaptureOn());
    EXPECT_EQ(context->GetLastServerConfiguration()->ServerID, 5);
    EXPECT_EQ(context->getSessionCount(), 0u);

    const SendingSummary summary = context->counters()->Snapshot(0);
    EXPECT_EQ(summary.Requests5xx, c.requests5xx);
    EXPECT_EQ(summary.RequestsNoAnswer, c.noAnswer);
    EXPECT_EQ(summary.RetriesAfterNoAnswer, c.sentAgain);
    EXPECT_EQ(summary.RecordsDropped(), 0u);
    EXPECT_EQ(summary.RecordsDelivered, summary.RecordsRecorded);
  }
}

TEST_F(BeaconSenderTest, NewSessionRequestWithoutAnswerOr5xxKeepsTheSessionsBudget) {
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "no answer" : "503");
    NewCase();
    auto unconfigured = UnconfiguredSession();
    Start([refused](const Request& r, size_t i) -> TransportResult {
      if (r.url.find("ns=1") != std::string::npos && i <= 6) {
        if (refused) return Refused();
        return Answer(503);
      }
      return Answer(200, "type=m&si=120");
    });
    ASSERT_TRUE(transport->AwaitRequests(8));
    Stop();
    EXPECT_TRUE(unconfigured->State().IsConfigured());
    EXPECT_EQ(unconfigured->getRemainingRequests(), core::MAX_NEW_SESSION_REQUESTS);
    EXPECT_NE(context->GetLastServerConfiguration()->ServerID, -1);
  }
}

// Capture off (cp=0) checks the status once per check interval; a check that gets a 503 is
// asked again after the back-off, not after another interval.
TEST_F(BeaconSenderTest, CaptureOffAsksAgainSoonAfterA5xx) {
  SessionWithAction("open", false);
  Start([](const Request&, size_t i) -> TransportResult {
    if (i == 0) return Answer(200, "type=m&cp=0");
    if (i <= 3) return Answer(503);
    return Answer(200, "type=m&cp=1&si=120");
  });
  // Init to capture off, off to on.
  ASSERT_TRUE(Eventually([&] { return log->FindAll("changing state").size() >= 2; }));
  Stop();
  const auto seen = transport->Seen();
  const std::vector<std::chrono::nanoseconds> expected = {std::chrono::hours(2), seconds(1),
                                                          seconds(2), seconds(4)};
  const auto gaps = Gaps(seen);
  ASSERT_GE(gaps.size(), 4u);
  EXPECT_EQ(std::vector(gaps.begin(), gaps.begin() + 4), expected);
  for (size_t i = 0; i <= 4; ++i)
    EXPECT_TRUE(seen[i].IsStatus()) << i;
  auto changes = log->FindAll("changing state");
  EXPECT_EQ(changes[1].Field("nextState"), "StateCaptureOn");
}

// A chunk whose request can never be built (here a client address with a line break, which the
// SDK's entry would have refused) is dropped with an error entry; the session behind it is sent
// in the same round.
TEST_F(BeaconSenderTest, UnbuildableChunkIsDroppedAndTheNextSessionGoesOut) {
  auto bad = NewBeacon(0, "10.0.0.1\r\nX-Injected: 1");
  auto badSession = core::Session::NewSession(log, nullptr, bad, bad->GetSessionStartTime());
  badSession->EnterAction("unsendable")->LeaveAction();
  badSession->End();
  sessions.push_back(badSession);
  auto good = SessionWithAction("sent", true);
  Start([](const Request&, size_t) -> TransportResult { return Answer(200, "type=m&si=120"); });
  ASSERT_TRUE(transport->AwaitRequests(2));
  Stop();

  const auto seen = transport->Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_THAT(Gunzip(seen[1].request.body), ::testing::HasSubstr("na=sent"));
  EXPECT_EQ(seen[1].at - seen[0].at, seconds(1));
  auto entry = log->Find("Dropped a beacon chunk whose request cannot be built");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->level, logging::Level::Error);
  EXPECT_EQ(entry->Field("records"), "3");  // session start, action, session end
  EXPECT_TRUE(badSession->isEmpty());
  EXPECT_EQ(context->getSessionCount(), 0u);
  EXPECT_EQ(context->counters()->Snapshot(0).DroppedUnbuildable, 3u);
}

// Shutdown during a capture-on round: the flush ends the open session and sends its records
// with the end record at once, instead of waiting for the send interval.
TEST_F(BeaconSenderTest, ShutdownFlushesOpenSessionsWithTheirEnd) {
  // Time stands still, so the machine stays in its first capture-on pause until shutdown. (A
  // shutdown that lands while the init state is still finishing ends without a flush.)
  clock.SetAutoAdvance(false);
  auto open = SessionWithAction("flushed", false);
  Start([](const Request&, size_t) -> TransportResult { return Answer(200, "type=m&si=120"); });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  ASSERT_EQ(context->GetCurrentStateName(), "StateCaptureOn");
  Stop();

  const auto seen = transport->Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].IsStatus());
  EXPECT_TRUE(seen[1].IsBeacon());
  const std::string body = Gunzip(seen[1].request.body);
  EXPECT_THAT(body, ::testing::HasSubstr("na=flushed"));
  EXPECT_THAT(body, ::testing::HasSubstr("et=19"));
  EXPECT_TRUE(open->State().IsFinished());
  EXPECT_TRUE(open->isEmpty());
  EXPECT_EQ(context->getSessionCount(), 0u);
  EXPECT_EQ(context->GetCurrentStateName(), "StateTerminal");
}

// At shutdown the flush gives up at the first session that gets no answer, or at a second 5xx
// in a row: the endpoint would not take the others either. One 5xx may be that chunk's alone,
// and is answered at once, so the next session is tried. The flush begins with the session after
// the one that ended the last round. What it did not send is counted.
TEST_F(BeaconSenderTest, FlushGivesUpAtNoAnswerOrASecond5xxInARow) {
  struct Case {
    const char* name;
    std::function<TransportResult()> failure;
    std::vector<const char*> posted;  // the round's post, then the flush's
    uint64_t requests5xx;
  };
  const Case cases[] = {
      {"503", [] { return Answer(503); }, {"na=first", "na=second", "na=third"}, 3},
      {"no answer", [] { return Refused(); }, {"na=first", "na=second"}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewCase();
    clock.SetAutoAdvance(false);
    for (const char* name : {"first", "second", "third"})
      SessionWithAction(name, true);
    Start([&c](const Request& r, size_t) -> TransportResult {
      if (r.method == "POST") return c.failure();
      return Answer(200, "type=m&si=120");
    });
    ASSERT_TRUE(clock.AwaitWaiters(1));
    Stop();

    const auto seen = transport->Seen();
    ASSERT_EQ(seen.size(), c.posted.size() + 1);
    for (size_t i = 0; i < c.posted.size(); ++i)
      EXPECT_THAT(Gunzip(seen[i + 1].request.body), ::testing::HasSubstr(c.posted[i]));
    EXPECT_EQ(context->getSessionCount(), 0u);
    const SendingSummary summary = counters->Snapshot(0);
    EXPECT_EQ(summary.DroppedFlushIncomplete, 9u);
    EXPECT_EQ(summary.RecordsDropped(), summary.RecordsRecorded);
    EXPECT_EQ(summary.Requests5xx, c.requests5xx);
  }
}

// Stopping does not wait for a status request that gets no answer: it carries no data. A beacon
// post in flight may still deliver, so it goes on until the owner cancels the deliveries.
TEST_F(BeaconSenderTest, ShutdownCancelsAStatusRequestAtOnceAndAPostWhenDeliveriesEnd) {
  Start([](const Request&, size_t) -> TransportResult { return Silent(); });
  ASSERT_TRUE(transport->AwaitSilent());
  const auto before = std::chrono::steady_clock::now();
  sender->Shutdown();
  sender->Join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_FALSE(context->isInitOk());
  EXPECT_EQ(context->GetCurrentStateName(), "StateTerminal");

  NewCase();
  SessionWithAction("in flight", true);
  Start([](const Request& r, size_t) -> TransportResult {
    if (r.method == "POST") return Silent();
    return Answer(200, "type=m&si=120");
  });
  ASSERT_TRUE(transport->AwaitSilent());
  sender->Shutdown();
  EXPECT_FALSE(sender->JoinFor(seconds(1)));
  context->CancelDeliveries();
  sender->Join();
  // The flush did not try again after the deliveries were cancelled.
  EXPECT_EQ(transport->Seen().size(), 2u);
  EXPECT_EQ(counters->Snapshot(0).DroppedFlushIncomplete, 3u);
  EXPECT_EQ(context->GetCurrentStateName(), "StateTerminal");
}

// A stop that comes while the backend answers the first status request still flushes: the
// backend is reachable, so what was recorded is sent rather than counted as never sent.
TEST_F(BeaconSenderTest, AStopWhileInitSucceedsStillFlushes) {
  SessionWithAction("recorded before init", true);
  Start([&](const Request& r, size_t i) -> TransportResult {
    if (i == 0) context->RequestShutdown();
    if (r.method == "POST") return Answer(200);
    return Answer(200, "type=m&si=120");
  });
  sender->Join();
  EXPECT_EQ(PostsWith(transport->Seen(), "na=recorded").size(), 1u);
  const SendingSummary summary = counters->Snapshot(0);
  EXPECT_EQ(summary.RecordsDropped(), 0u);
  EXPECT_EQ(summary.RecordsDelivered, summary.RecordsRecorded);
  EXPECT_EQ(context->GetCurrentStateName(), "StateTerminal");
}

// A prefix longer than the chunk limit leaves no room for a record: the send ends at once
// instead of asking for empty chunks for ever, and the records stay.
TEST_F(BeaconSenderTest, ChunkWithoutRecordEndsTheSend) {
  serverConfiguration->BeaconSizeInBytes = 1030;
  auto s = SessionWithAction("big", false);
  transport = std::make_shared<ScriptedTransport>(
      clock, [](const Request&, size_t) -> TransportResult { return Answer(200); });
  context =
      std::make_shared<core::BeaconSendingContext>(log, httpClientConfiguration, clock, transport);
  EXPECT_EQ(core::Delivery({}, nullptr).SendSession(*context, *s).Last().ResponseCode, 0);
  EXPECT_TRUE(transport->Seen().empty());
  EXPECT_FALSE(s->isEmpty());
}

}  // namespace
}  // namespace orvane::testing
