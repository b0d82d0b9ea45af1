// The parts of the transport that both backends share.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "gunzip.h"
#include "transport/cancellation.h"
#include "transport/gzip.h"
#include "transport/proxy_url.h"
#include "transport/transport.h"

namespace orvane::transport {
namespace {

using orvane::testing::Gunzip;

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ProxyURLTest, TakesTheURLApartAndKeepsTheCredentialsOutOfItsTextForms) {
  struct Case {
    std::string text;
    std::string address;
    std::string user;
    std::string password;
    bool credentials;
  };
  for (const Case& c : {
           Case{"http://proxy:3128", "http://proxy:3128", "", "", false},
           Case{"proxy.corp:8080", "http://proxy.corp:8080", "", "", false},
           Case{"HTTPS://u:s3cr%40t%3A@proxy:443/", "https://proxy:443", "u", "s3cr@t:", true},
           Case{"http://dom%5Cuser:pw@[::1]:8080", "http://[::1]:8080", "dom\\user", "pw", true},
           Case{"http://user@proxy", "http://proxy", "user", "", true},
       }) {
    SCOPED_TRACE(c.text);
    auto url = ProxyURL::Parse(c.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->Address(), c.address);
    EXPECT_EQ(url->username, c.user);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->hasCredentials, c.credentials);
    if (!c.password.empty()) {
      EXPECT_THAT(url->Redacted(), Not(HasSubstr(c.password)));
      EXPECT_THAT(url->Redacted(), HasSubstr("********@"));
    }
  }
}

TEST(ProxyURLTest, RefusesTextThatIsNoProxyURL) {
  for (const char* text :
       {"", "http://", "http://:8080", "http://proxy:0", "http://proxy:70000", "http://proxy:80a",
        "http://[::1", "http://u:%zz@proxy", "1http://p", "http://pro xy:80"}) {
    EXPECT_FALSE(ProxyURL::Parse(text).has_value()) << text;
  }
}

TEST(TransportCoreTest, RefusesRequestsThatWouldChangeOnTheWire) {
  Request good{"POST", "http://h/p?a=b", {{"X-Client-IP", "10.0.0.1"}}, "body", nullptr};
  EXPECT_FALSE(ValidateRequest(good).has_value());

  auto with = [&](auto change) {
    Request r = good;
    change(r);
    return ValidateRequest(r).has_value();
  };
  EXPECT_TRUE(with([](Request& r) { r.headers[0].second = "10.0.0.1\r\nX-Evil: 1"; }));
  EXPECT_TRUE(with([](Request& r) { r.headers[0].second = std::string("a\0b", 3); }));
  EXPECT_TRUE(with([](Request& r) { r.headers[0].first = "X-Client IP"; }));
  EXPECT_TRUE(with([](Request& r) { r.headers[0].first = "X:Y"; }));
  EXPECT_TRUE(with([](Request& r) { r.method = "GET /x"; }));
  EXPECT_TRUE(with([](Request& r) { r.url = "http://h/p?a=b\r\nHost: x"; }));
  EXPECT_TRUE(with([](Request& r) { r.url = ""; }));
}

TEST(TransportCoreTest, ReadsStatusLinesAndHeaderLines) {
  EXPECT_EQ(StatusFromStatusLine("HTTP/1.1 429 Too Many Requests\r\n"), "429 Too Many Requests");
  EXPECT_EQ(StatusFromStatusLine("HTTP/2 200 \r\n"), "200");
  EXPECT_EQ(StatusFromStatusLine("Retry-After: 5\r\n"), "");

  HttpHeaders headers;
  ParseHeaderLine("Retry-After:  120 \r\n", headers);
  ParseHeaderLine("retry-after: 7", headers);
  ParseHeaderLine("no colon here", headers);
  ParseHeaderLine(": empty name", headers);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers.at("RETRY-AFTER"), (std::vector<std::string>{"120", "7"}));
}

TEST(GzipTest, CompressesToAGzipStreamThatDecodesToTheInput) {
  std::string repetitive;
  for (int i = 0; i < 2000; ++i)
    repetitive += "et=12&na=value&vl=" + std::to_string(i % 10) + "&";
  for (const std::string& input : {std::string(), std::string("vv=3&va=8.217.20300"), repetitive}) {
    GzipResult result = GzipCompress(input);
    ASSERT_FALSE(result.error.has_value());
    ASSERT_GE(result.data.size(), 18u);  // header and trailer
    EXPECT_EQ(static_cast<unsigned char>(result.data[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(result.data[1]), 0x8b);
    EXPECT_EQ(Gunzip(result.data), input);
  }
  EXPECT_LT(GzipCompress(repetitive).data.size(), repetitive.size() / 10);
}

TEST(CancellationTest, RunsEachCallbackOnceAndNoneAfterItLeft) {
  auto cancellation = std::make_shared<Cancellation>();
  int first = 0;
  int second = 0;
  {
    CancellationScope left(cancellation, [&] { ++second; });
  }
  CancellationScope kept(cancellation, [&] { ++first; });

  cancellation->Cancel();
  cancellation->Cancel();

  EXPECT_TRUE(cancellation->IsCancelled());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  // Too late to register: nothing is kept, the caller sees IsCancelled.
  EXPECT_EQ(cancellation->Register([&] { ++first; }), 0u);
  EXPECT_EQ(first, 1);
}

TEST(CancellationTest, CancelFromAnotherThreadReachesTheRegisteredCallback) {
  auto cancellation = std::make_shared<Cancellation>();
  std::atomic<int> calls{0};
  CancellationScope scope(cancellation, [&] { ++calls; });

  std::async(std::launch::async, [&] { cancellation->Cancel(); }).get();

  EXPECT_EQ(calls.load(), 1);
}

TEST(SharedTransportTest, OneTransportPerSettings) {
  TransportSettings plain;
  TransportSettings insecure;
  insecure.VerifyCertificates = false;
  TransportSettings proxied;
  proxied.ProxyURL = "http://proxy:3128";

  EXPECT_EQ(SharedTransport(plain), SharedTransport(TransportSettings{}));
  EXPECT_NE(SharedTransport(plain), SharedTransport(insecure));
  EXPECT_NE(SharedTransport(plain), SharedTransport(proxied));
  EXPECT_EQ(SharedTransport(proxied), SharedTransport(proxied));
}

}  // namespace
}  // namespace orvane::transport
