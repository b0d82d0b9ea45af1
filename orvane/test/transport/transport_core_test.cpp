// The parts of the transport that both backends share.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "gunzip.h"
#include "orvane/proxy_url.h"
#include "transport/cancellation.h"
#include "transport/gzip.h"
#include "transport/transport.h"

namespace orvane::transport {
namespace {

using orvane::testing::Gunzip;

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ProxyURLTest, TakesTheURLApartAndPutsItTogetherAgain) {
  struct Case {
    std::string text;
    std::string address;
    std::string user;
    std::string password;
    bool credentials;
    std::string string;
  };
  for (const Case& c : {
           Case{"http://proxy:3128", "http://proxy:3128", "", "", false, "http://proxy:3128"},
           Case{"proxy.corp:8080", "http://proxy.corp:8080", "", "", false,
                "http://proxy.corp:8080"},
           Case{"//proxy.corp:8080", "http://proxy.corp:8080", "", "", false,
                "http://proxy.corp:8080"},
           Case{"HTTPS://u:s3cr%40t%3A@proxy:443/", "https://proxy:443", "u", "s3cr@t:", true,
                "https://u:s3cr%40t%3A@proxy:443"},
           Case{"http://dom%5Cuser:pw@[::1]:8080", "http://[::1]:8080", "dom\\user", "pw", true,
                "http://dom%5Cuser:pw@[::1]:8080"},
           Case{"http://user@proxy", "http://proxy", "user", "", true, "http://user:@proxy"},
           // The user information ends at the last "@".
           Case{"http://old:p@ss@proxy", "http://proxy", "old", "p@ss", true,
                "http://old:p%40ss@proxy"},
           // IPv6 literals: compressed, with an IPv4 tail, with a zone.
           Case{"http://[2001:db8::7]:3128", "http://[2001:db8::7]:3128", "", "", false,
                "http://[2001:db8::7]:3128"},
           Case{"http://[::ffff:192.0.2.1]", "http://[::ffff:192.0.2.1]", "", "", false,
                "http://[::ffff:192.0.2.1]"},
           Case{"http://[1:2:3:4:5:6:7:8]:80", "http://[1:2:3:4:5:6:7:8]:80", "", "", false,
                "http://[1:2:3:4:5:6:7:8]:80"},
           Case{"http://[fe80::1%25eth0]:3128", "http://[fe80::1%25eth0]:3128", "", "", false,
                "http://[fe80::1%25eth0]:3128"},
       }) {
    SCOPED_TRACE(c.text);
    auto url = ProxyURL::Parse(c.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->Address(), c.address);
    EXPECT_EQ(url->username, c.user);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->hasCredentials, c.credentials);
    EXPECT_EQ(url->String(), c.string);
    // What String writes reads back the same.
    auto again = ProxyURL::Parse(url->String());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->username, c.user);
    EXPECT_EQ(again->password, c.password);
    EXPECT_EQ(again->Address(), c.address);
  }
}

TEST(ProxyURLTest, RefusesTextThatIsNoProxyURLWithAReasonThatDoesNotQuoteIt) {
  for (const char* text :
       {"", "http://", "http://:8080", "http://proxy:0", "http://proxy:70000", "http://proxy:80a",
        "http://proxy:99999999999999999999", "http://[::1", "http://u:%zz@proxy", "1http://p",
        "http://pro xy:80", "//", "http://pro\x01xy",
        // Brackets hold an IPv6 address and nothing else.
        "http://[[proxy]:3128", "http://[proxy]:3128", "http://[]:3128", "http://[::1]]:3128",
        "http://proxy]:3128", "http://pro[xy:3128", "http://[1:2:3:4:5:6:7:8:9]",
        "http://[1:2:3:4:5:6:7]", "http://[1::2::3]", "http://[:::1]", "http://[1:2:]",
        "http://[12345::1]", "http://[::g]", "http://[::256.0.0.1]", "http://[::1.2.3]",
        "http://[::01.2.3.4]", "http://[1:2:3:4:5:6:7::1.2.3.4]", "http://[fe80::1%25]",
        "http://[fe80::1%eth0]"}) {
    std::string error;
    EXPECT_FALSE(ProxyURL::Parse(text, &error).has_value()) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_TRUE(std::string_view(text).empty() || error.find(text) == std::string::npos) << text;
  }
}

