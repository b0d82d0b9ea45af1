// The WinHTTP backend against HTTP servers on 127.0.0.1, run under Wine.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gunzip.h"
#include "logging/clock.h"
#include "logging/memory_logger.h"
#include "sending/http_client.h"
#include "transport/cancellation.h"
#include "transport/gzip.h"
#include "transport/winhttp/winhttp_transport.h"

namespace orvane::transport {
namespace {

using namespace std::chrono_literals;
using orvane::testing::Gunzip;

std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Seen {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // by lower-case name
  std::vector<std::string> names;              // as they came, in order
  std::string body;

  std::string Header(const std::string& name) const {
    auto it = headers.find(Lower(name));
    return it == headers.end() ? std::string() : it->second;
  }
};

// Writes part of a raw answer; false once the client has gone (or the server is going away).
using Send = std::function<bool(std::string_view)>;

struct Answer {
  int code = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool hold = false;  // answer only once Release is called
  // When set, writes the answer in place of the fields above, however broken or slow.
  std::function<void(const Send&)> raw = nullptr;
};

// A small HTTP/1.1 server on 127.0.0.1 built on Winsock: one connection at a time, one request
// per connection. It records every request and answers it as `handler` says.
class Server {
 public:
  using Handler = std::function<Answer(const Seen&)>;

  explicit Server(Handler handler = nullptr) : handler_(std::move(handler)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listen_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int length = sizeof(address);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listen_, 16);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Server() {
    stop_ = true;
    Release();
    thread_.join();
    closesocket(listen_);
    WSACleanup();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int Port() const { return port_; }
  std::string URL(const std::string& path = "/mbeacon") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<Seen> Requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void Serve() {
    while (!stop_) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(listen_, &set);
      timeval wait{0, 50000};
      if (select(0, &set, nullptr, nullptr, &wait) <= 0) continue;
      SOCKET client = accept(listen_, nullptr, nullptr);
      if (client == INVALID_SOCKET) continue;
      Handle(client);
      closesocket(client);
    }
  }

  void Handle(SOCKET client) {
    std::string data;
    char buffer[4096];
    size_t header_end;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      const int n = recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0) return;
      data.append(buffer, static_cast<size_t>(n));
    }
    Seen request;
    const size_t line_end = data.find("\r\n");
    const std::string line = data.substr(0, line_end);
    const size_t first = line.find(' ');
    const size_t second = line.find(' ', first + 1);
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    for (size_t pos = line_end + 2; pos < header_end;) {
      const size_t end = data.find("\r\n", pos);
      const std::string header = data.substr(pos, end - pos);
      const size_t colon = header.find(':');
      if (colon != std::string::npos) {
        size_t value = colon + 1;
        while (value < header.size() && header[value] == ' ')
          ++value;
        request.headers[Lower(header.substr(0, colon))] = header.substr(value);
        request.names.push_back(header.substr(0, colon));
      }
      pos = end + 2;
    }
    const size_t length =
        request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    request.body = data.substr(header_end + 4);
    while (request.body.size() < length) {
      const int n = recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0) return;
      request.body.append(buffer, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(request);
    }
    const Answer answer = handler_ ? handler_(request) : Answer{};
    if (answer.hold) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return released_; });
    }
    if (answer.raw) {
      WriteRaw(client, answer.raw);
      return;
    }
    std::string response = "HTTP/1.1 " + std::to_string(answer.code) + " " + answer.reason +
                           "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                           "\r\nConnection: close\r\n";
    for (const auto& [name, value] : answer.headers)
      response += name + ": " + value + "\r\n";
    response += "\r\n" + answer.body;
    SendAll(client, response);
    shutdown(client, SD_SEND);
  }

  // Writes `data` without ever blocking for long: a client that stopped reading part-way (an
  // answer over the transport's limit) gets what it reads within a few seconds, and the server
  // goes on to the next request instead of waiting for it for ever.
  void SendAll(SOCKET client, std::string_view data) {
    u_long nonBlocking = 1;
    ioctlsocket(client, FIONBIO, &nonBlocking);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!data.empty() && !stop_ && std::chrono::steady_clock::now() < deadline) {
      const int n =
          send(client, data.data(), static_cast<int>(std::min<size_t>(data.size(), 65536)), 0);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) return;
      fd_set set;
      FD_ZERO(&set);
      FD_SET(client, &set);
      timeval wait{0, 50000};
      select(0, nullptr, &set, nullptr, &wait);
    }
  }

  // Runs a raw answer's script for at most 2 s: long past the bounds of the tests that use it
  // (500 ms), short enough that a client that never stops reading cannot keep the server.
  void WriteRaw(SOCKET client, const std::function<void(const Send&)>& script) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    script([&](std::string_view data) {
      while (!data.empty()) {
        if (stop_ || std::chrono::steady_clock::now() > deadline) return false;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(client, &set);
        timeval wait{0, 50000};
        if (select(0, nullptr, &set, nullptr, &wait) <= 0) continue;
        const int n =
            send(client, data.data(), static_cast<int>(std::min<size_t>(data.size(), 65536)), 0);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
      }
      return true;
    });
    shutdown(client, SD_SEND);
  }

  Handler handler_;
  SOCKET listen_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::vector<Seen> seen_;
};

