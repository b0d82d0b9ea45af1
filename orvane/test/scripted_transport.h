#pragma once

// A transport that answers from a script, records when each request was made on the test's
// clock, and can hold requests past a limit so that a test reads a state machine's history
// while it stands still. Like the real ones, it fails a request whose cancellation is tripped.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gunzip.h"
#include "logging/clock.h"
#include "transport/cancellation.h"
#include "transport/transport.h"

namespace orvane::testing {

struct SeenRequest {
  transport::Request request;
  logging::Time at;
  bool IsStatus() const {
    return request.method == "GET" && request.url.find("&ns=1") == std::string::npos;
  }
  bool IsNewSession() const { return request.url.find("&ns=1") != std::string::npos; }
  bool IsBeacon() const { return request.method == "POST"; }
};

inline transport::Response Answer(int code, std::string body = {},
                                  std::vector<std::pair<std::string, std::string>> headers = {}) {
  transport::Response r;
  r.statusCode = code;
  r.status = std::to_string(code);
  r.body = std::move(body);
  for (auto& [k, v] : headers)
    r.headers[k].push_back(v);
  return r;
}

// The answer to a request the transport had to send again: the connection of its first send
// died before an answer began.
inline transport::Response Resent(transport::Response response) {
  response.resent = true;
  return response;
}

inline transport::TransportError Refused() {
  return transport::TransportError{"connection refused", 7};
}

// A script's way of saying "the server took the connection and never answers": the request waits
// until its cancellation is tripped (or the transport is released), as a real one would.
inline constexpr int64_t kSilentCode = -4242;
inline transport::TransportError Silent() {
  return transport::TransportError{"silent", kSilentCode};
}

class ScriptedTransport final : public transport::Transport {
 public:
  using Script = std::function<transport::TransportResult(const transport::Request&, size_t index)>;

  ScriptedTransport(logging::Clock& clock, Script script, size_t limit = SIZE_MAX)
      : clock_(clock), script_(std::move(script)), limit_(limit) {}

  transport::TransportResult Send(const transport::Request& request) override {
    if (request.IsCancelled()) return transport::TransportError{"cancelled", 42};
    size_t index;
    {
      std::unique_lock lock(mutex_);
      if (seen_.size() >= limit_) {
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        return transport::TransportError{"released", 1};
      }
      index = seen_.size();
      seen_.push_back({request, clock_.Now()});
      changed_.notify_all();
    }
    transport::TransportResult result = script_(request, index);
    if (!result.ok() && result.error().code == kSilentCode) {
      // Registered without our lock: Cancel runs the callback under its own.
      transport::CancellationScope wake(request.cancellation, [this] {
        std::lock_guard inner(mutex_);
        changed_.notify_all();
      });
      {
        std::unique_lock lock(mutex_);
        ++silent_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ || request.IsCancelled(); });
        --silent_;
      }
      return transport::TransportError{"cancelled", 42};
    }
    return result;
  }
  void Shutdown() override { Release(); }

  // Blocks (real time) until the limit is reached and a request waits.
  bool AwaitHolding(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return holding_; });
  }
  bool AwaitRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return seen_.size() >= n; });
  }
  // Blocks (real time) until a request waits for an answer that never comes.
  bool AwaitSilent(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return silent_ > 0; });
  }
  // The held request fails; later ones are answered by the script again.
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    limit_ = SIZE_MAX;
    changed_.notify_all();
  }
  std::vector<SeenRequest> Seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  logging::Clock& clock_;
  Script script_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  size_t limit_;
  bool holding_ = false;
  bool released_ = false;
  int silent_ = 0;
  std::vector<SeenRequest> seen_;
};

}  // namespace orvane::testing
