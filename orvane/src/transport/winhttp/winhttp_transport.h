#pragma once

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <mutex>
#include <optional>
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
// synchronous requests one at a time. Shutdown cancels the request in flight by closing its
// handle, which makes the blocked call return.
class WinHttpTransport final : public Transport {
 public:
  explicit WinHttpTransport(const TransportOptions& options);
  ~WinHttpTransport() override;
  WinHttpTransport(const WinHttpTransport&) = delete;
  WinHttpTransport& operator=(const WinHttpTransport&) = delete;

  TransportResult Send(const Request& request) override;
  void Shutdown() override;

 private:
  TransportResult Perform(const Request& request);
  // Makes `request` the handle that Shutdown closes; false when shut down already.
  bool BeginInFlight(HINTERNET request);
  // Forgets the handle; true when it was closed meanwhile (the owner must not close it again).
  bool EndInFlight();
  // Closes the handle in flight, if any, so that the blocked WinHTTP call returns.
  void CloseInFlightLocked();

  TransportOptions options_;
  std::optional<ProxyURL> proxy_;
  std::optional<TransportError> setupError_;
  WinHttpHandle session_;
  std::mutex sendMutex_;  // one request at a time

  std::mutex stateMutex_;  // guards the two fields below
  bool shutdown_ = false;
  HINTERNET inFlight_ = nullptr;
  bool inFlightClosed_ = false;
};

}  // namespace orvane::transport
