/*
 * Runs a BeaconCollector inside the test process and talks to it over real HTTP on 127.0.0.1. A
 * test starts it with command-line flags, sends status requests, beacons or control posts, and
 * then compares the answers with what the collector printed, counted and wrote to its file. Delays
 * and periods of failure run on a fake clock that the test advances, so a test of thirty seconds
 * takes none of them. Where the collector waits on that clock, the test first awaits the waiter
 * and only then moves the time.
 */
#include "server/beacon_collector.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "gzip.h"
#include "logging/clock.h"

namespace vantrel::collector {
namespace {

using test_support::Gzip;
using ::testing::HasSubstr;
using ::testing::Not;

// Serves GET and POST alike: with type=m a GET is a status request and a POST is a beacon. Tests
// append "&ns=1" to make the GET a new-session request.
const char kStatusPath[] =
    "/mbeacon?type=m&srvid=1&app=demoapp&va=8.217.20300&pt=1&tt=cpp&resp=json";
// The first "et" ends the prefix, so this is a prefix and two records, an "et=18" and an "et=1".
// One test rewrites "vi=42" to get a different device for each post, so that text has to stay in
// the prefix.
const char kChunk[] =
    "vv=3&va=8.217.20300&ap=demoapp&an=Demo&vn=&pt=1&tt=&vi=42&sn=7&ip=10.0.0.5&dl=2&cl=2&vs=1"
    "&tx=1591012860000&tv=1591012800000&mp=1"
    "&et=18&it=1&pa=0&s0=1&t0=0"
    "&et=1&it=1&na=Client Startup - Demo Application&ca=1&pa=0&s0=2&t0=0&s1=3&t1=5000";

// Owns the collector together with the clock and streams it is given, and offers short forms of
// the requests that the tests send.
class BeaconCollectorTest : public ::testing::Test {
 protected:
  // The collector is stopped before its file is removed. collector_ is still null when the options
  // did not parse, and a test may have called Stop itself, so a second call has to be harmless.
  void TearDown() override {
    if (collector_) collector_->Stop();
    std::filesystem::remove(out_path_);
  }

  // Starts a collector on a free port with the given flags (plus --out, unless asked not to).
  void Start(std::vector<std::string> args = {}, std::size_t max_body_bytes = 0,
             bool with_out = true) {
    if (with_out) args.push_back("--out=" + out_path_);
    auto options = CollectorOptions::Parse(args);
    ASSERT_TRUE(options.ok()) << options.error().message;
    // 0 keeps the limit that the options came with. The limit is set on the parsed options, after
    // Parse and before the collector takes them.
    if (max_body_bytes > 0) options->max_body_bytes = max_body_bytes;
    collector_ = std::make_unique<BeaconCollector>(*options, clock_, out_, err_);
    const Status started = collector_->Start();
    ASSERT_TRUE(started.ok()) << started.error().message;
  }

  // `read_timeout` in real time: a post may wait while the collector takes others.
  httplib::Client Client(std::chrono::seconds read_timeout = std::chrono::seconds(5)) const {
    // Each call makes a client of its own, so requests do not share a connection and several
    // threads can send at once.
    httplib::Client client("127.0.0.1", collector_->port());
    client.set_connection_timeout(std::chrono::seconds(2));
    client.set_read_timeout(read_timeout);
    return client;
  }

  // The body is gzip but no Content-Encoding header says so. The HTTP layer therefore passes it on
  // as it is, and the collector inflates it.
  httplib::Result PostBeacon(const std::string& chunk, const std::string& client_ip = "") {
    httplib::Headers headers;
    if (!client_ip.empty()) headers.emplace("X-Client-Ip", client_ip);
    return Client().Post(kStatusPath, headers, Gzip(chunk), "application/octet-stream");
  }

  // The settings travel in the URL and the body is empty. `query` goes out as given, so values
  // have to be percent-encoded by the caller.
  httplib::Result Control(const std::string& query) {
    return Client().Post("/control?" + query, "", "text/plain");
  }

  // Reads the file afresh from its start at each call. A file that cannot be opened gives no
  // lines, and a line that is not whole JSON makes parse throw, which fails the test.
  std::vector<nlohmann::json> Lines() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(out_path_);
    for (std::string line; std::getline(in, line);)
      lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  logging::FakeClock clock_;
  std::ostringstream out_;
  std::ostringstream err_;
  // The process id and the test's name keep tests that run at the same time from writing to one
  // file.
  std::string out_path_ = ::testing::TempDir() + "beacons-" + std::to_string(::getpid()) + "-" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                          ".jsonl";
  // Declared last and so destroyed first, while the clock and the streams passed to it still
  // exist.
  std::unique_ptr<BeaconCollector> collector_;
};

TEST_F(BeaconCollectorTest, PrintsThePortFirstAndAnswersStatusAndNewSessionRequests) {
  Start();
  // Compares the first line alone: a program that starts the collector on a free port can read the
  // port from there.
  EXPECT_EQ(out_.str().substr(0, out_.str().find('\n')),
            "listening on 127.0.0.1:" + std::to_string(collector_->port()));

  for (const std::string& path : {std::string(kStatusPath), std::string(kStatusPath) + "&ns=1"}) {
    auto response = Client().Get(path);
    ASSERT_TRUE(response) << httplib::to_string(response.error());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "type=m&cp=1&si=3");
  }
  // Without type=m this is no request of the SDK, so it gets a 404 and leaves both counts below at
  // 1.
  auto unknown = Client().Get("/mbeacon?srvid=1");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);

