#pragma once

// Stand-ins that keep the benchmarks off the network and out of the log.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "logging/logger.h"
#include "transport/transport.h"

namespace orvane::bench {

// Answers every request at once with one fixed code and body, and counts what it was given.
class AnsweringTransport final : public transport::Transport {
 public:
  explicit AnsweringTransport(int code, std::string body = {})
      : code_(code), body_(std::move(body)) {}

  transport::TransportResult Send(const transport::Request& request) override {
    requests_.fetch_add(1, std::memory_order_relaxed);
    bodyBytes_.fetch_add(static_cast<int64_t>(request.body.size()), std::memory_order_relaxed);
    transport::Response response;
    response.statusCode = code_;
    response.status = std::to_string(code_);
    response.body = body_;
    return response;
  }
  void Shutdown() override {}

  int64_t requests() const { return requests_.load(); }
  int64_t bodyBytes() const { return bodyBytes_.load(); }

 private:
  const int code_;
  const std::string body_;
  std::atomic<int64_t> requests_{0};
  std::atomic<int64_t> bodyBytes_{0};
};

// Drops every entry; only errors count as enabled, so debug texts are never built.
class QuietLogger final : public logging::Logger {
 public:
  bool Enabled(logging::Level level) const override { return level <= logging::Level::Error; }
  void Write(logging::Level, std::string_view, logging::Fields) override {}
  void SetLevel(logging::Level) override {}
  logging::Level GetLevel() const override { return logging::Level::Error; }
};

}  // namespace orvane::bench
