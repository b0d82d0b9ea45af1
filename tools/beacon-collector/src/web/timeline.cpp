/*
 * Places a session's records in time and groups them under their top-level items. Construction
 * indexes the children of each action and the earliest moment inside it; building then picks the
 * roots, walks down from each and sorts the finished groups by start. One flag per record, shared
 * by all walks, keeps a record from landing in two groups, even when parents form a cycle.
 */
#include "web/timeline.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "wire/saturating.h"

namespace vantrel::collector {
namespace {

// Whether a and b lie at most `tolerance` apart, over the whole range.
bool Near(int64_t a, int64_t b, uint64_t tolerance) {
  // Unsigned subtraction of the smaller from the larger gives the true distance even between the
  // extremes of int64_t, where a signed difference would overflow.
  const auto x = static_cast<uint64_t>(a);
  const auto y = static_cast<uint64_t>(b);
  return (a >= b ? x - y : y - x) <= tolerance;
}

bool IsAction(const StoredRecord& record) {
  return record.event_type == 1;
}

class Layout {
 public:
  explicit Layout(const StoredSession& session) : session_(session) {
    const auto& records = session.records;
    placed_.assign(records.size(), false);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const StoredRecord& record = records[i];
      // A record whose parent is not kept is left out of the index and becomes a root in Build.
      if (ParentOf(record) == nullptr) continue;
      children_[record.parent].push_back(i);
      if (!IsAction(record)) {
        auto [anchor, added] = anchors_.emplace(record.parent, record.offset);
        if (!added) anchor->second = std::min(anchor->second, record.offset);
      }
    }
    // Siblings must be in sequence order before any walk, because chained starts are summed up in
    // this order.
    for (auto& [parent, list] : children_)
      std::sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) {
        return records[a].sequence != records[b].sequence
                   ? records[a].sequence < records[b].sequence
                   : a < b;
      });
  }

  std::vector<TimelineGroup> Build() {
    const auto& records = session_.records;
    std::vector<TimelineGroup> groups;
    // Top-level items first; then whatever a cycle of parents kept from being reached.
    for (const bool in_cycle : {false, true}) {
      std::vector<std::size_t> roots;
      for (std::size_t i = 0; i < records.size(); ++i) {
        if (!placed_[i] && (in_cycle || ParentOf(records[i]) == nullptr)) roots.push_back(i);
      }
      for (std::size_t root : roots) {
        if (placed_[root]) continue;  // reached from an earlier root of the same cycle
        groups.push_back(Walk(root, TopLevelStart(records[root])));
      }
    }
    // Comparing front rows is sound because a root has depth 0 and so is always in its group's
    // rows.
    std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
      const TimelineRow& x = a.rows.front();
      const TimelineRow& y = b.rows.front();
      if (x.start != y.start) return x.start < y.start;
      return records[x.record].sequence < records[y.record].sequence;
    });
    return groups;
  }

 private:
  // The kept action a record names as its parent, if any.
  const StoredRecord* ParentOf(const StoredRecord& record) const {
    // An action that names itself as parent counts as top-level; otherwise it would be its own
    // child.
    if (record.parent == 0 || (IsAction(record) && record.parent == record.action_id)) {
      return nullptr;
    }
    const auto found = session_.actions.find(record.parent);
    return found == session_.actions.end() ? nullptr : &session_.records[found->second];
  }

  std::optional<int64_t> Anchor(const StoredRecord& action) const {
    const auto found = anchors_.find(action.action_id);
    if (found == anchors_.end()) return std::nullopt;
    return found->second;
  }

  int64_t TopLevelStart(const StoredRecord& record) const {
    if (!IsAction(record)) return record.offset;
    // Without a moment inside it, an action of 1200 ms recorded at offset 5000 starts at 3800.
    return Anchor(record).value_or(SaturatingSubtract(record.offset, record.duration));
  }

  static int64_t Duration(const StoredRecord& record) {
    return IsAction(record) || record.event_type == 30 ? record.duration : 0;
  }

  // The group of `root` and everything below it, depth first in the order of sequence numbers.
  TimelineGroup Walk(std::size_t root, int64_t start) {
    const auto& records = session_.records;
    TimelineGroup group;
    // An explicit stack instead of recursion, so a long chain of parents cannot exhaust the call
    // stack.
    std::vector<TimelineRow> stack{{root, 0, start, Duration(records[root])}};
    placed_[root] = true;
    while (!stack.empty()) {
      const TimelineRow row = stack.back();
      stack.pop_back();
      // A row that is too deep is only counted, but its children are still walked, so that they
      // are marked as placed and counted as well.
      if (row.depth >= kMaxTimelineDepth) {
        ++group.too_deep;
      } else {
        group.rows.push_back(row);
      }
      const StoredRecord& record = records[row.record];
      if (!IsAction(record)) continue;
      const auto kids = children_.find(record.action_id);
      if (kids == children_.end()) continue;

      int64_t sum = 0;
      std::size_t actions = 0;
      for (std::size_t kid : kids->second) {
        if (!IsAction(records[kid])) continue;
        sum = SaturatingAdd(sum, records[kid].duration);
        ++actions;
      }
      // One millisecond of tolerance per child action: children of 400, 300 and 299 add up to 999
      // and still chain under a parent of 1000.
      const bool chained = actions > 0 && Near(sum, row.duration, actions);
      std::vector<TimelineRow> next;
      int64_t cursor = row.start;
      for (std::size_t kid : kids->second) {
        if (placed_[kid]) continue;  // reached already through a cycle of parents
        placed_[kid] = true;
        const StoredRecord& child = records[kid];
        TimelineRow next_row{kid, row.depth + 1, child.offset, Duration(child)};
        if (IsAction(child)) {
          if (const auto anchor = Anchor(child)) {
            next_row.start = *anchor;
          } else {
            next_row.start = chained ? cursor : row.start;
            next_row.placement =
                chained ? TimelineRow::Placement::kChained : TimelineRow::Placement::kParentStart;
          }
          next_row.longer_than_parent = IsAction(record) && child.duration > row.duration;
          // The cursor moves to the end of every child action, also one with a start of its own.
          // Chained children of 400, 300 and 299 under a parent starting at 100 start at 100, 500
          // and 800.
          cursor = SaturatingAdd(next_row.start, child.duration);
        }
        next.push_back(next_row);
      }
      // Pushed in reverse, so that the first child is popped first and its whole subtree comes
      // before its next sibling.
      stack.insert(stack.end(), next.rbegin(), next.rend());
    }
    return group;
  }

  const StoredSession& session_;
  std::unordered_map<int64_t, std::vector<std::size_t>> children_;  // by parent action id
  std::unordered_map<int64_t, int64_t> anchors_;  // action id -> earliest offset of its moments
  std::vector<char> placed_;  // one flag per record (not vector<bool>: GCC -O2 warns on it)
};

}  // namespace

std::vector<TimelineGroup> BuildTimeline(const StoredSession& session) {
  return Layout(session).Build();
}

}  // namespace vantrel::collector