TransportOptions ShortBounds(TransportSettings settings = {}) {
  TransportOptions options;
  options.settings = std::move(settings);
  options.connectTimeout = 2000ms;
  options.requestTimeout = 500ms;
  return options;
}

TEST(WinHttpTransportTest, StatusRequestGetsEachAnswer) {
  struct Case {
    int code;
    std::string reason;
    std::string body;
  };
  for (const Case& c :
       {Case{200, "OK", "type=m&srvid=1&cp=1"}, Case{429, "Too Many Requests", "slow down"},
        Case{500, "Internal Server Error", "broken"}}) {
    Server server([&c](const Seen&) {
      Answer answer{c.code, c.reason, {}, c.body};
      if (c.code == 429) answer.headers.push_back({"Retry-After", "7"});
      return answer;
    });
    WinHttpTransport transport(ShortBounds());

    TransportResult result =
        transport.Send(Request{"GET", server.URL("/mbeacon?type=m&srvid=1"), {}, {}, nullptr});

    ASSERT_TRUE(result.ok()) << c.code << ": " << result.error().message;
    EXPECT_EQ(result.value().statusCode, c.code);
    EXPECT_EQ(result.value().status, std::to_string(c.code) + " " + c.reason);
    EXPECT_EQ(result.value().body, c.body);
    if (c.code == 429) {
      ASSERT_EQ(result.value().headers.count("retry-after"), 1u);
      EXPECT_EQ(result.value().headers.at("Retry-After"), std::vector<std::string>{"7"});
    }
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/mbeacon?type=m&srvid=1");
  }
}

TEST(WinHttpTransportTest, PostCarriesTheGzipBodyAndTheClientAddress) {
  Server server;
  WinHttpTransport transport(ShortBounds());
  std::string records;
  for (int i = 0; i < 200; ++i)
    records += "et=1&na=action" + std::to_string(i) + "&";
  GzipResult gzip = GzipCompress(records);
  ASSERT_FALSE(gzip.error.has_value());

  TransportResult result = transport.Send(Request{
      "POST",
      server.URL("/mbeacon?type=m&srvid=1"),
      {{"Content-Encoding", "gzip"}, {"Content-Type", "text/plain"}, {"X-Client-Ip", "10.1.2.3"}},
      gzip.data,
      nullptr});

  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result.value().statusCode, 200);
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].Header("X-Client-Ip"), "10.1.2.3");
  EXPECT_EQ(seen[0].Header("Content-Encoding"), "gzip");
  EXPECT_EQ(seen[0].body, gzip.data);
  EXPECT_EQ(Gunzip(seen[0].body), records);
}

TEST(WinHttpTransportTest, AServerThatNeverAnswersHitsTheTimeBound) {
  Server server([](const Seen&) { return Answer{200, "OK", {}, "late", true}; });
  WinHttpTransport transport(ShortBounds());

  auto pending = std::async(std::launch::async, [&] {
    return transport.Send(Request{"GET", server.URL(), {}, {}, nullptr});
  });
  const bool bounded = pending.wait_for(5s) == std::future_status::ready;
  server.Release();  // lets a request that is still waiting finish
  TransportResult result = pending.get();

  EXPECT_TRUE(bounded) << "the request outlived its 500 ms bound by far";
  EXPECT_FALSE(result.ok());
}