  const auto counts = collector_->counts();
  EXPECT_EQ(counts.status, 1);
  EXPECT_EQ(counts.new_session, 1);
}

TEST_F(BeaconCollectorTest, AnswersWithTheConfiguredBodyInEitherForm) {
  // The content type follows the form of the configured text: this JSON is sent as
  // application/json, and the key=value text set further down as text/plain.
  const std::string json =
      R"({"mobileAgentConfig":{"sendIntervalSec":2},"appConfig":{"capture":1}})";
  Start({"--response-json", json});
  auto first = Client().Get(kStatusPath);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, json);
  EXPECT_EQ(first->get_header_value("Content-Type"), "application/json");

  // The value holds '&' and '=' itself. Unencoded, "type=m&cp=0&id=5" would be split into a
  // response of "type=m" and two further settings.
  auto changed = Control("response=" + httplib::detail::encode_query_param("type=m&cp=0&id=5"));
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  auto second = PostBeacon(kChunk);  // beacon answers carry the settings too
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "type=m&cp=0&id=5");
  EXPECT_EQ(second->get_header_value("Content-Type"), "text/plain");
}

TEST_F(BeaconCollectorTest, WritesEachBeaconAsOneJsonLineAndShowsTheSession) {
  Start();
  auto response = PostBeacon(kChunk, "10.0.0.5");
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);

  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  const auto& line = lines[0];
  EXPECT_EQ(line["time"], "2020-06-01T12:00:00.000Z");  // the fake clock's time
  EXPECT_EQ(line["path"], "/mbeacon");
  EXPECT_EQ(line["query"]["app"], "demoapp");
  EXPECT_EQ(line["query"]["resp"], "json");
  EXPECT_EQ(line["headers"]["X-Client-IP"], "10.0.0.5");
  // PostBeacon names no encoding, so none may appear among the recorded headers.
  EXPECT_FALSE(line["headers"].contains("Content-Encoding"));
  EXPECT_EQ(line["prefix"]["vi"], "42");
  EXPECT_EQ(line["prefix"]["mp"], "1");
  // The prefix pairs are not counted here: the records begin at the first "et".
  ASSERT_EQ(line["records"].size(), 2u);
  EXPECT_EQ(line["records"][0]["et"], "18");
  EXPECT_EQ(line["records"][1]["na"], "Client Startup - Demo Application");
  EXPECT_EQ(line["records"][1]["t1"], "5000");

  // The device and session numbers are the prefix's vi=42 and sn=7, and the client address is the
  // one from the X-Client-Ip header.
  EXPECT_THAT(out_.str(), HasSubstr("new session device 42 session 7 · client 10.0.0.5"));
  EXPECT_THAT(out_.str(), HasSubstr("action \"Client Startup - Demo Application\" #1"));
  EXPECT_EQ(collector_->counts().recorded, 1);
}

TEST_F(BeaconCollectorTest, RefusesABodyThatIsNotGzipAndRecordsNothing) {
  Start();
  // The plain chunk begins with 'v', not with the gzip bytes 1f 8b. The body is refused before
  // anything is parsed, so the file stays empty and the post counts as invalid.
  auto response = Client().Post(kStatusPath, kChunk, "application/octet-stream");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 400);
  EXPECT_THAT(err_.str(), HasSubstr("not gzip"));
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(collector_->counts().invalid, 1);
}

// With a Content-Encoding header the HTTP layer has inflated the body before the collector sees
// it, so here plain chunk text must be accepted where it is otherwise refused.
TEST_F(BeaconCollectorTest, TakesABodyWhoseEncodingIsNamedAsHttpInflatedIt) {
  Start();
  auto client = Client();
  client.set_compress(true);  // "Content-Encoding: gzip"
  auto response = client.Post(kStatusPath, kChunk, "text/plain");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["headers"]["Content-Encoding"], "gzip");
  EXPECT_EQ(lines[0]["records"].size(), 2u);
}

