#include "agent/endpoints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "agent/sessionless_orvane.h"
#include "logging/memory_logger.h"
#include "orvane/proxy_url.h"

namespace vantrel::agent {
namespace {

using ::testing::ElementsAre;

Endpoints Parse(const std::string& text) {
  std::istringstream in(text);
  return ParseDeploymentConf(in).endpoints;
}

TEST(EndpointsTest, ServerAndTenantLines) {
  struct Case {
    const char* text;
    std::vector<std::string> servers;
    std::string tenant;
  };
  const Case cases[] = {
      {"Server={https://a:443/communication;*https://b:443/communication}\nTenant=T\n",
       {"https://a:443", "https://b:443"},
       "T"},
      {"Server=https://a/communication\r\n", {"https://a"}, ""},
      {"Server={a;;b}\nTenant=x\nTenant=y", {"a", "", "b"}, "y"},
      {"# comment\nServerName=z\n", {}, ""},
  };
  for (const Case& c : cases) {
    const Endpoints e = Parse(c.text);
    EXPECT_EQ(e.Servers, c.servers) << c.text;
    EXPECT_EQ(e.Tenant, c.tenant) << c.text;
  }
  EXPECT_EQ(BeaconURL("a", ""), "a/mbeacon/");
}

TEST(EndpointsTest, OverlongLineStopsReadingButKeepsWhatCameBefore) {
  std::istringstream in("Server=a\n" + std::string(70 * 1024, 'x') + "\nTenant=late\n");
  const ParsedEndpoints parsed = ParseDeploymentConf(in);
  EXPECT_TRUE(parsed.readError);
  EXPECT_THAT(parsed.endpoints.Servers, ElementsAre("a"));
  EXPECT_EQ(parsed.endpoints.Tenant, "");
}

TEST(EndpointsTest, MissingFileGivesNoServers) {
  logging::MemoryLogger log;
  const Endpoints e = GetHalyardEndpoints(log, "/nonexistent/deployment.conf");
  EXPECT_TRUE(e.Servers.empty());
  EXPECT_EQ(log.Count("Trying to read /nonexistent/deployment.conf"), 1u);
  EXPECT_EQ(log.AtLevel(logging::Level::Error).size(), 1u);
}

TEST(EndpointsTest, ProxyURLCarriesCredentialsOnlyWhenAllAreSet) {
  logging::MemoryLogger log;
  models::Config c;
  c.ProxyAddress = "http://proxy:3128";
  EXPECT_EQ(buildProxyURL(c, log), "http://proxy:3128");
  c.ProxyUsername = "u";
  EXPECT_EQ(buildProxyURL(c, log), "http://proxy:3128");  // no password: no credentials
  c.ProxyPassword = "p@ss:w/rd";
  EXPECT_EQ(buildProxyURL(c, log), "http://u:p%40ss%3Aw%2Frd@proxy:3128");
  // User information in the address is replaced as a whole: it ends at the address's last "@",
  // where the transport's parser ends it too.
  c.ProxyAddress = "http://old:p@ss@proxy:3128";
  EXPECT_EQ(buildProxyURL(c, log), "http://u:p%40ss%3Aw%2Frd@proxy:3128");
  const auto parsed = orvane::ProxyURL::Parse(buildProxyURL(c, log));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->username, "u");
  EXPECT_EQ(parsed->password, "p@ss:w/rd");
  EXPECT_EQ(parsed->Address(), "http://proxy:3128");