// An HTTPS server comes from outside: Wine's WinHTTP speaks TLS as a client, but this program
// cannot serve it. scripts/test-windows starts https_redirector.py (beside this file) and names
// its port here.
std::optional<std::string> HttpsRedirector() {
  const char* port = std::getenv("VANTREL_HTTPS_REDIRECTOR_PORT");
  if (port == nullptr || *port == '\0') return std::nullopt;
  return std::string("https://127.0.0.1:") + port;
}

// A redirect must not take a request meant for TLS into the clear; every other redirect is
// followed as before.
TEST(WinHttpTransportTest, RefusesARedirectFromHttpsToHttp) {
  const std::optional<std::string> secure = HttpsRedirector();
  if (!secure) GTEST_SKIP() << "VANTREL_HTTPS_REDIRECTOR_PORT is not set (scripts/test-windows)";
  Server plain([](const Seen& request) {
    const size_t to = request.target.find("?to=");
    if (request.target.rfind("/up", 0) == 0 && to != std::string::npos) {
      return Answer{302, "Found", {{"Location", request.target.substr(to + 4)}}, ""};
    }
    return Answer{200, "OK", {}, "plain"};
  });
  TransportSettings settings;
  settings.VerifyCertificates = false;
  TransportOptions options = ShortBounds(settings);
  options.requestTimeout = 5000ms;
  WinHttpTransport transport(options);

  const std::string down = *secure + "/redirect?to=" + plain.URL("/leaked");
  TransportResult refused = transport.Send(Request{"GET", down, {}, {}, nullptr});
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().message, ::testing::HasSubstr("redirect from https to http refused"));
  EXPECT_THAT(refused.error().message, ::testing::HasSubstr(down));
  EXPECT_TRUE(plain.Requests().empty());

  TransportResult across = transport.Send(
      Request{"GET", *secure + "/redirect?to=" + *secure + "/arrived", {}, {}, nullptr});
  ASSERT_TRUE(across.ok()) << across.error().message;
  EXPECT_EQ(across.value().body, "secure");

  TransportResult up =
      transport.Send(Request{"GET", plain.URL("/up?to=" + *secure + "/arrived"), {}, {}, nullptr});
  ASSERT_TRUE(up.ok()) << up.error().message;
  EXPECT_EQ(up.value().body, "secure");
}

// Answers are a few hundred bytes; the body of one of 10 MiB is not read past the limit, but the
// answer's status and headers stand.
TEST(WinHttpTransportTest, AnAnswerBodyOverTheLimitKeepsItsStatus) {
  Server server([](const Seen& request) {
    if (request.target == "/limit")
      return Answer{200, "OK", {}, std::string(MAX_RESPONSE_BODY_BYTES, 'x')};
    const int code = std::stoi(request.target.substr(request.target.find('=') + 1));
    return Answer{code,
                  code == 200 ? "OK" : "Forbidden",
                  {{"X-Answer", "kept"}},
                  std::string(10 * 1024 * 1024, 'x')};
  });
  TransportOptions options = ShortBounds();
  options.requestTimeout = 10000ms;
  WinHttpTransport transport(options);

  for (const char* target : {"/big?code=200", "/big?code=403"}) {
    SCOPED_TRACE(target);
    TransportResult result = transport.Send(Request{"GET", server.URL(target), {}, {}, nullptr});
    ASSERT_TRUE(result.ok()) << result.error().message;
    const Response& big = result.value();
    EXPECT_EQ(big.statusCode, std::string(target).ends_with("200") ? 200 : 403);
    EXPECT_EQ(big.headers.at("X-Answer"), std::vector<std::string>{"kept"});
    EXPECT_TRUE(big.bodyTooLarge);
    EXPECT_EQ(big.body, "");
  }

  TransportResult atTheLimit =
      transport.Send(Request{"GET", server.URL("/limit"), {}, {}, nullptr});
  ASSERT_TRUE(atTheLimit.ok()) << atTheLimit.error().message;
  EXPECT_EQ(atTheLimit.value().body.size(), MAX_RESPONSE_BODY_BYTES);
  EXPECT_FALSE(atTheLimit.value().bodyTooLarge);
}