TEST(ProxyURLTest, RedactionHidesTheUserInformationAndKeepsTheRest) {
  struct Case {
    std::string text;
    std::string logged;
  };
  for (const Case& c : {
           Case{"http://user:s3cret@proxy:3128", "http://xxxxx@proxy:3128"},
           Case{"http://old:p@ss@proxy", "http://xxxxx@proxy"},
           Case{"user:s3cret@proxy:3128", "xxxxx@proxy:3128"},
           Case{"//user:s3cret@proxy:3128", "//xxxxx@proxy:3128"},
           // Without a ":" it may be a token that the proxy takes as its user name.
           Case{"http://token@proxy:3128", "http://xxxxx@proxy:3128"},
           Case{"http://proxy:3128", "http://proxy:3128"},
           Case{"", ""},
           // A password with a delimiter written as it is: the parser may read a port and a path
           // (or a query, or a fragment) where the writer meant a password.
           Case{"http://alice:1234/S3cret@host", "http://xxxxx@host"},
           Case{"http://alice:1234?S3cret@host", "http://xxxxx@host"},
           Case{"http://alice:1234#S3cret@host", "http://xxxxx@host"},
           Case{"http://user:pa/ss@proxy:3128", "http://xxxxx@proxy:3128"},
           // So an "@" in a path hides what stands before it back to the scheme.
           Case{"http://proxy:3128/path@x", "http://xxxxx@x"},
           // Before "://" only a proxy scheme counts as a scheme: the rest may be user
           // information whose password begins with "//".
           Case{"alice://S3cret@host", "xxxxx@host"},
           Case{"alice:p://w@host", "xxxxx@host"},
           Case{"ht tp://user:s3cret@proxy", "xxxxx@proxy"},
           Case{"SOCKS5://user:s3cret@proxy", "SOCKS5://xxxxx@proxy"},
           Case{"http://user:s3cret@pro xy", "http://xxxxx@pro xy"},
           // And a user name may read like a scheme: "https" with the password "//S3cret".
           Case{"https://S3cret@host:1@x", "https://xxxxx@x"},
       }) {
    EXPECT_EQ(RedactProxyURL(c.text), c.logged) << c.text;
  }
}

// Whatever delimiters a password holds, and wherever the address goes on after the host, the
// password is not in the redacted text, and what follows the user information is.
TEST(ProxyURLTest, RedactionHidesAPasswordWithAnyDelimiterInAnyAddressForm) {
  const std::string secret = "S3cret";
  for (std::string_view delimiters :
       {"", "/", "?", "#", "@", ":", "//", "://", "[", "]", "%", "/?#@:"}) {
    const std::string password = "12" + std::string(delimiters) + secret;
    for (std::string_view scheme : {"", "http://", "socks5h://", "//"}) {
      for (std::string_view user : {"", "alice", "dom%5Calice"}) {
        for (std::string_view rest : {"", ":3128", "/", ":3128/p@th", "?q@x#f@y"}) {
          const std::string text = std::string(scheme) + std::string(user) + ":" + password +
                                   "@proxy" + std::string(rest);
          const std::string logged = RedactProxyURL(text);
          EXPECT_THAT(logged, Not(HasSubstr(secret))) << text;
          // What follows the last "@" stays as written.
          EXPECT_TRUE(logged.ends_with("xxxxx" + text.substr(text.rfind('@'))))
              << text << " -> " << logged;
        }
      }
    }
  }
}

// The transport refuses a proxy address exactly when ProxyURLError names a reason, so that a
// caller who asks first (the agent does, to log and go direct) and the transport agree.
TEST(ProxyURLTest, TheTransportRefusesExactlyWhatProxyURLErrorNames) {
  auto cancelled = std::make_shared<Cancellation>();
  cancelled->Cancel();  // no request leaves: only the transport's verdict on its proxy shows
  for (const char* text :
       {"http://proxy.example.com:3128", "proxy.example.com:3128", "//proxy:8080", "HTTP://proxy",
        "http://user:p@ss@proxy:3128", "http://[::1]:3128", "https://proxy:443",
        "socks5://proxy:1080", "ftp://proxy:21", "http://[::1", "http://proxy:99999",
        "http://proxy:0", "http://:3128", "http://", "ht tp://proxy", "http://pro xy:3128",
        "http://us%zzer:pw@proxy", "not a url"}) {
    SCOPED_TRACE(text);
    TransportOptions options;
    options.settings.ProxyURL = text;
    auto transport = NewTransport(options);
    TransportResult result =
        transport->Send(Request{"GET", "http://127.0.0.1:9/mbeacon", {}, {}, cancelled});
    ASSERT_FALSE(result.ok());
    const std::optional<std::string> reason = ProxyURLError(text);
    if (reason) {
      EXPECT_EQ(result.error().message, "invalid proxy URL: " + *reason);
    } else {
      EXPECT_THAT(result.error().message, HasSubstr("cancelled"));
    }
  }
#ifdef _WIN32
  EXPECT_EQ(ProxyURLError("socks5://proxy:1080"), "unsupported proxy scheme socks5");
#else
  EXPECT_FALSE(ProxyURLError("socks5://proxy:1080").has_value());
#endif
  EXPECT_EQ(ProxyURLError("ftp://proxy:21"), "unsupported proxy scheme ftp");
}

TEST(TransportCoreTest, RefusesRequestsThatWouldChangeOnTheWire) {
  Request good{"POST", "http://h/p?a=b", {{"X-Client-Ip", "10.0.0.1"}}, "body", nullptr};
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
