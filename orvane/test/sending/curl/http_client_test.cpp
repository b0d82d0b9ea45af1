/*
 * Runs the HTTP client against loopback servers and checks the URLs, headers and bodies it sends,
 * the status response it makes of an answer or of none, and the pauses between retried status
 * requests. A test usually starts a server, builds a context on its URL, takes a client from that
 * context and passes the same context to the calls. Afterwards it compares what the server
 * recorded with what the memory logger and the fake clock kept. The context's fields are public
 * and its getters read them at call time, so a test can change the timestamp, shutdown flag or
 * cancellation after the client exists.
 */
#include "sending/http_client.h"
#include "sending/delivery_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "configuration/response_attributes.h"
#include "logging/clock.h"
#include "logging/memory_logger.h"
#include "transport/curl/loopback_server.h"

namespace orvane::core {
namespace {

using orvane::testing::ClosedPort;
using orvane::testing::Gunzip;
using orvane::testing::LoopbackServer;
using orvane::testing::RecordedRequest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::IsSubsetOf;
using namespace std::chrono_literals;

// Compared as exact text, so the order of the parameters counts too. It belongs to server ID 1,
// technology "abc" and application "my_app", which appears here without its underscore as "myapp".
constexpr std::string_view kQuery = "type=m&srvid=1&app=myapp&va=8.217.20300&pt=1&tt=abc&resp=json";

// Jitter draws of 0: every pause is the whole of its value.
class WholePauses final : public providers::RandomNumberGenerator {
 public:
  int64_t NextInt63() override { return 0; }
  int32_t NextIntn(int32_t) override { return 0; }
};

// The sending context as the client sees it.
class TestContext final : public HttpClientContext {
 public:
  explicit TestContext(std::string baseURL)
      : log(std::make_shared<logging::MemoryLogger>()),
        configuration(std::move(baseURL), 1, "my_app", TransportSettings{}, "abc") {
    // These limits run in real time, as the transport is not given the fake clock. A request that
    // the server holds fails after 150 ms, which keeps the no-answer test short.
    transport::TransportOptions options;
    options.connectTimeout = 500ms;
    options.requestTimeout = 150ms;
    transport = transport::NewTransport(options);
    // Retry pauses pass in virtual time: the 1 + 2 + 4 + 8 + 16 = 31 s of the retry test are
    // recorded by the clock instead of being waited for.
    clock.SetAutoAdvance(true);
  }

  std::shared_ptr<logging::Logger> GetLogger() const override { return log; }
  HttpClientConfiguration GetHttpClientConfiguration() const override { return configuration; }
  logging::Time GetConfigurationTimestamp() const override { return timestamp; }
  std::string GetCurrentStateName() const override { return "StateInit"; }
  bool IsShutdownRequested() const override { return shutdown.load(); }
  std::shared_ptr<transport::Transport> GetTransport() const override { return transport; }
  // Ignores its argument and returns null until a test sets the field; only the shutdown test
  // does.
  std::shared_ptr<transport::Cancellation> GetCancellation(bool) const override {
    return cancellation;
  }
  logging::Clock& GetClock() const override { return clock; }
  providers::RandomNumberGenerator& GetRandom() const override { return random; }

  // Hands over the transport held at the moment of the call, so a test that wants another one has
  // to replace it before asking for the client.
  HttpClient Client() const { return HttpClient(log, configuration, transport); }