// Counted on what arrives and on what it inflates to, however it is sent.
TEST_F(BeaconCollectorTest, RefusesBodiesOverTheLimitInEveryTransferAndEncoding) {
  // 65536 bytes. `big` is one byte longer, and the "vl" value of huge_chunk fills the limit by
  // itself, so the text before it takes the chunk over.
  constexpr std::size_t kLimit = 64 * 1024;
  Start({}, kLimit);
  // Compresses to a few hundred bytes.
  const std::string huge_chunk = std::string(kChunk) + "&et=11&na=x&vl=" + std::string(kLimit, 'x');
  const std::string big(kLimit + 1, 'b');
  const auto chunked = [&](const std::string& body) {
    // `body` is copied into the provider, which is called after chunked() has returned and its
    // argument may be gone. The 65537 bytes of `big` go out as 65 pieces of 1000 and one of 537.
    return [body](std::size_t offset, httplib::DataSink& sink) {
      // In pieces of 1000 bytes, each sent as an HTTP chunk.
      if (offset < body.size()) {
        sink.write(body.data() + offset, std::min<std::size_t>(1000, body.size() - offset));
      } else {
        // Without a length in the headers, done() is what tells the receiver that the body is
        // complete.
        sink.done();
      }
      return true;
    };
  };
  // A body that is too large as sent, or after the HTTP layer has inflated it, gets 413. The last
  // case names no encoding and is small as sent, so it passes that layer and fails when the
  // collector inflates it, which gives 400.
  const struct {
    const char* name;
    std::function<httplib::Result()> send;
    int status;
  } cases[] = {
      {"with a length", [&] { return Client().Post(kStatusPath, big, "application/octet-stream"); },
       413},
      {"chunked",
       [&] { return Client().Post(kStatusPath, chunked(big), "application/octet-stream"); }, 413},
      {"gzip-encoded, inflating past the limit",
       [&] {
         httplib::Headers headers{{"Content-Encoding", "gzip"}};
         return Client().Post(kStatusPath, headers, Gzip(huge_chunk), "text/plain");
       },
       413},
      {"gzip-encoded and chunked",
       [&] {
         httplib::Headers headers{{"Content-Encoding", "gzip"}};
         return Client().Post(kStatusPath, headers, chunked(Gzip(huge_chunk)), "text/plain");
       },
       413},
      {"a beacon inflating past the limit", [&] { return PostBeacon(huge_chunk); }, 400},
  };
  int refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = c.send();
    // The collector may close the connection before the client has sent everything.
    if (response) {
      EXPECT_EQ(response->status, c.status);
    }
    // The count has to rise by exactly one per case, also when the connection closed before an
    // answer was read. This is what proves the refusal in that event.
    EXPECT_EQ(collector_->counts().invalid, ++refused);
  }
  EXPECT_TRUE(Lines().empty());
  // Within the limit all is as before.
  auto fits = PostBeacon(kChunk);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200);
}

TEST_F(BeaconCollectorTest, OnlyAPostCarriesABody) {
  Start();
  // Built by hand because the client's Get takes no body. The one-byte body and its length have to
  // agree, or the server would wait for more.
  httplib::Request request;
  request.method = "GET";
  request.path = kStatusPath;
  request.body = "x";
  request.set_header("Content-Length", "1");
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  auto client = Client();
  ASSERT_TRUE(client.send(request, response, error)) << httplib::to_string(error);
  EXPECT_EQ(response.status, 400);
  // The path is that of a valid status request, so a count of 0 shows that the body was refused
  // before the request was taken as one.
  EXPECT_EQ(collector_->counts().status, 0);
}

// A web page the administrator opens can make the browser send a GET anywhere; it must not be
// able to reconfigure the collector.
TEST_F(BeaconCollectorTest, ControlChangesOnlyByPostAndOnlyWithText) {
  Start();
  // A GET that carries settings is refused with 405 and names the allowed method, while the bare
  // GET below reads the state. The zero failures and the default response there show that nothing
  // was applied.
  auto get = Client().Get("/control?fail=5&response=type%3Dm%26cp%3D0");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->get_header_value("Allow"), "POST");
  auto state = Client().Get("/control");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  const auto json = nlohmann::json::parse(state->body);
  EXPECT_EQ(json["faults"]["fail"], 0);
  EXPECT_EQ(json["response"], "type=m&cp=1&si=3");

  // Invalid UTF-8 once broke every later control request, a reset included.
  for (const char* query : {"response=type%3Dm%26x%3D%FF", "retry-after=%C0%80&fail=1",
                            "fail=1&retry-after=1%0D%0AX-Injected:%201"}) {
    SCOPED_TRACE(query);
    auto bad = Control(query);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
  }
  // Sent after the refused values on purpose: a reset has to work whatever was tried before it.
  auto reset = Control("reset=1");
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->status, 200);
  auto status = Client().Get(kStatusPath);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_EQ(status->body, "type=m&cp=1&si=3");
}

