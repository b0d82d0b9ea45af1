/*
 * Turns the URL parameters of a control request into a ControlCommand, and holds the strict
 * integer parser that the command line uses too. Parse only fills in the command and returns the
 * first error it meets; applying it is left to the caller. Optional fields keep "not given" apart
 * from zero, so delay-ms=0 can turn a delay off.
 */
#include "server/control_command.h"

#include <cerrno>
#include <cstdlib>

namespace vantrel::collector {

Expected<long long> ParseInteger(const std::string& name, const std::string& text, long long min,
                                 long long max) {
  const auto bad = [&] {
    return Error{name + " must be a whole number from " + std::to_string(min) + " to " +
                 std::to_string(max) + ", not \"" + text + "\""};
  };
  // strtoll alone would skip leading blanks and take a '+'; this refuses " 5" and "+5".
  if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos) return bad();
  // strtoll sets errno on overflow but doesn't clear it on success, so an old error would make a
  // good number look bad.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // Misplaced signs pass the character check and are caught by end: "1-2" stops at the '-', and
  // "-" converts nothing.
  if (errno != 0 || *end != '\0' || value < min || value > max) return bad();
  return value;
}

Expected<ControlCommand> ControlCommand::Parse(const Pairs& params) {
  ControlCommand command;
  for (const auto& [key, value] : params) {
    // Everything given is shown again in the state and printed; it must be text.
    if (!IsValidUtf8(key) || !IsValidUtf8(value)) {
      return Error{"control parameters must be UTF-8 text"};
    }
    if (key == "reset") {
      // Any value but "0" asks for a reset, even an empty one.
      command.reset = value != "0";
    } else if (key == "fail") {
      auto n = ParseInteger(key, value, 0, 1000000);
      if (!n) return n.error();
      command.fail_count = static_cast<int>(*n);
    } else if (key == "fail-ms") {
      // Starts at 1, while fail accepts 0 to cancel failures still pending.
      auto n = ParseInteger(key, value, 1, 3600000);
      if (!n) return n.error();
      command.fail_window = std::chrono::milliseconds(*n);
    } else if (key == "code") {
      auto n = ParseInteger(key, value, 100, 599);
      if (!n) return n.error();
      command.failure.code = static_cast<int>(*n);
    } else if (key == "retry-after") {
      // Any text, so that clients can be tried with odd ones, but one header line only.
      if (value.find_first_of("\r\n") != std::string::npos ||
          value.find('\0') != std::string::npos) {
        return Error{"retry-after must be one line of text"};
      }
      command.failure.retry_after = value;
    } else if (key == "delay-ms") {
      auto n = ParseInteger(key, value, 0, 3600000);
      if (!n) return n.error();
      command.delay = std::chrono::milliseconds(*n);
    } else if (key == "refuse-ms") {
      auto n = ParseInteger(key, value, 1, 3600000);
      if (!n) return n.error();
      command.refuse = std::chrono::milliseconds(*n);
    } else if (key == "response") {
      auto answer = StatusAnswer::KeyValue(value);
      if (!answer) return answer.error();
      command.answer = *answer;
    } else if (key == "response-json") {
      auto answer = StatusAnswer::Json(value);
      if (!answer) return answer.error();
      command.answer = *answer;
    } else {
      return Error{"unknown control parameter \"" + key + "\""};
    }
  }
  // Tests whether fail was given, not its value, so fail=0&code=500 passes here although the
  // command line refuses the like. code is looked up in params because failure.code has a default.
  if (!command.fail_count && !command.fail_window &&
      (FindValue(params, "code") || FindValue(params, "retry-after"))) {
    return Error{"code and retry-after go with fail=N or fail-ms=M"};
  }
  if (command.fail_count && command.fail_window) {
    return Error{"fail=N and fail-ms=M exclude each other"};
  }
  return command;
}

}  // namespace vantrel::collector