  std::shared_ptr<logging::MemoryLogger> log;
  HttpClientConfiguration configuration;
  logging::Time timestamp;
  // Atomic because the retry test sets it from the server's handler while the client's side reads
  // it on another thread.
  std::atomic<bool> shutdown{false};
  std::shared_ptr<transport::Transport> transport;
  std::shared_ptr<transport::Cancellation> cancellation;
  // Mutable, like the random source below, because the const getters hand out non-const
  // references.
  mutable logging::FakeClock clock;
  mutable WholePauses random;
};

// A missing entry or field comes back as a telling placeholder, so a failed comparison shows which
// of the two was absent.
std::string Field(const logging::MemoryLogger& log, std::string_view message,
                  std::string_view field) {
  auto entry = log.Find(message);
  if (!entry) return "<no entry " + std::string(message) + ">";
  return entry->Field(field).value_or("<no field " + std::string(field) + ">");
}

TEST(HttpClientTest, BuildsTheMonitorAndNewSessionURLs) {
  struct Case {
    std::string applicationID;
    std::string technology;
    std::string query;
  };
  // The second case covers escaping: in "my app/é" the space becomes "+", the slash "%2F" and the
  // é its two UTF-8 bytes, "%C3%A9". The hyphens of the technology stay as they are.
  for (const Case& c : {
           Case{"my_app", "abc", std::string(kQuery)},
           Case{
               "my app/é", "ov-ext-citrix",
               "type=m&srvid=1&app=my+app%2F%C3%A9&va=8.217.20300&pt=1&tt=ov-ext-citrix&resp=json"},
       }) {
    HttpClientConfiguration configuration("https://beacon.example/mbeacon/t1", 1, c.applicationID,
                                          {}, c.technology);
    HttpClient client(nullptr, configuration, transport::NewTransport(TransportSettings{}));

    EXPECT_EQ(client.monitorURL(), "https://beacon.example/mbeacon/t1?" + c.query);
    EXPECT_EQ(client.newSessionURL(), "https://beacon.example/mbeacon/t1?" + c.query + "&ns=1");
    EXPECT_EQ(client.serverID(), 1);
  }
}

TEST(HttpClientTest, EachRequestGoesToItsURLWithCtsOnceTheServerSentATimestamp) {
  LoopbackServer server;
  TestContext ctx(server.URL());
  HttpClient client = ctx.Client();
  auto sendAll = [&] {
    EXPECT_EQ(client.SendStatusRequest(ctx).ResponseCode, 200);
    EXPECT_EQ(client.SendNewSessionRequest(ctx).ResponseCode, 200);
    EXPECT_EQ(client.sendBeaconRequest("", "et=1", ctx).ResponseCode, 200);
  };

  sendAll();
  // Set after the client was built, so the second round passes only if the timestamp is read from
  // the context for each request. The value goes out in whole milliseconds: 1600000000123456789 ns
  // becomes cts=1600000000123, the remaining 456789 ns being cut off.
  ctx.timestamp = logging::Time::FromUnixNanos(1'600'000'000'123'456'789, true);
  sendAll();

  std::string q(kQuery);
  std::string cts = "&cts=1600000000123";
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& r : server.Requests())
    seen.emplace_back(r.method, r.target);
  EXPECT_THAT(
      seen,
      ElementsAre(std::pair{"GET", "/mbeacon?" + q}, std::pair{"GET", "/mbeacon?" + q + "&ns=1"},
                  std::pair{"POST", "/mbeacon?" + q}, std::pair{"GET", "/mbeacon?" + q + cts},
                  std::pair{"GET", "/mbeacon?" + q + "&ns=1" + cts},
                  std::pair{"POST", "/mbeacon?" + q + cts}));
}

TEST(HttpClientTest, BeaconIsGzippedAndCarriesOnlyTheClientIpHeader) {
  LoopbackServer server;
  TestContext ctx(server.URL());
  HttpClient client = ctx.Client();
  std::string chunk = "vv=3&va=8.217.20300&ap=myapp&et=1&na=Citrix%20login";
  for (int i = 0; i < 50; ++i)
    chunk += "&et=12&na=value&vl=" + std::to_string(i);

  client.sendBeaconRequest("10.20.30.40", chunk, ctx);
  // An empty client address must leave the header out altogether, not send it with an empty value.
  client.sendBeaconRequest("", chunk, ctx);
  client.SendStatusRequest(ctx);

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(Gunzip(requests[0].body), chunk);
  // The header's name leaves the transport exactly as the endpoint expects it.
  EXPECT_THAT(requests[0].headers, ::testing::Contains(std::pair<std::string, std::string>(
                                       "X-Client-Ip", "10.20.30.40")));
  // A subset match forbids extra headers but tolerates missing ones, which is why the presence of
  // the client address is checked separately above.
  EXPECT_THAT(requests[0].LowerCaseHeaderNames(),
              IsSubsetOf({"host", "content-length", "x-client-ip"}));
  EXPECT_EQ(Gunzip(requests[1].body), chunk);
  EXPECT_THAT(requests[1].LowerCaseHeaderNames(), IsSubsetOf({"host", "content-length"}));
  EXPECT_THAT(requests[2].LowerCaseHeaderNames(), IsSubsetOf({"host"}));
  EXPECT_EQ(requests[2].body, "");

  // The log keeps the readable chunk, not the gzipped bytes that went over the wire.
  EXPECT_EQ(Field(*ctx.log, "Beacon Body", "data"), chunk);
  auto sends = ctx.log->FindAll("sendRequest");
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_EQ(sends[0].Field("type"), "Beacon");
  EXPECT_EQ(sends[0].Field("method"), "POST");
  EXPECT_EQ(sends[0].Field("url"), server.URL() + "?" + std::string(kQuery));
  EXPECT_EQ(sends[2].Field("type"), "Status");
  EXPECT_EQ(Field(*ctx.log, "HttpClient.SendStatusRequest", "state"), "StateInit");
}

TEST(HttpClientTest, TurnsEveryHTTPAnswerIntoAStatusResponse) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string retryAfter;
    ResponseAttributes expected;
    bool warned;
  };
  // Expected values for "type=m&si=60&bl=10": si counts seconds, and bl counts units of 1024
  // bytes, so 10 gives 10240. Everything the body does not name keeps its default.
  ResponseAttributes keyValue = DefaultResponseAttributes();
  keyValue.SendInterval = 60s;
  keyValue.MaxBeaconSizeInBytes = 10240;
  ResponseAttributes json = DefaultResponseAttributes();
  json.ServerID = 5;
  json.Capture = true;
  json.CaptureCrashes = false;
  json.CaptureErrors = false;
  json.TrafficControlPercentage = 0;
  const std::string jsonBody = R"({"appConfig":{"capture":1},"dynamicConfig":{"serverId":5}})";
  const std::vector<Case> cases = {
      {"key=value body", 200, "type=m&si=60&bl=10", "", keyValue, false},
      {"JSON body", 200, jsonBody, "", json, false},
      {"empty body", 200, "", "", DefaultResponseAttributes(), false},
      {"body of 201 ignored", 201, "type=m&si=60&bl=10", "", DefaultResponseAttributes(), false},
      {"body of 400 ignored", 400, "type=m&si=60&bl=10", "", DefaultResponseAttributes(), true},
      {"429", 429, "type=m&si=60", "120", DefaultResponseAttributes(), true},
      {"500", 500, jsonBody, "", DefaultResponseAttributes(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (!c.retryAfter.empty()) res.set_header("Retry-After", c.retryAfter);
      res.set_content(c.body, "text/plain");
    });
    TestContext ctx(server.URL());

    StatusResponse response = ctx.Client().SendNewSessionRequest(ctx);

    EXPECT_EQ(response.ResponseCode, c.status);
    EXPECT_EQ(response.ResponseAttributes, c.expected);
    EXPECT_TRUE(response.Headers.count("content-length"));
    EXPECT_EQ(ctx.log->Contains("Bad response from Orvane"), c.warned);
    // Only a 200 has its body read. A 201 is no cause for a warning either, yet its body is
    // dropped and the defaults apply, just as for the 4xx and 5xx cases.
    bool bodyRead = c.status == 200;
    EXPECT_EQ(Field(*ctx.log, "HttpClient handle response", "response"), bodyRead ? c.body : "");
    // The parser complains about every body it cannot read, the empty one included.
    EXPECT_EQ(ctx.log->Contains("could not parse the JSON response"), !bodyRead || c.body.empty());
    if (c.status == 429) {
      // The header's "120" is in seconds, and 2 min lies within the default bounds, so it comes
      // back unchanged.
      EXPECT_EQ(response.GetRetryAfter(core::DeliveryOptions{}.retryAfter), 2min);
      EXPECT_EQ(Field(*ctx.log, "Bad response from Orvane", "response"), "429 Too Many Requests");
    }
  }
}