// A web page the administrator opens can make the browser post anywhere, and a page on a name of
// its own that resolves to 127.0.0.1 (DNS rebinding) reaches the collector with its own Host:
// such posts must not reconfigure it, while curl and the collector's own page may.
TEST_F(BeaconCollectorTest, ControlRefusesPostsThatMayComeFromAnotherSite) {
  Start();
  const std::string port = std::to_string(collector_->port());
  const std::string own = "127.0.0.1:" + port;
  // The first three cases may change the settings and the others may not. They vary Host, Origin
  // and Referer one by one, because a browser may send any of them and each has to match the
  // collector's own address including its port.
  const struct {
    const char* name;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"a tool (Host only)", {}, 200},
      {"its own page",
       {{"Origin", "http://" + own}, {"Referer", "http://" + own + "/#session=1"}},
       200},
      {"by the name localhost",
       {{"Host", "localhost:" + port}, {"Origin", "http://LOCALHOST:" + port}},
       200},
      {"another site's page", {{"Origin", "https://evil.example"}}, 403},
      {"a sandboxed page", {{"Origin", "null"}}, 403},
      {"another site's link", {{"Referer", "http://evil.example/page"}}, 403},
      {"another port", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"a look-alike name", {{"Referer", "http://" + own + ".evil.example/"}}, 403},
      {"a path on the origin", {{"Origin", "http://" + own + "/x"}}, 403},
      {"a rebound name", {{"Host", "evil.example:" + port}}, 403},
      {"another port in Host", {{"Host", "127.0.0.1:1"}}, 403},
  };
  // Each case asks for a different number of failures: the state shows whose post it applied.
  int applied = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Case i asks for i + 1 failures. The three accepted cases set 1, 2 and 3, and `applied` then
    // stays at 3, so a refused post that took effect would show as a number from 4 to 11.
    const int fail = static_cast<int>(i) + 1;
    auto response =
        Client().Post("/control?fail=" + std::to_string(fail), cases[i].headers, "", "text/plain");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, cases[i].status) << response->body;
    if (cases[i].status == 200) applied = fail;
    auto state = Client().Get("/control");
    ASSERT_TRUE(state);
    // Reading the state does not use up a failure, so the number stays comparable from case to
    // case.
    EXPECT_EQ(nlohmann::json::parse(state->body)["faults"]["fail"], applied);
  }

  // The web page and its data go only to pages of the collector's own address; the SDK's
  // requests are answered whatever name the agent knows the collector by.
  httplib::Headers rebound{{"Host", "evil.example:" + port}};
  // Three injected failures are still pending here, yet the served requests get 200: failures are
  // spent on the SDK's requests, not on the page, its data or the control state.
  for (const char* path : {"/", "/api/summary", "/api/sessions", "/control"}) {
    auto refused = Client().Get(path, rebound);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403) << path;
    auto served = Client().Get(path);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200) << path;
  }
  // Clears the pending failures, or the status request below would be answered with one of them
  // instead of 200.
  ASSERT_TRUE(Control("reset=1"));
  auto status = Client().Get(kStatusPath, rebound);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
}

// A page of another site can post to the collector without reading the answer (a no-cors fetch):
// it must not add sessions, nor push real ones out of memory. The browser names the page in the
// post's Origin; the SDK sends none.
TEST_F(BeaconCollectorTest, RefusesBeaconsThatPagesOfOtherSitesPost) {
  Start();
  const std::string port = std::to_string(collector_->port());
  // Unlike a control post, a beacon under a foreign Host is accepted, because agents may know the
  // collector by any name. What refuses it is an Origin or Referer that is not the collector's
  // own.
  const struct {
    const char* name;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"the SDK (no Origin)", {}, 200},
      {"the SDK under another name for the collector", {{"Host", "collector.example:80"}}, 200},
      {"the collector's own page", {{"Origin", "http://127.0.0.1:" + port}}, 200},
      {"another site's page", {{"Origin", "https://evil.example"}}, 403},
      {"a page on another port", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"a sandboxed page", {{"Origin", "null"}}, 403},
      {"another site's link", {{"Referer", "http://localhost:1/x"}}, 403},
  };
  int recorded = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Gives each post its own device number, 100 to 106, so that an accepted beacon makes a new
    // session. The total below can then be compared with the number recorded.
    const std::string chunk =
        std::regex_replace(kChunk, std::regex("vi=42"), "vi=" + std::to_string(100 + i));
    auto response =
        Client().Post(kStatusPath, cases[i].headers, Gzip(chunk), "application/octet-stream");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, cases[i].status) << response->body;
    if (cases[i].status == 200) ++recorded;
    EXPECT_EQ(collector_->counts().recorded, recorded);
    EXPECT_EQ(Lines().size(), static_cast<std::size_t>(recorded));
  }
  auto sessions = Client().Get("/api/sessions");
  ASSERT_TRUE(sessions);
  // Of the seven posts three are accepted and four refused, so the total is 3 and the count of 403
  // answers is 4.
  EXPECT_EQ(nlohmann::json::parse(sessions->body)["total"], recorded);
  EXPECT_EQ(collector_->counts().answers[403], 4);
  EXPECT_THAT(err_.str(), HasSubstr("beacon refused: a page of another site (Origin)"));
}

