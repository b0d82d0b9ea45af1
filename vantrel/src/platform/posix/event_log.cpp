/*
 * Supplies a sink that discards what it is given, so callers can report events without checking
 * for an event log.
 */
#include "platform/event_log.h"

namespace vantrel::platform {
namespace {

class NoEventLog final : public EventSink {
 public:
  void Report(EventType, uint32_t, const std::vector<std::string>&) override {}
};

}  // namespace

std::unique_ptr<EventSink> OpenEventSink(const std::string&) {
  return std::make_unique<NoEventLog>();
}

}  // namespace vantrel::platform
