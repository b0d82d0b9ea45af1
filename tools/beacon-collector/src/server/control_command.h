#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/expected.h"
#include "server/fault_injector.h"
#include "server/status_answer.h"
#include "wire/decoding.h"

namespace vantrel::collector {

// What one request to the control endpoint asks for, read from its URL parameters:
//   reset=1                     no more failures, no delay
//   fail=N [code=C] [retry-after=S]  answer the next N requests with C (default 503), with a
//                               "Retry-After: S" header when S is given
//   fail-ms=M [code=C] [retry-after=S]  answer every request of the next M ms that way
//   delay-ms=D                  wait D ms before every answer (0 turns it off)
//   refuse-ms=M                 close the listening socket for M ms, then listen again on the
//                               same port
//   response=KV | response-json=JSON  the body of later answers
// Everything is checked before anything is applied, so a bad parameter changes nothing.
struct ControlCommand {
  bool reset = false;
  std::optional<int> fail_count;
  std::optional<std::chrono::milliseconds> fail_window;
  FaultInjector::Failure failure;
  std::optional<std::chrono::milliseconds> delay;
  std::optional<std::chrono::milliseconds> refuse;
  std::optional<StatusAnswer> answer;

  static Expected<ControlCommand> Parse(const Pairs& params);
};

// A whole decimal number in [min, max].
Expected<long long> ParseInteger(const std::string& name, const std::string& text, long long min,
                                 long long max);

}  // namespace vantrel::collector