TEST_F(BeaconCollectorTest, PrintsTheQueryValuesOfRequestsEscaped) {
  Start();
  for (const char* extra : {"", "&ns=1"}) {
    // Decoded, the application holds escape sequences for colour and window title, a bell and a
    // line break followed by text that looks like a new entry. In "%07x" the 'x' is ordinary text
    // after the bell byte.
    auto response = Client().Get(std::string("/mbeacon?type=m&srvid=%07x&app=%1B%5B31m%1B%5D0%3B") +
                                 "owned%07%0A12:00:00 forged" + extra);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
  }
  EXPECT_EQ(out_.str().find('\x1b'), std::string::npos);
  EXPECT_EQ(out_.str().find('\x07'), std::string::npos);
  // The words themselves may be printed. What must not happen is that they begin a line, where
  // they would pass for one of the collector's own.
  EXPECT_THAT(out_.str(), Not(HasSubstr("\n12:00:00 forged")));
  for (const char* kind : {"status request", "new-session request"}) {
    EXPECT_THAT(out_.str(), HasSubstr(std::string(kind) +
                                      " (app \\x1b[31m\\x1b]0;owned\\x07\\n12:00:00 forged, "
                                      "server \\x07x)\n"));
  }
}

TEST_F(BeaconCollectorTest, ServesThePageAndTheSessionsItShows) {
  Start();
  // Posted before the page is read, so the session list and the summary have exactly this one
  // beacon to show.
  ASSERT_TRUE(PostBeacon(kChunk, "10.0.0.5"));
  auto page = Client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->get_header_value("Content-Security-Policy"), HasSubstr("default-src 'none'"));
  auto sessions = Client().Get("/api/sessions");
  ASSERT_TRUE(sessions);
  const auto list = nlohmann::json::parse(sessions->body);
  ASSERT_EQ(list["sessions"].size(), 1u);
  EXPECT_EQ(list["sessions"][0]["device"], "42");
  auto summary = Client().Get("/api/summary");
  ASSERT_TRUE(summary);
  const auto counts = nlohmann::json::parse(summary->body);
  EXPECT_EQ(counts["beacons"], 1);
  EXPECT_EQ(counts["records"], 2);
  // The page and the session list were answered with 200 as well, so a count of 1 shows that
  // "answers" leaves the web view's requests out.
  EXPECT_EQ(counts["answers"]["200"], 1);
  EXPECT_EQ(counts["kept"]["records"], 2);
  auto unknown = Client().Get("/api/nothing");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

// The page's script runs only as the text served, named by its hash, and no answer is read as a
// type other than the one it names.
TEST_F(BeaconCollectorTest, PolicyNamesThePagesScriptByItsHashAndNothingIsSniffed) {
  Start();
  auto page = Client().Get("/");
  ASSERT_TRUE(page);
  const std::string& html = page->body;
  const std::size_t open = html.find("<script>");
  const std::size_t close = html.find("</script>");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  // "<script>" has 8 characters. The hash covers the exact text between the tags, line breaks and
  // spaces included, so it is cut out untrimmed.
  const std::string script = html.substr(open + 8, close - open - 8);
  unsigned char digest[32];
  ::SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  // The 32 bytes of the digest become 44 base64 characters and a closing zero, which fit into the
  // 64.
  unsigned char base64[64] = {};
  ::EVP_EncodeBlock(base64, digest, sizeof(digest));
  const std::string policy = page->get_header_value("Content-Security-Policy");
  EXPECT_THAT(policy, HasSubstr("script-src 'sha256-" +
                                std::string(reinterpret_cast<char*>(base64)) + "';"));
  EXPECT_THAT(policy, HasSubstr("default-src 'none'"));
  EXPECT_THAT(policy, HasSubstr("frame-ancestors 'none'"));
  // 'unsafe-inline' would permit scripts and styles that no hash names, which would defeat the
  // policy.
  EXPECT_THAT(policy, Not(HasSubstr("unsafe-inline")));

  // One answer from each kind of path, refusals included: the page, its data, a 404, the control
  // state, a status answer, an accepted beacon and a 400. The header has to be on them all.
  std::vector<httplib::Result> answers;
  answers.push_back(Client().Get("/"));
  answers.push_back(Client().Get("/api/sessions"));
  answers.push_back(Client().Get("/api/nothing"));
  answers.push_back(Client().Get("/control"));
  answers.push_back(Client().Get(kStatusPath));
  answers.push_back(PostBeacon(kChunk));
  answers.push_back(Client().Post(kStatusPath, "not gzip", "application/octet-stream"));
  for (const httplib::Result& answer : answers) {
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff") << answer->status;
  }
}

