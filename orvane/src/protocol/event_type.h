#pragma once

// windows.h defines ERROR as a macro; keep the record code's name usable next to it.
#pragma push_macro("ERROR")
#undef ERROR

namespace orvane::core {

// The codes of beacon records, written under "et".
enum class EventType : int {
  ACTION = 1,
  NAMED_EVENT = 10,
  VALUE_STRING = 11,
  VALUE_INT = 12,
  VALUE_DOUBLE = 13,
  SESSION_START = 18,
  SESSION_END = 19,
  WEB_REQUEST = 30,
  ERROR = 40,  // no record carries it
  EXCEPTION = 42,
  CRASH = 50,
  IDENTIFY_USER = 60,
};

}  // namespace orvane::core

#pragma pop_macro("ERROR")