TEST(HttpClientTest, MakesUpAResponseWhenNoAnswerComes) {
  LoopbackServer slow;
  slow.HoldEveryRequest();
  // Two ways to get no answer: a port where nobody listens fails on connecting, while the slow
  // server accepts the request and lets it run into the request timeout.
  std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/mbeacon";
  for (const std::string& url : {refused, slow.URL()}) {
    SCOPED_TRACE(url);
    TestContext ctx(url);
    HttpClient client = ctx.Client();

    // A braced list is evaluated from left to right, so the three requests run in this order and
    // the indexes below match them.
    std::vector<StatusResponse> responses = {client.SendStatusRequest(ctx),
                                             client.SendNewSessionRequest(ctx),
                                             client.sendBeaconRequest("10.0.0.1", "et=1", ctx)};

    EXPECT_EQ(responses[0].ResponseCode, STATUS_REQUEST_NO_ANSWER);
    EXPECT_EQ(responses[1].ResponseCode, NO_ANSWER);
    EXPECT_EQ(responses[2].ResponseCode, NO_ANSWER);
    for (const StatusResponse& response : responses) {
      // Without an answer the attributes are the unset ones, unlike an HTTP error, which yields
      // the defaults.
      EXPECT_EQ(response.ResponseAttributes, UnsetResponseAttributes());
      EXPECT_THAT(response.Headers, IsEmpty());
    }
    EXPECT_EQ(ctx.log->AtLevel(logging::Level::Error).size(), 3u);
    EXPECT_FALSE(ctx.log->Contains("HttpClient handle response"));
  }
}