// One session of `records` actions of about 130 bytes each, as one beacon: the prefix as one
// gzip member and the records as another, so that the same compressed records serve every
// session.
std::string SessionBeacon(int device, const std::string& gzipped_records) {
  // Joined gzip members inflate to one text. The records begin with '&', so they continue the
  // prefix without a separator here.
  return Gzip("vv=3&va=8.217.20300&ap=load&an=Load&vn=1&pt=1&tt=&vi=" + std::to_string(device) +
              "&sn=1&ip=10.0.0.5&dl=2&cl=2&vs=1&tx=1591012860000&tv=1591012800000&mp=1") +
         gzipped_records;
}

// Adds whole records until `bytes` is reached, so the text can be longer than asked for by less
// than one record. The ids and sequence numbers rise with each record, which keeps the records
// distinct.
std::string Records(std::size_t bytes) {
  std::string records;
  for (int id = 1; records.size() < bytes; ++id) {
    records +=
        "&et=1&it=1&na=SCCD - Session Creation (Client) of a launch&ca=" + std::to_string(id) +
        "&pa=0&s0=" + std::to_string(id) + "&t0=125167&s1=" + std::to_string(id + 1) + "&t1=1100";
  }
  return records;
}

TEST_F(BeaconCollectorTest, WritesEveryBeaconToItsFileWhileMemoryForgetsOldSessions) {
  Start({"--max-records-mib=1", "--quiet"});
  // Twenty beacons with 102400 bytes of records each come to nearly 2 MiB of text, against a bound
  // of 1 MiB. Some sessions have to be forgotten however the store counts.
  const std::string records = Gzip(Records(100 << 10));
  for (int device = 1; device <= 20; ++device) {
    auto response =
        Client().Post(kStatusPath, SessionBeacon(device, records), "application/octet-stream");
    ASSERT_TRUE(response);
    ASSERT_EQ(response->status, 200);
  }
  EXPECT_EQ(Lines().size(), 20u);
  auto summary = Client().Get("/api/summary");
  ASSERT_TRUE(summary);
  const auto kept = nlohmann::json::parse(summary->body)["kept"];
  EXPECT_LE(kept["bytes"], 1 << 20);
  EXPECT_GT(kept["evicted-sessions"], 0);
  // Each device posts one session, so kept and forgotten sessions together have to make 20: none
  // is lost uncounted and none is counted twice.
  EXPECT_EQ(kept["sessions"].get<int>() + kept["evicted-sessions"].get<int>(), 20);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's own bookkeeping and its delayed reuse of freed memory swell the process, so
// resident memory says little about the collector in such a build.
constexpr bool kSanitizedHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// __has_feature is asked in a nested condition because a compiler that lacks it could not parse
// the call, even behind a defined() check in the same line.
constexpr bool kSanitizedHeap = true;
#else
constexpr bool kSanitizedHeap = false;
#endif
#else
constexpr bool kSanitizedHeap = false;
#endif

// The highest resident memory of this process since it was last reset, from the kernel.
std::size_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The line reads like "VmHWM:   2048 kB". stoull skips the blanks after the label and stops at
    // the unit, and the shift turns 2048 kB into 2097152 bytes.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) << 10;
  }
  return 0;
}

bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  // Writing 5 to clear_refs sets the peak back to the present resident size. The flush sends it to
  // the kernel now, so that the stream's state tells whether the write was accepted.
  clear << "5" << std::flush;
  return static_cast<bool>(clear);
}

// The collector once kept every record it saw (25 posts of 741 KB took it to 2.48 GB), and later
// held every large beacon being posted decoded at once (30 sessions of 100,000 records posted by 8
// clients took it to 4.3 times its bound). Posted eight times its bound of records, as 2 GiB would
// be against the default 256 MiB, in beacons of its bound's size by four clients at once, the
// process stays within the bound plus what one beacon in flight needs.
TEST_F(BeaconCollectorTest, MemoryStaysWithinTheBoundOfRecords) {
  constexpr std::size_t kBound = 4 << 20;
  // Two rounds by four clients post 8 beacons of 4 MiB, 32 MiB of records in all, which is the
  // eight times named above.
  constexpr std::size_t kBeacon = kBound;
  constexpr int kClients = 4;
  // What requests in flight, their threads' heaps and the test's own client take; with the
  // beacons decoded side by side the same posts grow the process by more than 100 MB.
  constexpr std::size_t kMargin = 40 << 20;
  // Runs without an output file. The 0 leaves the limit on bodies as the options set it, which has
  // to admit a beacon of 4 MiB.
  Start({"--max-records-mib=4", "--quiet"}, 0, false);
  const std::string records = Gzip(Records(kBeacon));
  // Reset after the records have been built and compressed, so the large text needed for that does
  // not count as the collector's peak. Under a sanitizer the reset is not even tried.
  const bool measured = !kSanitizedHeap && ResetPeakResident();
  const std::size_t before = PeakResidentBytes();
  // Under a sanitizer only the counts are checked, on less.
  const int rounds = kSanitizedHeap ? 1 : 2;
  // Shared by the clients, so that each post takes a device number of its own and makes a new
  // session instead of adding to one.
  std::atomic<int> device{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int round = 0; round < rounds; ++round) {
        auto response =
            Client(std::chrono::seconds(120))
                .Post(kStatusPath, SessionBeacon(++device, records), "application/octet-stream");
        // Threads only count what went wrong, and the test's own thread asserts on the count after
        // joining them.
        if (!response || response->status != 200) ++refused;
      }
    });
  }
  for (std::thread& client : clients)
    client.join();
  ASSERT_EQ(refused, 0);
  // Read before the summary is requested, so that building that answer does not add to the
  // measured peak.
  const std::size_t peak = PeakResidentBytes();
  auto summary = Client().Get("/api/summary");
  ASSERT_TRUE(summary);
  const auto kept = nlohmann::json::parse(summary->body)["kept"];
  EXPECT_LE(kept["bytes"], kBound);
  EXPECT_GT(kept["evicted-sessions"], 0);
  // Comes after the checks on the counts, which hold in any build. It also applies when the kernel
  // did not accept the reset, as the peak would then include earlier tests.
  if (!measured) GTEST_SKIP() << "no resident memory to measure under a sanitizer";
  // The peak cannot fall between the two readings, so the unsigned difference does not wrap.
  EXPECT_LE(peak - before, kBound + kMargin)
      << "peak " << (peak >> 20) << " MiB, " << (before >> 20) << " MiB before";
}

