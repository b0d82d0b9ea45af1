// The whole SDK against a beacon endpoint on 127.0.0.1 with scripted answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "logging/memory_logger.h"
#include "orvane/orvane_builder.h"
#include "transport/curl/loopback_server.h"

namespace orvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Gives GET and POST requests the same answer. The status is left alone, which httplib sends as
// 200.
void Answer(const httplib::Request&, httplib::Response& res) {
  res.set_content("type=m&cp=1&si=2", "text/plain");
}

std::vector<std::string> BeaconBodies(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> bodies;
  for (const auto& r : requests) {
    // Bodies arrive gzipped. Requests with other methods are skipped, so an empty result means
    // that nothing has been posted yet.
    if (r.method == "POST") bodies.push_back(Gunzip(r.body));
  }
  return bodies;
}

// Positions of the records named in `names` within `body`, in the order given.
bool InOrder(const std::string& body, const std::vector<std::string>& names) {
  size_t pos = 0;
  for (const auto& n : names) {
    // The next search starts at the beginning of the last match, not behind it. The '&' that ends
    // one name may thus also begin the next, but a name listed twice would be satisfied by a
    // single occurrence.
    pos = body.find(n, pos);
    if (pos == std::string::npos) return false;
  }
  return true;
}

std::shared_ptr<Orvane> Build(const std::string& url,
                              const std::shared_ptr<logging::MemoryLogger>& log) {
  return NewOrvaneBuilder(url, "app-1", 77)
      ->WithApplicationName("Vantrel")
      .WithApplicationVersion("2.0")
      .WithManufacturer("Acme")
      .WithModelID("VDA")
      .WithOperatingSystem("Windows Server")
      .WithTechnology("orvn")
      .WithLogger(log)
      .Build();
}

TEST(OrvaneIntegrationTest, SendsASessionsRecordsBehindThePrefixInOrder) {
  LoopbackServer server(Answer);
  auto log = std::make_shared<logging::MemoryLogger>(logging::Level::Debug);
  auto sdk = Build(server.URL(), log);
  ASSERT_TRUE(sdk->WaitForInitCompletionTimeout(std::chrono::seconds(5)));

  auto session = sdk->CreateSessionWithDeviceID("10.1.2.3", 99);
  auto launch = session->EnterAction("Client Startup - app");
  launch->ReportValue("phase", int64_t{12});
  // The child is left before its parent, so its record must come first among the actions.
  launch->EnterAction("child")->LeaveAction();
  launch->LeaveAction();
  session->End();

  ASSERT_TRUE(Eventually([&] { return !BeaconBodies(server.Requests()).empty(); },
                         std::chrono::seconds(4)));
  const auto requests = server.Requests();
  // Only the first POST is examined, so the whole session is expected in one body.
  const std::string body = BeaconBodies(requests).front();
  EXPECT_THAT(body, StartsWith("vv=3&va="));
  // The device id is the 99 given to the session, not the 77 given to the builder.
  EXPECT_THAT(body, HasSubstr("&ap=app-1&an=Vantrel&vn=2.0&pt=1&tt=&vi=99&sn="));
  EXPECT_THAT(body, HasSubstr("&os=Windows Server&mf=Acme&md=VDA"));
  // Events in the order added, then actions in the order they were left.
  EXPECT_TRUE(InOrder(body, {"&et=18&", "&et=12&it=1&na=phase", "&et=19&", "&et=1&it=1&na=child",
                             "&et=1&it=1&na=Client Startup - app"}))
      << body;
  for (const auto& r : requests) {
    if (r.method == "POST") {
      // The address passed when the session was created must travel as a header on every POST.
      EXPECT_EQ(r.Header("X-Client-IP"), "10.1.2.3");
    }
  }
  sdk->Shutdown();
  sdk->Shutdown();  // a second call does nothing
  // After shutdown a session can still be requested and used, but it is the one that calls itself
  // NullSession.
  EXPECT_EQ(sdk->CreateSession("10.0.0.1")->String(), "NullSession");
}

