// The Citrix event handlers fed with instances, recording on real SDK sessions (beacons over a
// cache, no sender), with the registry and the logon timings they look up taken from the input
// as well. At the end every session's records are taken out of the cache as a beacon would
// carry them.
//
// The input holds pieces separated by the byte 0x1E; the first line of each says what it is,
// the other lines are properties, name=value (see instance_text.h):
//   +Citrix_Euem_ClientConnect   an instance appeared ('-': disappeared, '~': changed)
//   registry 3                   the registry values of session 3
//   timings                      the LogonTimings instance that the lookups find
//   capture                      the configuration captures user data
//   wait 90                      the events so far are one poll round, then 90 s pass

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "citrix/handler.h"
#include "citrix/session_cache.h"
#include "fuzz_support.h"
#include "instance_text.h"
#include "models/config.h"
#include "orvane/orvane.h"
#include "registry/registry.h"
#include "registry/registry_fakes.h"
#include "sdk_test_support.h"
#include "wmi/querier.h"

namespace {

using namespace vantrel;

// SDK sessions as the SDK object makes them, without the sender: their records stay in the
// cache of their beacon.
class Sdk final : public orvane::Orvane {
 public:
  explicit Sdk(orvane::testing::CoreFixture& core) : core_(core) {}

  std::shared_ptr<orvane::Session> CreateSession(const std::string& ip) override {
    return CreateSessionAt(ip, core_.clock.Now());
  }
  std::shared_ptr<orvane::Session> CreateSessionAt(const std::string& ip,
                                                   logging::Time t) override {
    return CreateSessionAtWithDeviceID(ip, t, 42);
  }
  std::shared_ptr<orvane::Session> CreateSessionAtWithDeviceID(const std::string& ip,
                                                               logging::Time t,
                                                               int64_t device) override {
    // The handlers record different sessions on several threads at once.
    std::lock_guard lock(mutex_);
    core_.orvaneConfiguration->DeviceID = device;
    auto beacon = core_.NewBeacon(static_cast<int32_t>(sessions.size()), ip);
    auto session = orvane::core::Session::NewSession(core_.log, nullptr, beacon, t);
    sessions.push_back(session);
    return session;
  }
  std::shared_ptr<orvane::Session> CreateSessionWithDeviceID(const std::string& ip,
                                                             int64_t device) override {
    return CreateSessionAtWithDeviceID(ip, core_.clock.Now(), device);
  }
  void Shutdown() override {}
  void ShutdownWithin(std::chrono::nanoseconds) override {}
  bool WaitForInitCompletion() override { return true; }
  bool WaitForInitCompletionTimeout(std::chrono::nanoseconds) override { return true; }

  std::vector<std::shared_ptr<orvane::core::Session>> sessions;

 private:
  orvane::testing::CoreFixture& core_;
  std::mutex mutex_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvane::testing::CoreFixture core;
  core.clock.SetAutoAdvance(true);  // waits pass at once
  const auto log = fuzz::OneLineLogger(core.clock);
  core.log = std::make_shared<logging::MemoryLogger>(logging::Level::Warning);

  testing::FakeRegistryReader registryValues;
  wmi::Instances timings;
  auto config = std::make_shared<models::Config>();
  auto registry = std::make_shared<registry::Registry>(*log, registryValues, [&timings] {
    return std::unique_ptr<wmi::Querier>(std::make_unique<testing::FixedQuerier>(timings));
  });
  auto sdk = std::make_shared<Sdk>(core);
  citrix::HandlerEnvironment environment;
  environment.clock = &core.clock;
  environment.hostname = "VDA01";
  environment.orvane = [sdk] { return sdk; };
  auto cache = std::make_shared<citrix::SessionCache>();
  citrix::Handler handler(*log, cache, registry, config, environment);
  // The events of the round so far; a wait or the end of the input hands them on.
  std::vector<models::GenericEvent> round;

  for (std::string_view piece : fuzz::Pieces(fuzz::AsText(data, size))) {
    const std::string_view head = fuzz::FirstLine(piece);
    if (head.empty()) continue;
    const std::string_view word = head.substr(0, head.find(' '));
    const std::string_view argument = head.find(' ') == std::string_view::npos
                                          ? std::string_view()
                                          : head.substr(word.size() + 1);
    if (head[0] == '+' || head[0] == '-' || head[0] == '~') {
      auto instance = std::make_shared<models::GenericInstance>();
      instance->Class = std::string(head.substr(1));
      fuzz::FileProperties(piece, *instance);
      const std::string_view type = head[0] == '+'   ? models::kInstanceCreationEvent
                                    : head[0] == '-' ? models::kInstanceDeletionEvent
                                                     : models::kInstanceModificationEvent;
      const models::GenericEvent event{instance, std::string(type), core.clock.Now()};
      round.push_back(event);
      FUZZ_CHECK(handler.LoggingHandler(event).ok());
    } else if (word == "registry") {
      models::GenericInstance values;
      fuzz::FileProperties(piece, values);
      const auto id = fuzz::Number<int32_t>(argument);
      if (!id) continue;
      registryValues.keys[registry::Registry::SessionKeyPath(*id)] = values.StringProperties;
    } else if (word == "timings") {
      auto instance = std::make_shared<models::GenericInstance>();
      instance->Class = "LogonTimings";
      fuzz::FileProperties(piece, *instance);
      timings = {instance};
    } else if (word == "capture") {
      config->CaptureUserData = true;
    } else if (word == "wait") {
      const auto seconds = fuzz::Number<int64_t>(argument);
      handler.HandleRound(round);
      round.clear();
      if (seconds && *seconds > 0 && *seconds <= 7 * 24 * 3600) {
        core.clock.Advance(std::chrono::seconds(*seconds));
      }
    }
  }
  handler.HandleRound(round);

  for (const auto& session : sdk->sessions) {
    for (const auto& record : core.Records(*session)) {
      FUZZ_CHECK(record.Has("et"));
    }
  }
  return 0;
}