TEST_F(BeaconCollectorTest, PrintsControlCharactersEscaped) {
  Start();
  ASSERT_TRUE(
      PostBeacon(std::string(kChunk) + "&et=10&it=1&na=%1B[2J%1B]0;owned%07&pa=0&s0=9&t0=0"));
  auto control = Control("response=" + httplib::detail::encode_query_param("type=m&x=\x1b[31m"));
  ASSERT_TRUE(control);
  EXPECT_EQ(control->status, 200);
  EXPECT_EQ(out_.str().find('\x1b'), std::string::npos);
  EXPECT_THAT(out_.str(), HasSubstr("event \"\\x1b[2J\\x1b]0;owned\\x07\""));
  EXPECT_THAT(out_.str(), HasSubstr("control: response=type=m&x=\\x1b[31m"));
}

TEST_F(BeaconCollectorTest, AnswersTheNextRequestsWithTheInjectedCode) {
  Start({"--fail", "1", "--fail-code", "503"});  // from the command line
  auto from_flag = Client().Get(kStatusPath);
  ASSERT_TRUE(from_flag);
  EXPECT_EQ(from_flag->status, 503);
  // No retry-after was given with the flags, so the header has to be absent and not merely empty.
  EXPECT_FALSE(from_flag->has_header("Retry-After"));

  auto control = Control("fail=2&code=429&retry-after=30");
  ASSERT_TRUE(control);
  EXPECT_EQ(control->status, 200);
  EXPECT_EQ(nlohmann::json::parse(control->body)["faults"]["fail"], 2);

  // The order matters: the status request and the first beacon use up the two failures, so the
  // second beacon is the first to be accepted. Failures are shared by both kinds of request.
  auto status = Client().Get(kStatusPath);
  auto beacon = PostBeacon(kChunk);
  auto after = PostBeacon(kChunk);
  ASSERT_TRUE(status && beacon && after);
  EXPECT_EQ(status->status, 429);
  EXPECT_EQ(status->get_header_value("Retry-After"), "30");
  EXPECT_EQ(beacon->status, 429);
  EXPECT_EQ(after->status, 200);
  // Only the accepted beacon is recorded: a refused one will come again.
  EXPECT_EQ(Lines().size(), 1u);
  // One failure from the command line and two from the control post. The accepted control post is
  // missing from the answers below, which hold a single 200, for the beacon.
  EXPECT_EQ(collector_->counts().rejected, 3);
  EXPECT_EQ(collector_->counts().answers, (std::map<int, int>{{200, 1}, {429, 2}, {503, 1}}));

  auto bad = Control("fail=x");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

// A window of time in which every request fails, as while a backend restarts.
TEST_F(BeaconCollectorTest, AnswersEveryRequestOfAWindowWithTheInjectedCode) {
  Start();
  auto control = Control("fail-ms=30000&code=500");
  ASSERT_TRUE(control);
  EXPECT_EQ(control->status, 200);
  EXPECT_GT(nlohmann::json::parse(control->body)["faults"]["fail-until-ms"], 0);

  // Three posts do not use the window up. Unlike a number of failures, it ends by the clock alone.
  for (int i = 0; i < 3; ++i) {
    auto during = PostBeacon(kChunk);
    ASSERT_TRUE(during);
    EXPECT_EQ(during->status, 500);
  }
  clock_.Advance(std::chrono::seconds(29));
  auto status = Client().Get(kStatusPath);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 500);
  // Now exactly 30 seconds after the start: the window's end is no longer part of it, and the next
  // request is accepted.
  clock_.Advance(std::chrono::seconds(1));
  auto after = PostBeacon(kChunk);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  EXPECT_EQ(Lines().size(), 1u);
  // Three beacons and one status request fell into the window.
  EXPECT_EQ(collector_->counts().rejected, 4);

  // A number of failures and a window exclude each other, so a post that asks for both is refused.
  auto both = Control("fail=1&fail-ms=10");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->status, 400);
}

