#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include <curl/curl.h>

#include "orvane/proxy_url.h"
#include "transport/transport.h"

namespace orvane::transport {

// libcurl backend: one easy handle, reused for every request, driven through a multi handle
// that keeps the connection cache and can be woken by Shutdown.
class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(const TransportOptions& options);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  TransportResult Send(const Request& request) override;
  void Shutdown() override;

 private:
  struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
  };
  struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
  };

  TransportResult Perform(const Request& request);

  TransportOptions options_;
  std::optional<ProxyURL> proxy_;
  std::optional<TransportError> setupError_;
  std::atomic<bool> shutdown_{false};
  std::mutex mutex_;  // one request at a time on the easy handle
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
};

}  // namespace orvane::transport
