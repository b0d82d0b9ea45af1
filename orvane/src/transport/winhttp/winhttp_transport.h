#pragma once

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "orvane/proxy_url.h"
#include "transport/transport.h"

namespace orvane::transport {

// Owns one HINTERNET and closes it on every path.
class WinHttpHandle {
 public:
  WinHttpHandle() = default;
  explicit WinHttpHandle(HINTERNET handle) : handle_(handle) {}
  ~WinHttpHandle() { Reset(); }
  WinHttpHandle(const WinHttpHandle&) = delete;
  WinHttpHandle& operator=(const WinHttpHandle&) = delete;
  WinHttpHandle(WinHttpHandle&& other) noexcept : handle_(other.Release()) {}
  WinHttpHandle& operator=(WinHttpHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = other.Release();
    }
    return *this;
  }

  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  HINTERNET Release() {
    HINTERNET h = handle_;
    handle_ = nullptr;
    return h;
  }
  void Reset() {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HINTERNET handle_ = nullptr;
};

// WinHTTP backend: one session handle per transport (WinHTTP pools the connections under it),
// synchronous requests. WinHTTP's time-outs bound single steps only (a body that comes a byte at a
// time resets them with every byte), so each request runs against a deadline of its own: every
// step gets the time that is left, and the body is read no further once it has passed.
// Shutdown, a request's cancellation, or its deadline passing while a step still blocks closes
// the handle of the request. On Windows that ends the blocked call; where it does not (Wine, whose
// wait for headers that keep coming never ends), the request runs on a thread of its own, so
// that its caller returns at once anyway and the thread ends with the blocked call.
class WinHttpTransport final : public Transport {
 public:
  explicit WinHttpTransport(const TransportOptions& options);
  // Shuts down, then waits for the threads of cancelled requests to end.
  ~WinHttpTransport() override;
  WinHttpTransport(const WinHttpTransport&) = delete;
  WinHttpTransport& operator=(const WinHttpTransport&) = delete;

  TransportResult Send(const Request& request) override;
  void Shutdown() override;

 private:
  // The handle of one request in flight, closed at most once: by Shutdown, by the request's
  // cancellation, or by its owner when the request is done.
  struct InFlight {
    std::mutex mutex;
    HINTERNET handle = nullptr;
    bool closed = false;
    void Close();
  };

  using Deadline = std::chrono::steady_clock::time_point;

  // The request within `deadline`; `expired` closes its handle when the caller gives up on it.
  TransportResult Perform(const Request& request, Deadline deadline,
                          const std::shared_ptr<Cancellation>& expired);
  // Runs Perform on a thread of its own and returns when it is done, when the request is
  // cancelled, or shortly after its deadline.
  TransportResult PerformBounded(const Request& request);

  TransportOptions options_;
  std::optional<ProxyURL> proxy_;
  std::optional<TransportError> setupError_;
  WinHttpHandle session_;

  std::mutex stateMutex_;  // guards the fields below
  std::condition_variable workersDone_;
  bool shutdown_ = false;
  std::set<std::shared_ptr<InFlight>> inFlight_;
  int workers_ = 0;  // threads of PerformCancellable still running
};

}  // namespace orvane::transport
