#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The system's event log, where service monitoring looks; windows/ writes to the Windows Event
// Log, posix/ has none.
namespace vantrel::platform {

enum class EventType { Information, Warning, Error };

// Takes events for the event log: a type, the id of a message in the program's message table,
// and the texts that fill the message's %1, %2, ... A report that fails is given up quietly: the
// event log is a second place to look, never a reason to stop.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Report(EventType type, uint32_t id, const std::vector<std::string>& inserts) = 0;
};

// The event log under `source` (Windows: a source of the Application log, registered by the
// installer with vantrel.exe as its message file). Where there is no event log, or the source
// cannot be opened, events go nowhere.
std::unique_ptr<EventSink> OpenEventSink(const std::string& source);

}  // namespace vantrel::platform
