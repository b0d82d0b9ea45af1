#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/expected.h"
#include "store/session_store.h"
#include "wire/decoding.h"

namespace vantrel::collector {

// Which sessions the page asks for, and in which order: those in which a text is found (case
// aside) in anything that names them — the Citrix user, the published applications, the client's
// name and address, the host, the Citrix session id, the device id, the SDK's session number and
// the agent's application — and that started within a range of time; the newest first, or the
// slowest logon or the slowest launch first.
struct SessionQuery {
  enum class Order { kStart, kLogon, kLaunch };

  std::string text;             // lower case; empty: any session
  std::optional<int64_t> from;  // Unix milliseconds, the earliest start
  std::optional<int64_t> to;    // Unix milliseconds, the latest start
  Order order = Order::kStart;

  // From the URL parameters q, from, to (whole numbers) and sort (start, logon or launch).
  static Expected<SessionQuery> Parse(const Pairs& query);

  bool Matches(const StoredSession& session) const;
  // The sessions that match, in order. Sessions without a logon (or launch) come after the
  // others when sorting by it; ties go to the newest.
  std::vector<const StoredSession*> Select(const SessionStore& store) const;
};

}  // namespace vantrel::collector
