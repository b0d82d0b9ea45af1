#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "orvane/orvane.h"

namespace vantrel::testing {

// An SDK object for tests of the agent around the SDK: it makes no sessions, shuts down at once
// and reports its first exchange as done. Tests derive from it for what they look at.
class SessionlessOrvane : public orvane::Orvane {
 public:
  std::shared_ptr<orvane::Session> CreateSession(const std::string&) override { return nullptr; }
  std::shared_ptr<orvane::Session> CreateSessionAt(const std::string&, logging::Time) override {
    return nullptr;
  }
  std::shared_ptr<orvane::Session> CreateSessionAtWithDeviceID(const std::string&, logging::Time,
                                                               int64_t) override {
    return nullptr;
  }
  std::shared_ptr<orvane::Session> CreateSessionWithDeviceID(const std::string&, int64_t) override {
    return nullptr;
  }
  void Shutdown() override {}
  void ShutdownWithin(std::chrono::nanoseconds) override {}
  bool WaitForInitCompletion() override { return true; }
  bool WaitForInitCompletionTimeout(std::chrono::nanoseconds) override { return true; }
};

}  // namespace vantrel::testing