// A raw answer that writes `text` a byte at a time, 20 ms apart: no single wait of the client is
// long, the whole is.
std::function<void(const Send&)> Dribble(std::string head, std::string text) {
  return [head, text](const Send& send) {
    if (!head.empty() && !send(head)) return;
    for (char c : text) {
      if (!send(std::string_view(&c, 1))) return;
      std::this_thread::sleep_for(20ms);
    }
  };
}

// The bound holds for the whole request, not for each wait: an answer dribbled a byte at a time
// ends at it. A body cut short there is used as far as it came; headers that have not ended are
// no answer.
TEST(WinHttpTransportTest, AnAnswerDribbledAByteAtATimeEndsAtTheRequestBound) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n";
  const std::string padding = "X-Padding: " + std::string(100, 'p') + "\r\n";
  struct Case {
    const char* name;
    std::function<void(const Send&)> raw = nullptr;
    bool answer;
  };
  for (const Case& c : {
           Case{"body", Dribble(head + "\r\n", std::string(1000, 'x')), true},
           Case{"headers", Dribble("", head + padding + "\r\n" + std::string(1000, 'x')), false},
       }) {
    SCOPED_TRACE(c.name);
    Server server([&c](const Seen&) {
      Answer answer;
      answer.raw = c.raw;
      return answer;
    });
    WinHttpTransport transport(ShortBounds());

    const auto start = std::chrono::steady_clock::now();
    TransportResult result = transport.Send(Request{"GET", server.URL(), {}, {}, nullptr});
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_LT(elapsed, 2000ms) << "the bound is 500 ms";
    ASSERT_EQ(result.ok(), c.answer) << (result.ok() ? "" : result.error().message);
    if (c.answer) {
      EXPECT_EQ(result.value().statusCode, 200);
      EXPECT_LT(result.value().body.size(), 1000u);
    }
  }
}

// The answer's header block is capped by the transport's own count, whatever WinHTTP's own cap
// (Wine has none): over it, the request fails with a message that says why. Headers that never
// end fail the request at its bound at the latest.
TEST(WinHttpTransportTest, AnAnswerHeaderBlockOverTheLimitFailsTheRequest) {
  // A 200 with `lines` header lines in all.
  const auto answer = [](size_t lines) {
    std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    for (size_t i = 1; i < lines; ++i)
      text += "X-Filler-" + std::to_string(i) + ": v\r\n";
    return text + "\r\nok";
  };
  const auto endless = [](const Send& send) {
    if (!send("HTTP/1.1 200 OK\r\n")) return;
    for (int i = 0; send("X-Filler-" + std::to_string(i) + ": v\r\n"); ++i) {
    }
  };
  struct Case {
    const char* name;
    std::function<void(const Send&)> raw = nullptr;
    bool answer;
  };
  for (const Case& c : {
           Case{"100 lines", [&](const Send& send) { send(answer(100)); }, true},
           Case{"101 lines", [&](const Send& send) { send(answer(101)); }, false},
           Case{"endless", endless, false},
       }) {
    SCOPED_TRACE(c.name);
    Server server([&c](const Seen&) {
      Answer raw;
      raw.raw = c.raw;
      return raw;
    });
    WinHttpTransport transport(ShortBounds());

    const auto start = std::chrono::steady_clock::now();
    TransportResult result = transport.Send(Request{"GET", server.URL(), {}, {}, nullptr});

    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms) << "the bound is 500 ms";
    ASSERT_EQ(result.ok(), c.answer) << (result.ok() ? "" : result.error().message);
    if (c.answer) {
      EXPECT_EQ(result.value().body, "ok");
    } else if (std::string_view(c.name) == "101 lines") {
      EXPECT_THAT(result.error().message,
                  ::testing::HasSubstr("answer headers longer than 65536 bytes or 100 lines"));
    }
  }
}