// The server goes away for a while: posts get no answer, nothing is dropped and nothing counts
// as delivered; once it is back every record arrives once, in order.
TEST(OrvaneIntegrationTest, RecordsSurviveAnOutageAndArriveOnceInOrder) {
  // Held by pointer so that the server can be destroyed in the middle of the test. Port and URL
  // are read beforehand because they are needed after it is gone.
  auto server = std::make_unique<LoopbackServer>(Answer);
  const int port = server->Port();
  const std::string url = server->URL();
  auto log = std::make_shared<logging::MemoryLogger>(logging::Level::Debug);
  auto sdk = Build(url, log);
  // Initialization must be over before the server goes away, so that the outage hits the sending
  // of records and not the start.
  ASSERT_TRUE(sdk->WaitForInitCompletionTimeout(std::chrono::seconds(5)));
  server.reset();  // connections are refused from now on

  auto session = sdk->CreateSession("10.1.2.3");
  for (int i = 0; i < 5; ++i)
    session->EnterAction("step" + std::to_string(i))->LeaveAction();
  session->End();
  // At least one post got no answer.
  ASSERT_TRUE(Eventually([&] { return !log->AtLevel(logging::Level::Error).empty(); }));

  // Back on the same port.
  std::vector<std::string> bodies;
  // Guards `bodies`, which the request handlers fill on the server's threads while the test polls
  // it.
  std::mutex mutex;
  httplib::Server again;
  again.Get(".*", Answer);
  again.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    bodies.push_back(Gunzip(req.body));
    Answer(req, res);
  });
  // The SDK keeps the URL it was built with, so the new server has to take the same port. Binding
  // before the thread starts lets a failure end the test here.
  ASSERT_TRUE(again.bind_to_port("127.0.0.1", port));
  std::thread thread([&] { again.listen_after_bind(); });

  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(mutex);
    return !bodies.empty();
  }));
  // The SDK shuts down before the server stops, so posts made during the shutdown still find
  // someone listening. Stopping makes listen_after_bind return, which the join needs; after it
  // `bodies` can be read without the lock.
  sdk->Shutdown();
  again.stop();
  thread.join();

  // The records may be spread over several posts, so the bodies are joined in order of arrival
  // before the check.
  std::string all;
  for (const auto& b : bodies)
    all += b;
  EXPECT_TRUE(InOrder(all, {"na=step0", "na=step1", "na=step2", "na=step3", "na=step4"})) << all;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "na=step" + std::to_string(i) + "&";
    // First and last occurrence coincide only if the name appears once; that it appears at all was
    // checked above. The closing '&' keeps a name from matching a longer one.
    EXPECT_EQ(all.find(name), all.rfind(name)) << name << " arrived twice";
  }
  // Failed posts must neither switch capturing off nor leave a server id of -1 in the log.
  for (const auto& entry : log->FindAll("changing state"))
    EXPECT_NE(entry.Field("nextState"), "StateCaptureOff");
  for (const auto& r : log->Lines())
    EXPECT_THAT(r, ::testing::Not(HasSubstr("srvid=-1")));
}

TEST(OrvaneIntegrationTest, WaitForInitTimesOutAgainstAServerThatAlwaysFails) {
  LoopbackServer server([](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  auto log = std::make_shared<logging::MemoryLogger>(logging::Level::Debug);
  auto sdk = Build(server.URL(), log);
  EXPECT_FALSE(sdk->WaitForInitCompletionTimeout(std::chrono::milliseconds(300)));
  auto entry = log->Find("timed out waiting for init");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->Field("timeout"), "300ms");
  const auto start = std::chrono::steady_clock::now();
  sdk->Shutdown();  // ends the retry pause at once
  // The time is taken around Shutdown alone, so the 300 ms spent waiting before do not count.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace orvane::testing