TEST_F(BeaconCollectorTest, DelaysAnswersOnItsClock) {
  Start();
  ASSERT_TRUE(Control("delay-ms=5000"));
  // Sent from another thread, because the call blocks until this one has advanced the clock.
  auto pending = std::async(std::launch::async, [this] { return Client().Get(kStatusPath); });
  // Wait until the request is held on the clock. Advancing earlier would let the delay start from
  // the later time, and the steps below would not reach its end.
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // One millisecond short of the 5000, so the answer must still be held. The 50 ms waits are real
  // time, in which an answer sent too early would arrive.
  clock_.Advance(std::chrono::milliseconds(4999));
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock_.Advance(std::chrono::milliseconds(1));
  auto response = pending.get();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);

  // With the delay back at 0 the answer has to come without the clock moving, or the client would
  // run into its timeout of 5 seconds.
  ASSERT_TRUE(Control("delay-ms=0"));
  EXPECT_TRUE(Client().Get(kStatusPath));
}

TEST_F(BeaconCollectorTest, StopCutsADelayShort) {
  // Ten minutes on a clock that this test does not advance, so only Stop can end the wait.
  Start({"--delay-ms", "600000"});
  auto pending = std::async(std::launch::async, [this] { return Client().Get(kStatusPath); });
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  collector_->Stop();
  auto response = pending.get();
  ASSERT_TRUE(response);
  // The held request still gets an answer, a 503, instead of a connection that just closes.
  EXPECT_EQ(response->status, 503);
}

TEST_F(BeaconCollectorTest, RefusesConnectionsForAPeriodThenAnswersOnTheSamePort) {
  Start();
  // Noted before the refusal begins, to compare with the port after the collector listens again.
  const int port = collector_->port();
  auto control = Control("refuse-ms=30000");
  ASSERT_TRUE(control);
  EXPECT_EQ(control->status, 200);
  // The control post itself is still answered, and its answer already reports that the collector
  // no longer listens.
  EXPECT_FALSE(nlohmann::json::parse(control->body)["listening"]);

  auto refused = Client().Get(kStatusPath);
  ASSERT_FALSE(refused);
  // The failure has to come from connecting. An HTTP error status would mean that something was
  // still accepting connections.
  EXPECT_EQ(refused.error(), httplib::Error::Connection);

  ASSERT_TRUE(clock_.AwaitWaiters(1));
  clock_.Advance(std::chrono::seconds(29));
  // After 29 of the 30 seconds the port has to be closed still. The wait of 50 ms is real time, as
  // are the 2 seconds further down, which leave room for opening the port again.
  EXPECT_FALSE(collector_->AwaitListening(std::chrono::milliseconds(50)));
  EXPECT_FALSE(PostBeacon(kChunk));
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(collector_->AwaitListening(std::chrono::seconds(2)));

  EXPECT_EQ(collector_->port(), port);
  auto answered = PostBeacon(kChunk);
  ASSERT_TRUE(answered) << httplib::to_string(answered.error());
  EXPECT_EQ(answered->status, 200);
  // The post made during the refusal did not reach the collector, so the file holds the later one
  // alone.
  EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(BeaconCollectorTest, RefusesFromTheStartWhenAskedOnTheCommandLine) {
  Start({"--refuse-ms", "10000"});
  // The port is known and printed although connections are refused from the start, so whoever
  // reads the output can already aim at it.
  EXPECT_THAT(out_.str(),
              HasSubstr("listening on 127.0.0.1:" + std::to_string(collector_->port())));
  EXPECT_FALSE(Client().Get(kStatusPath));
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  clock_.Advance(std::chrono::seconds(10));
  ASSERT_TRUE(collector_->AwaitListening(std::chrono::seconds(2)));
  auto response = Client().Get(kStatusPath);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

TEST_F(BeaconCollectorTest, FailsToStartOnAPortInUse) {
  Start();
  // Names the running collector's port explicitly. The second collector has to report the conflict
  // as a failed start, with streams of its own so that its output does not mix with the first
  // one's.
  auto options = CollectorOptions::Parse({"--port", std::to_string(collector_->port())});
  ASSERT_TRUE(options.ok());
  std::ostringstream out, err;
  BeaconCollector second(*options, clock_, out, err);
  EXPECT_FALSE(second.Start().ok());
}

}  // namespace
}  // namespace vantrel::collector