// A request that waits for an answer ends as soon as its cancellation is tripped, not at its time
// bound: what the SDK's shutdown relies on.
TEST(WinHttpTransportTest, CancellingEndsARequestInFlightAtOnce) {
  Server server([](const Seen&) { return Answer{200, "OK", {}, "late", true}; });
  TransportOptions options = ShortBounds();
  options.requestTimeout = 30000ms;
  WinHttpTransport transport(options);
  auto cancellation = std::make_shared<Cancellation>();

  auto pending = std::async(std::launch::async, [&] {
    return transport.Send(Request{"POST", server.URL(), {}, "x", cancellation});
  });
  for (int i = 0; i < 500 && server.Requests().empty(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.Requests().size(), 1u);
  const auto before = std::chrono::steady_clock::now();
  cancellation->Cancel();
  const bool ended = pending.wait_for(5s) == std::future_status::ready;
  server.Release();
  TransportResult result = pending.get();

  EXPECT_TRUE(ended);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message, ::testing::HasSubstr("cancelled"));
  // The transport goes on serving later requests.
  Server next;
  TransportResult later = transport.Send(Request{"GET", next.URL(), {}, {}, nullptr});
  EXPECT_TRUE(later.ok()) << later.error().message;
}

// The SDK's client address header leaves WinHTTP with its name exactly as the endpoint expects.
TEST(WinHttpTransportTest, ClientAddressHeaderNameKeepsItsCase) {
  class Context final : public core::HttpClientContext {
   public:
    std::shared_ptr<logging::Logger> GetLogger() const override { return log; }
    HttpClientConfiguration GetHttpClientConfiguration() const override { return configuration; }
    logging::Time GetConfigurationTimestamp() const override { return {}; }
    std::string GetCurrentStateName() const override { return "StateCaptureOn"; }
    bool IsShutdownRequested() const override { return false; }
    std::shared_ptr<logging::MemoryLogger> log = std::make_shared<logging::MemoryLogger>();
    HttpClientConfiguration configuration;
  };
  Server server;
  Context ctx;
  ctx.configuration = HttpClientConfiguration(server.URL(), 1, "app", {}, "orvn");
  core::HttpClient client(ctx.log, ctx.configuration,
                          std::make_shared<WinHttpTransport>(ShortBounds()));

  EXPECT_EQ(client.sendBeaconRequest("10.1.2.3", "et=1", ctx).ResponseCode, 200);

  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_THAT(seen[0].names, ::testing::Contains("X-Client-Ip"));
  EXPECT_EQ(seen[0].Header("X-Client-Ip"), "10.1.2.3");
}

// The proxy asks for credentials as real proxies do; whether they come at once or after the
// challenge, every request must reach it with them and through it alone.
TEST(WinHttpTransportTest, ProxyGetsEveryRequestWithItsCredentials) {
  Server proxy([](const Seen& request) {
    if (request.Header("Proxy-Authorization").empty()) {
      return Answer{407,
                    "Proxy Authentication Required",
                    {{"Proxy-Authenticate", "Basic realm=\"proxy\""}},
                    ""};
    }
    return Answer{200, "OK", {}, "via proxy"};
  });
  TransportSettings settings;
  settings.ProxyURL = "http://agent:s3cret@127.0.0.1:" + std::to_string(proxy.Port());
  WinHttpTransport transport(ShortBounds(settings));
  // Nobody listens at the target; only the proxy can answer. The target's host is written
  // unlike the proxy's, as WinHTTP goes direct to a target that names the proxy's own host.
  const std::string target = "http://localhost:9/mbeacon?type=m";

  TransportResult get = transport.Send(Request{"GET", target, {}, {}, nullptr});
  TransportResult post =
      transport.Send(Request{"POST", target, {{"X-Client-Ip", "10.1.2.3"}}, "x", nullptr});

  ASSERT_TRUE(get.ok()) << get.error().message;
  ASSERT_TRUE(post.ok()) << post.error().message;
  EXPECT_EQ(get.value().statusCode, 200);
  EXPECT_EQ(get.value().body, "via proxy");
  EXPECT_EQ(post.value().statusCode, 200);
  std::vector<Seen> authorized;
  for (const Seen& request : proxy.Requests()) {
    EXPECT_EQ(request.target, target);
    // "agent:s3cret" in base64.
    if (request.Header("Proxy-Authorization") == "Basic YWdlbnQ6czNjcmV0") {
      authorized.push_back(request);
    }
  }
  ASSERT_EQ(authorized.size(), 2u);
  EXPECT_EQ(authorized[1].method, "POST");
  EXPECT_EQ(authorized[1].Header("X-Client-Ip"), "10.1.2.3");
  EXPECT_EQ(authorized[1].body, "x");
}

}  // namespace
}  // namespace orvane::transport
