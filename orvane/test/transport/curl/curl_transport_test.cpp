#include "transport/curl/curl_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "transport/curl/loopback_server.h"

namespace orvane::transport {
namespace {

using orvane::testing::ClosedPort;
using orvane::testing::LoopbackServer;
using orvane::testing::SocketServer;
using ::testing::HasSubstr;
using ::testing::IsSubsetOf;
using ::testing::UnorderedElementsAre;
using namespace std::chrono_literals;

TransportOptions ShortBounds(TransportSettings settings = {}) {
  TransportOptions options;
  options.settings = std::move(settings);
  options.connectTimeout = 500ms;
  options.requestTimeout = 150ms;
  return options;
}

Request Get(const std::string& url) {
  return Request{"GET", url, {}, {}, nullptr};
}

TEST(CurlTransportTest, ReturnsStatusHeadersAndBodyOfTheAnswer) {
  LoopbackServer server([](const httplib::Request&, httplib::Response& res) {
    res.status = 429;
    res.set_header("Retry-After", "7");
    res.set_header("X-Multi", "a");
    res.set_header("X-Multi", "b");
    res.set_content("slow down", "text/plain");
  });
  CurlTransport transport(ShortBounds());

  TransportResult result = transport.Send(Get(server.URL("/mbeacon?type=m&srvid=1")));

  ASSERT_TRUE(result.ok()) << result.error().message;
  const Response& response = result.value();
  EXPECT_EQ(response.statusCode, 429);
  EXPECT_EQ(response.status, "429 Too Many Requests");
  EXPECT_EQ(response.body, "slow down");
  ASSERT_EQ(response.headers.count("retry-after"), 1u);
  EXPECT_EQ(response.headers.at("RETRY-AFTER"), std::vector<std::string>{"7"});
  EXPECT_EQ(response.headers.at("x-multi"), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/mbeacon?type=m&srvid=1");
}

TEST(CurlTransportTest, SendsTheBodyAndNoHeaderBeyondTheGivenOnes) {
  LoopbackServer server;
  CurlTransport transport(ShortBounds());
  // Binary and over 1 KiB, where libcurl would otherwise add "Expect: 100-continue".
  std::string body(3000, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>(i * 7);

  Request post{"POST", server.URL(), {{"X-Client-IP", "10.1.2.3"}}, body, nullptr};
  ASSERT_TRUE(transport.Send(post).ok());
  ASSERT_TRUE(transport.Send(Get(server.URL())).ok());

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].Header("X-Client-IP"), "10.1.2.3");
  EXPECT_THAT(requests[0].LowerCaseHeaderNames(),
              IsSubsetOf({"host", "content-length", "x-client-ip", "connection"}));
  EXPECT_THAT(requests[1].LowerCaseHeaderNames(), IsSubsetOf({"host", "connection"}));
}

TEST(CurlTransportTest, FollowsUpToTenRedirects) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers.
  LoopbackServer server([](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.path.substr(req.path.rfind('/') + 1));
    if (n == 0) {
      res.set_content("arrived", "text/plain");
    } else {
      res.set_redirect("/hop/" + std::to_string(n - 1));
    }
  });
  CurlTransport transport(ShortBounds());

  TransportResult ten = transport.Send(Get(server.URL("/hop/10")));
  ASSERT_TRUE(ten.ok()) << ten.error().message;
  EXPECT_EQ(ten.value().statusCode, 200);
  EXPECT_EQ(ten.value().body, "arrived");
  // Each hop is a request of its own, not the same one sent again.
  EXPECT_FALSE(ten.value().resent);

  TransportResult eleven = transport.Send(Get(server.URL("/hop/11")));
  EXPECT_FALSE(eleven.ok());
}