  c.ProxyAddress = "not a url";
  EXPECT_EQ(buildProxyURL(c, log), "not a url");
  EXPECT_TRUE(log.Contains("Could not parse the proxy url"));
  // The unparsable text is not used, and the password never reaches the log.
  const orvane::TransportSettings transport = MakeTransport(c, log);
  EXPECT_FALSE(transport.ProxyURL);
  EXPECT_TRUE(log.Contains("Could not parse proxyURLE"));
  for (const auto& line : log.Lines())
    EXPECT_EQ(line.find("p@ss"), std::string::npos) << line;
}

// One table of addresses: the agent uses the proxy exactly when the SDK's transport takes it,
// and says "Could not parse proxyURLE" (and goes direct) exactly when the transport would refuse.
TEST(EndpointsTest, ProxyAddressesGetTheTransportsVerdict) {
#ifdef _WIN32
  constexpr bool kWinHttp = true;  // a named proxy of WinHTTP speaks plain HTTP only
#else
  constexpr bool kWinHttp = false;
#endif
  struct Case {
    const char* address;
    bool used;
  };
  const Case cases[] = {
      {"http://proxy.example.com:3128", true},
      {"proxy.example.com:3128", true},
      {"//proxy:8080", true},
      {"HTTP://proxy", true},
      {"http://user:p@ss@proxy:3128", true},
      {"http://[::1]:3128", true},
      {"https://proxy:443", !kWinHttp},
      {"socks5://proxy:1080", !kWinHttp},
      {"ftp://proxy:21", false},
      {"http://[::1", false},
      {"http://proxy:99999", false},
      {"http://proxy:0", false},
      {"http://:3128", false},
      {"http://", false},
      {"ht tp://proxy", false},
      {"http://pro xy:3128", false},
      {"http://us%zzer:pw@proxy", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    logging::MemoryLogger log;
    models::Config config;
    config.ProxyAddress = c.address;
    const orvane::TransportSettings transport = MakeTransport(config, log);
    const std::optional<std::string> refusal = orvane::ProxyURLError(c.address);
    EXPECT_EQ(!refusal, c.used);
    EXPECT_EQ(transport.ProxyURL.has_value(), c.used);
    if (c.used) {
      EXPECT_EQ(*transport.ProxyURL, c.address);
    }
    const auto entry = log.Find("Could not parse proxyURLE");
    ASSERT_EQ(entry.has_value(), !c.used);
    if (entry) {
      EXPECT_EQ(entry->level, logging::Level::Error);
      EXPECT_EQ(entry->Field("error"), *refusal);
      EXPECT_EQ(entry->Field("proxyUrl"), "");
    }
  }
}

// Whatever the form of the address and wherever the password sits, no log entry of any level
// shows it: "Initializing Orvane" and the parse errors show the address with "xxxxx" instead.
TEST(EndpointsTest, APasswordInTheProxyAddressNeverReachesTheLog) {
  for (const char* address :
       {"http://user:s3cret@proxy:3128", "http://user:s3cret@pro xy:3128",
        "http://user:s3c/ret@proxy:3128", "user:s3cret@proxy", "ftp://user:s3cret@proxy",
        // A password with a delimiter unescaped, after digits that read as a port.
        "http://alice:1234/s3cret@proxy", "http://alice:1234?s3cret@proxy",
        "http://alice:1234#s3cret@proxy", "alice://s3cret@proxy"}) {
    SCOPED_TRACE(address);
    logging::MemoryLogger log(logging::Level::Trace);
    models::Config config;
    config.ProxyAddress = address;
    config.ProxyUsername = "agent";
    config.ProxyPassword = "s3cret";
    (void)MakeTransport(config, log);
    config.ProxyUsername.clear();
    (void)MakeTransport(config, log);
    LogInitializingOrvane(config, log);
    ASSERT_TRUE(log.Find("Initializing Orvane").has_value());
    EXPECT_EQ(config.Dump().find("s3c"), std::string::npos);
    for (const auto& line : log.Lines()) {
      EXPECT_EQ(line.find("s3c"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(orvane::RedactProxyURL("http://user:s3cret@proxy:3128"), "http://xxxxx@proxy:3128");
}

// The proxy user name is hidden like one written into the address: neither form of the
// credentials is shown, and an empty one stays empty.
TEST(EndpointsTest, TheProxyUserNameIsHiddenLikeOneInTheAddress) {
  const struct {
    const char* address;
    const char* username;
    const char* logged;
  } cases[] = {
      {"http://proxy:3128", "DOMAIN\\svc-agent", "xxxxx"},
      {"http://svc-agent@proxy:3128", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    logging::MemoryLogger log(logging::Level::Trace);
    models::Config config;
    config.ProxyAddress = c.address;
    config.ProxyUsername = c.username;
    LogInitializingOrvane(config, log);
    const auto entry = log.Find("Initializing Orvane");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->Field("ProxyUsername"), c.logged);
    for (const auto& line : log.Lines())
      EXPECT_EQ(line.find("svc-agent"), std::string::npos) << line;
  }
}

// An SDK object whose first exchange succeeds or not, and that remembers being shut down.
class FakeOrvane final : public vantrel::testing::SessionlessOrvane {
 public:
  explicit FakeOrvane(bool answers) : answers_(answers) {}
  void Shutdown() override { shutDown = true; }
  bool WaitForInitCompletion() override { return answers_; }
  bool WaitForInitCompletionTimeout(std::chrono::nanoseconds) override { return answers_; }
  bool shutDown = false;

 private:
  bool answers_;
};

TEST(EndpointsTest, ConnectsToTheFirstServerThatAnswersAndShutsDownTheOthers) {
  logging::MemoryLogger log;
  std::vector<std::shared_ptr<FakeOrvane>> built;
  std::vector<std::string> urls;
  const SdkFactory build = [&](const std::string& url) {
    urls.push_back(url);
    built.push_back(std::make_shared<FakeOrvane>(url.find("good") != std::string::npos));
    return built.back();
  };

  auto connected = ConnectWithEndpoints({{"http://dead", "http://good"}, "T"}, build, log);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->get(), built[1].get());
  EXPECT_THAT(urls, ElementsAre("http://dead/mbeacon/T", "http://good/mbeacon/T"));
  EXPECT_TRUE(built[0]->shutDown);
  EXPECT_FALSE(built[1]->shutDown);
  EXPECT_TRUE(log.Contains("Could not connect using http://dead/mbeacon/T, moving on"));
  EXPECT_TRUE(log.Contains("Sucessfully connected using http://good/mbeacon/T"));

  auto none = ConnectWithEndpoints({{"http://dead"}, ""}, build, log);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "could not connect to any valid endpoints");
  EXPECT_FALSE(ConnectWithEndpoints({}, build, log));
}

// A stop during an attempt ends the search: the attempt is shut down, no further server is tried
// and none is blamed; a factory that gives no object ends it too.
TEST(EndpointsTest, AStopOrAFactoryThatGivesNothingEndsTheSearch) {
  const Endpoints three{{"http://a", "http://b", "http://c"}, "T"};
  logging::MemoryLogger log;
  bool stopping = false;
  std::vector<std::shared_ptr<FakeOrvane>> built;
  const SdkFactory build = [&](const std::string&) {
    built.push_back(std::make_shared<FakeOrvane>(false));
    stopping = true;  // the stop begins while the first attempt waits
    return built.back();
  };
  EXPECT_FALSE(
      ConnectWithEndpoints(three, build, log, std::chrono::seconds(10), [&] { return stopping; }));
  ASSERT_EQ(built.size(), 1u);
  EXPECT_TRUE(built[0]->shutDown);
  EXPECT_FALSE(log.Contains("moving on"));

  int calls = 0;
  const SdkFactory none = [&](const std::string&) -> std::shared_ptr<orvane::Orvane> {
    ++calls;
    return nullptr;
  };
  EXPECT_FALSE(ConnectWithEndpoints(three, none, log));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vantrel::agent
