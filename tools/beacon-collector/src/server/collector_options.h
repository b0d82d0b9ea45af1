#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "common/expected.h"
#include "server/fault_injector.h"
#include "server/status_answer.h"
#include "store/session_store.h"

namespace vantrel::collector {

// The command line of beacon-collector.
struct CollectorOptions {
  int port = 0;          // 0: any free port
  std::string out_path;  // JSON lines file; empty: none
  StatusAnswer answer = StatusAnswer::Default();
  bool quiet = false;  // no session tree on standard output
  bool raw = false;    // add the inflated chunk text to every JSON line
  int fail_count = 0;
  FaultInjector::Failure failure;
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds refuse{0};  // refuse connections this long after start
  // The largest beacon body taken, both as sent and inflated; larger ones are refused with 413.
  // Not a flag: tests lower it.
  std::size_t max_body_bytes = 64u << 20;
  // The most memory the decoded records of the sessions kept for the tree and the web page may
  // take; the sessions longest without a beacon are forgotten first. --out still gets everything.
  std::size_t max_record_bytes = SessionStore::kDefaultMaxBytes;
  bool help = false;

  // Flags as "--name value" or "--name=value".
  static Expected<CollectorOptions> Parse(const std::vector<std::string>& args);
  static std::string Usage();
};

}  // namespace vantrel::collector