// A redirect must not take a request meant for TLS into the clear: from https only https
// targets are followed. Every other redirect is followed as before.
TEST(CurlTransportTest, RefusesARedirectFromHttpsToHttp) {
  LoopbackServer plain([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/up") {
      res.set_redirect(req.get_param_value("to"));
    } else {
      res.set_content("plain", "text/plain");
    }
  });
  LoopbackServer secure(
      [&plain](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/down") {
          res.set_redirect(plain.URL("/leaked"));
        } else if (req.path == "/across") {
          res.set_redirect("/arrived");
        } else {
          res.set_content("secure", "text/plain");
        }
      },
      LoopbackServer::Scheme::Https);
  TransportSettings settings;
  settings.VerifyCertificates = false;
  TransportOptions options = ShortBounds(settings);
  options.requestTimeout = 5s;
  CurlTransport transport(options);

  TransportResult down = transport.Send(Get(secure.URL("/down")));
  ASSERT_FALSE(down.ok());
  EXPECT_THAT(down.error().message, HasSubstr("redirect from https to http refused"));
  EXPECT_THAT(down.error().message, HasSubstr(secure.URL("/down")));
  EXPECT_THAT(down.error().message, HasSubstr(plain.URL("/leaked")));
  EXPECT_EQ(plain.RequestCount(), 0u);

  // Upper-case schemes are the same schemes.
  std::string upper = secure.URL("/down");
  upper.replace(0, 5, "HTTPS");
  EXPECT_FALSE(transport.Send(Get(upper)).ok());
  EXPECT_EQ(plain.RequestCount(), 0u);

  TransportResult across = transport.Send(Get(secure.URL("/across")));
  ASSERT_TRUE(across.ok()) << across.error().message;
  EXPECT_EQ(across.value().body, "secure");

  TransportResult up = transport.Send(Get(plain.URL("/up?to=" + secure.URL("/arrived"))));
  ASSERT_TRUE(up.ok()) << up.error().message;
  EXPECT_EQ(up.value().body, "secure");
}

// Answers are a few hundred bytes; the body of one of 10 MiB is not read past the limit, whether
// its length is announced or it comes in chunks, but its status and headers stand, and the
// connection with the unread rest is not used again.
TEST(CurlTransportTest, AnAnswerBodyOverTheLimitKeepsItsStatusAndClosesTheConnection) {
  const size_t tenMiB = 10 * 1024 * 1024;
  LoopbackServer server([tenMiB](const httplib::Request& req, httplib::Response& res) {
    res.status = req.has_param("code") ? std::stoi(req.get_param_value("code")) : 200;
    res.set_header("X-Answer", "kept");
    if (req.path == "/announced") {
      res.set_content(std::string(tenMiB, 'x'), "text/plain");
    } else if (req.path == "/chunked") {
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 10 * 1024 * 1024) {
          sink.done();
          return true;
        }
        const std::string piece(64 * 1024, 'x');
        return sink.write(piece.data(), piece.size());
      });
    } else {
      res.set_content(std::string(MAX_RESPONSE_BODY_BYTES, 'x'), "text/plain");
    }
  });
  TransportOptions options = ShortBounds();
  options.requestTimeout = 10s;
  CurlTransport transport(options);

  // Answers within the limit share one connection: what shows that a new one is new.
  ASSERT_TRUE(transport.Send(Get(server.URL("/limit"))).ok());
  TransportResult atTheLimit = transport.Send(Get(server.URL("/limit")));
  ASSERT_TRUE(atTheLimit.ok()) << atTheLimit.error().message;
  EXPECT_EQ(atTheLimit.value().body.size(), MAX_RESPONSE_BODY_BYTES);
  EXPECT_FALSE(atTheLimit.value().bodyTooLarge);
  ASSERT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(server.Requests()[0].remotePort, server.Requests()[1].remotePort);

  for (const char* path :
       {"/announced?code=200", "/chunked?code=200", "/announced?code=403", "/chunked?code=500"}) {
    SCOPED_TRACE(path);
    TransportResult result = transport.Send(Get(server.URL(path)));
    ASSERT_TRUE(result.ok()) << result.error().message;
    const Response& big = result.value();
    const std::string code = std::string(path).substr(std::string(path).find('=') + 1);
    EXPECT_EQ(big.statusCode, std::stoi(code));
    EXPECT_THAT(big.status, ::testing::StartsWith(code + " "));
    EXPECT_EQ(big.headers.at("X-Answer"), std::vector<std::string>{"kept"});
    EXPECT_TRUE(big.bodyTooLarge);
    EXPECT_EQ(big.body, "");

    const size_t before = server.RequestCount();
    TransportResult next = transport.Send(Get(server.URL("/limit")));
    ASSERT_TRUE(next.ok()) << next.error().message;
    EXPECT_EQ(next.value().body.size(), MAX_RESPONSE_BODY_BYTES);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_NE(requests[before].remotePort, requests[before - 1].remotePort);
  }
}

