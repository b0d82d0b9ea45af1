/*
 * Sends events to the Windows Event Log through a source handle that the sink holds for its
 * lifetime. OpenEventSink picks the sink: one that writes when the source opens, otherwise one
 * that discards, so callers get a usable object either way. Each report widens its texts and
 * passes them on as an array of pointers.
 */
#include "platform/event_log.h"

#include <windows.h>

#include <string>

#include "platform/windows/wide_text.h"

namespace vantrel::platform {
namespace {

WORD TypeOf(EventType type) {
  switch (type) {
    case EventType::Warning:
      return EVENTLOG_WARNING_TYPE;
    case EventType::Error:
      return EVENTLOG_ERROR_TYPE;
    case EventType::Information:
      break;
  }
  return EVENTLOG_INFORMATION_TYPE;
}

class WindowsEventLog final : public EventSink {
 public:
  explicit WindowsEventLog(HANDLE source) : source_(source) {}
  ~WindowsEventLog() override { DeregisterEventSource(source_); }
  // The destructor deregisters the handle, so a copy would deregister it a second time.
  WindowsEventLog(const WindowsEventLog&) = delete;
  WindowsEventLog& operator=(const WindowsEventLog&) = delete;

  void Report(EventType type, uint32_t id, const std::vector<std::string>& inserts) override {
    std::vector<std::wstring> wide;
    for (const std::string& insert : inserts)
      wide.push_back(Widen(insert));
    // Pointers are taken only once wide is complete: a later push_back could move the strings and
    // leave earlier pointers dangling.
    std::vector<const wchar_t*> strings;
    for (const std::wstring& text : wide)
      strings.push_back(text.c_str());
    (void)ReportEventW(source_, TypeOf(type), 0, id, nullptr, static_cast<WORD>(strings.size()), 0,
                       strings.empty() ? nullptr : strings.data(), nullptr);
  }

 private:
  const HANDLE source_;
};

class NoEventLog final : public EventSink {
 public:
  void Report(EventType, uint32_t, const std::vector<std::string>&) override {}
};

}  // namespace

std::unique_ptr<EventSink> OpenEventSink(const std::string& source) {
  const HANDLE handle = RegisterEventSourceW(nullptr, Widen(source).c_str());
  if (handle == nullptr) return std::make_unique<NoEventLog>();
  return std::make_unique<WindowsEventLog>(handle);
}

}  // namespace vantrel::platform
