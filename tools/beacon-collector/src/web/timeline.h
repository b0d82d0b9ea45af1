#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/session_store.h"

namespace vantrel::collector {

// Where the records of a session lie in time, for drawing them: one group per top-level item
// (an action with everything below it, or a record of the session itself such as its start, a
// user identification or its end), in the order they happened.
//
// A record names its time as an offset from the session start ("t0"), but an action's offset is
// the moment its record was made, when it was left, and that is not always its end: the agent
// enters and leaves its Citrix actions at the times Citrix measured, long before it records
// them. So an action starts
//   - where the earliest of its own values, events and web requests lies, since the agent
//     reports those at the start of the action they belong to;
//   - else, for a child action, where its parent starts, or right after its previous sibling
//     when the durations of the siblings add up to their parent's (the phases of a logon,
//     each starting where the one before ended), within a millisecond per sibling for the
//     truncation of each duration;
//   - else, for a top-level action, its duration before its offset.
// Web requests start at their offset, and every other record is a moment at its offset.
struct TimelineRow {
  // How a row's start was found, as above. kParentStart means only its duration is known: the
  // agent reports Citrix's launch phases as durations, each from the launch's start.
  enum class Placement { kOwn, kChained, kParentStart };

  std::size_t record = 0;  // index in the session's records
  int depth = 0;           // 0 for the group's top-level item
  int64_t start = 0;       // milliseconds from the session start
  int64_t duration = 0;    // milliseconds; 0 for moments
  Placement placement = Placement::kOwn;
  bool longer_than_parent = false;  // an action that lasted longer than the action it is part of
};

struct TimelineGroup {
  std::vector<TimelineRow> rows;  // the top-level item first, then its subtree depth first
  std::size_t too_deep = 0;       // records below kMaxTimelineDepth levels, not in rows
};

constexpr int kMaxTimelineDepth = 16;

// Every kept record lands in exactly one group, once, whatever parents the records name
// (cycles included).
std::vector<TimelineGroup> BuildTimeline(const StoredSession& session);

}  // namespace vantrel::collector