// The bound holds for the whole request: a server that sends its answer a byte at a time, never
// pausing long, is cut off at it. A 200 whose headers were complete is used as far as its body
// came; headers that never end are no answer.
TEST(CurlTransportTest, AnAnswerDribbledAByteAtATimeEndsAtTheRequestBound) {
  const auto dribble = [](std::string head, std::string body) {
    return [head, body](const SocketServer::Send& send) {
      for (const std::string& part : {head, body}) {
        for (char c : part) {
          if (!send(std::string_view(&c, 1))) return;
          std::this_thread::sleep_for(20ms);
        }
      }
    };
  };
  struct Case {
    const char* name;
    SocketServer::Script script;
    bool answer;
  };
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
  for (const Case& c : {
           Case{"body",
                [&](const SocketServer::Send& send) {
                  if (send(head)) dribble("", std::string(1000, 'x'))(send);
                },
                true},
           Case{"headers", dribble(head + std::string(1000, 'x'), ""), false},
       }) {
    SCOPED_TRACE(c.name);
    SocketServer server(c.script);
    TransportOptions options = ShortBounds();
    options.requestTimeout = 300ms;
    CurlTransport transport(options);

    const auto start = std::chrono::steady_clock::now();
    TransportResult result = transport.Send(Get(server.URL()));
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_LT(elapsed, 1500ms);
    ASSERT_EQ(result.ok(), c.answer) << (result.ok() ? "" : result.error().message);
    if (c.answer) {
      EXPECT_EQ(result.value().statusCode, 200);
      EXPECT_LT(result.value().body.size(), 1000u);
    } else {
      EXPECT_EQ(result.error().code, CURLE_OPERATION_TIMEDOUT);
    }
  }
}

// The answer's header block is capped by the transport itself: an endless one ends the request
// as soon as it is over the cap, not at the time bound, with a message that says why.
TEST(CurlTransportTest, AnAnswerHeaderBlockOverTheLimitFailsTheRequest) {
  // A 200 with `lines` header lines in all, each `size` bytes long with its line break.
  const auto answer = [](size_t lines, size_t size) {
    std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    for (size_t i = 1; i < lines; ++i) {
      std::string line = "X-Filler-" + std::to_string(i) + ": ";
      text += line + std::string(size - line.size() - 2, 'v') + "\r\n";
    }
    return text + "\r\nok";
  };
  const size_t statusAndLength = 17 + 19;
  struct Case {
    const char* name;
    std::string text;  // empty: header lines without end
    bool answer;
  };
  for (const Case& c : {
           Case{"100 lines", answer(100, 40), true},
           Case{"101 lines", answer(101, 40), false},
           Case{"64 KiB", answer(17, (64 * 1024 - statusAndLength - 2) / 16), true},
           Case{"over 64 KiB", answer(17, (64 * 1024 - statusAndLength - 2) / 16 + 1), false},
           Case{"endless", "", false},
       }) {
    SCOPED_TRACE(c.name);
    SocketServer server([&c](const SocketServer::Send& send) {
      if (!c.text.empty()) {
        send(c.text);
        return;
      }
      if (!send("HTTP/1.1 200 OK\r\n")) return;
      for (int i = 0; send("X-Filler-" + std::to_string(i) + ": v\r\n"); ++i) {
      }
    });
    TransportOptions options = ShortBounds();
    options.requestTimeout = 10s;
    CurlTransport transport(options);

    const auto start = std::chrono::steady_clock::now();
    TransportResult result = transport.Send(Get(server.URL()));

    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_EQ(result.ok(), c.answer) << (result.ok() ? "" : result.error().message);
    if (c.answer) {
      EXPECT_EQ(result.value().body, "ok");
    } else {
      EXPECT_THAT(result.error().message,
                  HasSubstr("answer headers longer than 65536 bytes or 100 lines, not read"));
      EXPECT_THAT(result.error().message, HasSubstr(server.URL()));
    }
  }
}