TEST(HttpClientTest, ShutdownOfTheContextEndsARequestInFlight) {
  LoopbackServer slow;
  slow.HoldEveryRequest();
  TestContext ctx(slow.URL());
  // With the context's usual 150 ms limit the request would end by itself with the same code, and
  // the test would pass without any cancellation.
  ctx.transport = transport::NewTransport(transport::TransportOptions{});  // 30 s bound
  ctx.cancellation = std::make_shared<transport::Cancellation>();
  HttpClient client = ctx.Client();

  // The call blocks, hence the thread of its own. The future is declared after the client and
  // context that the lambda refers to, and its destructor waits for the thread, so a failed ASSERT
  // cannot leave the request running on destroyed objects.
  auto pending =
      std::async(std::launch::async, [&] { return client.sendBeaconRequest("", "et=1", ctx); });
  // Cancelling only once the server holds the request makes sure that it is really in flight.
  ASSERT_TRUE(slow.AwaitHolding());
  ctx.cancellation->Cancel();

  ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(pending.get().ResponseCode, NO_ANSWER);
}

// A verdict is retried within the round; no answer and 5xx are left to the caller's back-off.
TEST(HttpClientTest, StatusRequestIsRetriedWithDoublingPausesAfterAVerdict) {
  struct Case {
    std::string name;
    int status;  // 0: no server answers
    bool shutdownAfterFirst;
    size_t requests;
    std::vector<std::chrono::nanoseconds> pauses;
    int code;
  };
  // Five retries starting at 1 s, each pause twice the one before. Together with the first attempt
  // that makes six requests, and no pause follows the last of them.
  const std::vector<std::chrono::nanoseconds> doubling = {1s, 2s, 4s, 8s, 16s};
  const std::vector<Case> cases = {
      {"403", 403, false, 6, doubling, 403},
      {"503 is left to the caller", 503, false, 1, {}, 503},
      {"no answer is left to the caller", 0, false, 0, {}, STATUS_REQUEST_NO_ANSWER},
      {"429 is not retried", 429, false, 1, {}, 429},
      {"200", 200, false, 1, {}, 200},
      {"shutdown", 404, true, 1, {}, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler needs the context, but the context needs the server's URL first. The pointer
    // breaks this circle and must be set before the first request arrives.
    TestContext* context = nullptr;
    LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      // Raised before the 404 leaves the server, so the flag is already visible when the client
      // decides whether to pause and try again.
      if (c.shutdownAfterFirst) context->shutdown = true;
    });
    std::string url = c.status == 0
                          ? "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/mbeacon"
                          : server.URL();
    TestContext ctx(url);
    context = &ctx;

    StatusResponse response = sendStatusRequest(ctx, 5, 1s);

    EXPECT_EQ(response.ResponseCode, c.code);
    EXPECT_EQ(server.RequestCount(), c.requests);
    EXPECT_EQ(ctx.clock.Requested(), c.pauses);
    // Counts attempts from the client's side, which also covers the refused connection: the server
    // sees 0 requests there, but one attempt is logged.
    EXPECT_EQ(ctx.log->Count("HttpClient.SendStatusRequest"), c.pauses.size() + 1);
  }
}

}  // namespace
}  // namespace orvane::core
