#pragma once

// An HTTP server on 127.0.0.1 with a port of the system's choosing, for tests that send real
// requests. It records every request it gets; handlers script the answers and can hold them
// until the test lets go.

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include "gunzip.h"

namespace orvane::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line: path and query, or the absolute URL via a proxy
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remotePort = 0;  // the client's end of the connection

  std::string Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (!httplib::detail::ci()(key, name) && !httplib::detail::ci()(name, key)) return value;
    }
    return {};
  }
  // The header names in lower case, for checks that ignore how a client spells them.
  std::set<std::string> LowerCaseHeaderNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : headers) {
      std::string lower = name;
      for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      names.insert(lower);
    }
    return names;
  }
  // The query part of the target, without the "?".
  std::string Query() const {
    auto pos = target.find('?');
    return pos == std::string::npos ? std::string() : target.substr(pos + 1);
  }
};

// A key pair and a certificate for "127.0.0.1" that signs itself, valid for an hour: enough for
// an HTTPS server that clients reach with certificate checks turned off.
class SelfSignedCertificate {
 public:
  SelfSignedCertificate()
      : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")), certificate_(X509_new()) {
    X509* c = certificate_.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    X509_gmtime_adj(X509_getm_notBefore(c), -60);
    X509_gmtime_adj(X509_getm_notAfter(c), 3600);
    X509_set_pubkey(c, key_.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(c, name);
    X509_sign(c, key_.get(), EVP_sha256());
  }

  X509* certificate() const { return certificate_.get(); }
  EVP_PKEY* key() const { return key_.get(); }

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  struct CertificateFree {
    void operator()(X509* c) const { X509_free(c); }
  };
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
  std::unique_ptr<X509, CertificateFree> certificate_;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  enum class Scheme { Http, Https };

  // Answers every GET and POST with `handler` (a plain 200 without a body when none is given).
  // An HTTPS server shows a self-signed certificate.
  explicit LoopbackServer(Handler handler = nullptr, Scheme scheme = Scheme::Http)
      : handler_(std::move(handler)), scheme_(scheme) {
    if (scheme_ == Scheme::Https) {
      certificate_ = std::make_unique<SelfSignedCertificate>();
      server_ =
          std::make_unique<httplib::SSLServer>(certificate_->certificate(), certificate_->key());
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    auto route = [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      if (holdEveryRequest_) Hold();
      if (handler_) handler_(req, res);
    };
    server_->Get(".*", route);
    server_->Post(".*", route);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is lost on a server whose loop has not started yet.
    while (!server_->is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~LoopbackServer() {
    Release();
    server_->stop();
    thread_.join();
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return port_; }
  std::string URL(const std::string& path = "/mbeacon") const {
    return std::string(scheme_ == Scheme::Https ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::vector<RecordedRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  size_t RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

  // Every request waits in Hold before it is answered.
  void HoldEveryRequest() { holdEveryRequest_ = true; }

  // For handlers: blocks until the test calls Release (or the server goes away).
  void Hold() {
    std::unique_lock lock(mutex_);
    ++holding_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  // Blocks the test until a handler is in Hold.
  bool AwaitHolding(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return holding_ > 0; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void Record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    r.path = req.path;
    r.body = req.body;
    r.remotePort = req.remote_port;
    for (const auto& [key, value] : req.headers) {
      // The server adds the socket's addresses as pseudo-headers; they never crossed the wire.
      if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" ||
          key == "LOCAL_PORT") {
        continue;
      }
      r.headers.emplace_back(key, value);
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
  }

  Handler handler_;
  Scheme scheme_;
  std::atomic<bool> holdEveryRequest_{false};
  std::unique_ptr<SelfSignedCertificate> certificate_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedRequest> requests_;
  int holding_ = 0;
  bool released_ = false;
};

// A server on 127.0.0.1 that writes whatever its script says, however broken or slow: for
// answers no HTTP library would send. One connection at a time; for each, it runs the script,
// which reads whole requests through `receive` and writes through `send` until that returns
// false (the client has gone, or the server is going away). The connection closes when the
// script returns.
class SocketServer {
 public:
  using Send = std::function<bool(std::string_view)>;
  // The next request on the connection, its head and its body as long as "Content-Length"
  // says; empty when the client closed the connection first.
  using Receive = std::function<std::string()>;
  using ConnectionScript = std::function<void(const Receive& receive, const Send& send)>;
  // A script that answers the connection's first request.
  using Script = std::function<void(const Send& send)>;

  explicit SocketServer(Script script)
      : SocketServer(ConnectionScript([script](const Receive& receive, const Send& send) {
          receive();
          script(send);
        })) {}

  explicit SocketServer(ConnectionScript script) : script_(std::move(script)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(listen_, 8);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SocketServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  std::string URL(const std::string& path = "/mbeacon") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // Waits at most 50 ms for `events` on `fd`, so that the stop is seen soon.
  static bool Ready(int fd, short events) {
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, 50) > 0;
  }

  // The body length a request head announces, 0 without one.
  static size_t ContentLength(std::string_view head) {
    std::string lower(head);
    for (char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::stoul(lower.substr(at + std::string_view("\r\ncontent-length:").size()));
  }

  void Serve() {
    while (!stop_) {
      if (!Ready(listen_, POLLIN)) continue;
      const int client = ::accept(listen_, nullptr, nullptr);
      if (client < 0) continue;
      std::string pending;  // what came after the last request taken
      const auto receive = [this, client, &pending]() -> std::string {
        char buffer[4096];
        for (;;) {
          if (const size_t head = pending.find("\r\n\r\n"); head != std::string::npos) {
            const size_t whole = head + 4 + ContentLength(pending.substr(0, head + 2));
            if (pending.size() >= whole) {
              std::string request = pending.substr(0, whole);
              pending.erase(0, whole);
              return request;
            }
          }
          if (stop_) return {};
          if (!Ready(client, POLLIN)) continue;
          const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
          if (n <= 0) return {};
          pending.append(buffer, static_cast<size_t>(n));
        }
      };
      const auto send = [this, client](std::string_view data) {
        while (!data.empty()) {
          if (stop_) return false;
          if (!Ready(client, POLLOUT)) continue;
          const ssize_t n = ::send(client, data.data(), data.size(), MSG_NOSIGNAL);
          if (n <= 0) return false;
          data.remove_prefix(static_cast<size_t>(n));
        }
        return !stop_;
      };
      script_(receive, send);
      ::close(client);
    }
  }

  ConnectionScript script_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A port on 127.0.0.1 that nobody listens on: bound, then closed again.
inline int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace orvane::testing