TEST(CurlTransportTest, NoAnswerWhenTheConnectionIsRefused) {
  CurlTransport transport(ShortBounds());
  std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/mbeacon";

  TransportResult result = transport.Send(Get(url));

  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message, HasSubstr(url));
  EXPECT_EQ(result.error().code, CURLE_COULDNT_CONNECT);
}

TEST(CurlTransportTest, NoAnswerWhenTheServerTakesLongerThanTheBound) {
  LoopbackServer slow;
  slow.HoldEveryRequest();
  CurlTransport transport(ShortBounds());

  auto start = std::chrono::steady_clock::now();
  TransportResult result = transport.Send(Get(slow.URL()));
  auto elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_LT(elapsed, 2s);
}

// When a kept connection dies after a request went out on it but before any byte of the answer
// came, libcurl sends the request again on a new connection without being asked. The first send
// may have reached the server, as it does here: the answer says the request went out again.
TEST(CurlTransportTest, AnAnswerSaysWhenTheRequestWentOutAgainOnANewConnection) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  std::mutex mutex;
  std::vector<std::string> bodies;  // of every request the server read, in order
  int connections = 0;
  SocketServer server([&](const SocketServer::Receive& receive, const SocketServer::Send& send) {
    const auto read = [&] {
      const std::string request = receive();
      std::lock_guard lock(mutex);
      if (!request.empty()) bodies.push_back(request.substr(request.find("\r\n\r\n") + 4));
      return !request.empty();
    };
    if (connections++ == 0) {
      // The first request is answered and the connection kept; the second is read whole and
      // the connection closed without an answer.
      if (read()) send(ok);
      read();
      return;
    }
    while (read() && send(ok)) {
    }
  });
  CurlTransport transport(ShortBounds());
  const auto post = [&](const std::string& body) {
    return transport.Send(Request{"POST", server.URL(), {}, body, nullptr});
  };

  struct Expected {
    const char* body;
    bool resent;
  };
  for (const Expected& e :
       {Expected{"first", false}, Expected{"second", true}, Expected{"third", false}}) {
    SCOPED_TRACE(e.body);
    TransportResult result = post(e.body);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result.value().statusCode, 200);
    EXPECT_EQ(result.value().resent, e.resent);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(bodies, (std::vector<std::string>{"first", "second", "second", "third"}));
}

TEST(CurlTransportTest, CancellationEndsTheRequestInFlightAtOnce) {
  LoopbackServer slow;
  slow.HoldEveryRequest();
  TransportOptions options = ShortBounds();
  options.requestTimeout = 30s;
  CurlTransport transport(options);
  auto cancellation = std::make_shared<Cancellation>();
  Request request = Get(slow.URL());
  request.cancellation = cancellation;

  auto pending = std::async(std::launch::async, [&] { return transport.Send(request); });
  ASSERT_TRUE(slow.AwaitHolding());
  auto cancelled = std::chrono::steady_clock::now();
  cancellation->Cancel();
  TransportResult result = pending.get();

  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 500ms);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message, HasSubstr("cancelled"));
  // A cancelled switch stops later requests before they start.
  EXPECT_FALSE(transport.Send(request).ok());
  EXPECT_EQ(slow.RequestCount(), 1u);
  // Other requests go on over the same transport.
  slow.Release();
  EXPECT_TRUE(transport.Send(Get(slow.URL())).ok());
}

TEST(CurlTransportTest, ShutdownEndsTheRequestInFlightAndRefusesLaterOnes) {
  LoopbackServer slow;
  slow.HoldEveryRequest();
  TransportOptions options = ShortBounds();
  options.requestTimeout = 30s;
  CurlTransport transport(options);

  auto pending = std::async(std::launch::async, [&] { return transport.Send(Get(slow.URL())); });
  ASSERT_TRUE(slow.AwaitHolding());
  auto stopped = std::chrono::steady_clock::now();
  transport.Shutdown();
  TransportResult result = pending.get();

  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 500ms);
  EXPECT_FALSE(result.ok());
  slow.Release();
  EXPECT_FALSE(transport.Send(Get(slow.URL())).ok());
  EXPECT_EQ(slow.RequestCount(), 1u);
  transport.Shutdown();  // again: no effect
}

TEST(CurlTransportTest, ProxyGetsTheRequestWithItsCredentials) {
  LoopbackServer proxy([](const httplib::Request&, httplib::Response& res) {
    res.set_content("type=m&si=5", "text/plain");
  });
  struct Case {
    std::string userInfo;
    std::string authorization;
  };
  for (const Case& c : {Case{"user:p%40ss@", "Basic dXNlcjpwQHNz"}, Case{"", ""}}) {
    TransportSettings settings;
    settings.ProxyURL = "http://" + c.userInfo + "127.0.0.1:" + std::to_string(proxy.Port());
    CurlTransport transport(ShortBounds(settings));

    // The .invalid name never resolves: only the proxy can have answered.
    TransportResult result = transport.Send(Get("http://beacon.invalid/mbeacon?type=m"));

    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result.value().body, "type=m&si=5");
    auto requests = proxy.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().target, "http://beacon.invalid/mbeacon?type=m");
    EXPECT_EQ(requests.back().Header("Proxy-Authorization"), c.authorization);
  }
}

TEST(CurlTransportTest, ProxyVariablesOfTheEnvironmentAreIgnored) {
  LoopbackServer server;
  std::string dead = "http://127.0.0.1:" + std::to_string(ClosedPort());
  ::setenv("http_proxy", dead.c_str(), 1);
  ::setenv("ALL_PROXY", dead.c_str(), 1);
  CurlTransport transport(ShortBounds());

  TransportResult result = transport.Send(Get(server.URL()));

  ::unsetenv("http_proxy");
  ::unsetenv("ALL_PROXY");
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(CurlTransportTest, RefusesWhatWouldBreakTheRequestOnTheWire) {
  LoopbackServer server;
  TransportSettings badProxy;
  badProxy.ProxyURL = "http://[::1";
  CurlTransport plain(ShortBounds());
  CurlTransport proxied(ShortBounds(badProxy));

  Request injected{"POST", server.URL(), {{"X-Client-IP", "1.2.3.4\r\nX-Evil: 1"}}, "", nullptr};
  EXPECT_FALSE(plain.Send(injected).ok());
  EXPECT_FALSE(plain.Send(Get(server.URL() + "?a=b c")).ok());
  // An unusable proxy never means going direct.
  TransportResult viaBadProxy = proxied.Send(Get(server.URL()));
  ASSERT_FALSE(viaBadProxy.ok());
  EXPECT_THAT(viaBadProxy.error().message, HasSubstr("proxy"));
  EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace
}  // namespace orvane::transport
