/*
 * Turns records into facts about a Citrix session and keeps count of the heap memory they take.
 * Read classifies a record without touching any session, Growth gives an upper bound for what the
 * change would add, and Apply stores it and returns the new total. Growth has to be asked before
 * Apply, on the same state, for its figure to hold. Vector blocks are computed from their
 * capacities when needed, while strings and map nodes are tracked in text_bytes_, which each
 * change to them must adjust.
 */
#include "store/session_facts.h"

#include <algorithm>
#include <cstdlib>

#include "store/heap_bytes.h"

namespace vantrel::collector {
namespace {

constexpr std::string_view kLogonAction = "Citrix login";
constexpr std::string_view kLaunchPrefix = "Client Startup - ";
constexpr std::string_view kIcaPath = "/ica_latency";
constexpr std::string_view kNetworkPath = "/network_latency";

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The heap block of a vector of `capacity` elements of `size` bytes.
std::size_t VectorBytes(std::size_t capacity, std::size_t size) {
  return capacity > 0 ? capacity * size + kHeapBlockOverhead : 0;
}

// What appending one element adds to `vector`: a block twice as large when it is full.
template <typename T>
std::size_t AppendGrowth(const std::vector<T>& vector) {
  // The new block is counted whole, without taking off the old one, which keeps the result an
  // upper bound. A full vector of four 16-byte elements gives 8 * 16 + 16 = 144; max covers a
  // capacity of 0.
  if (vector.size() < vector.capacity()) return 0;
  return VectorBytes(std::max<std::size_t>(2 * vector.capacity(), 1), sizeof(T));
}

template <typename T>
std::size_t BytesOf(const std::vector<T>& vector) {
  return VectorBytes(vector.capacity(), sizeof(T));
}

// One waiting_phases_ entry. Growth, and both the adding and the removing in Apply, must use this
// same figure or the count drifts.
constexpr std::size_t kPhasesBytes = sizeof(Logon::phases) + kNodeBytes;

}  // namespace

FactChange SessionFacts::Read(int event_type, const Pairs& pairs) {
  FactChange change;
  const std::string* name = FindValue(pairs, "na");
  if (name == nullptr) return change;
  const auto take_text = [&](FactChange::Kind kind, const std::string* text) {
    // An empty text leaves the kind at kNone, so it does not wipe out a value already known.
    if (text == nullptr || text->empty()) return;
    change.kind = kind;
    change.text = *text;
  };
  switch (event_type) {
    case 60:
      take_text(FactChange::Kind::kUser, name);
      break;
    case 11:
    case 12:
    case 13: {
      const std::string* value = FindValue(pairs, "vl");
      if (*name == "UserName") take_text(FactChange::Kind::kUser, value);
      if (*name == "ClientMachineName") take_text(FactChange::Kind::kClientName, value);
      if (*name == "Hostname") take_text(FactChange::Kind::kHost, value);
      if (*name == "SessionID") take_text(FactChange::Kind::kCitrixSession, value);
      if (*name == "ApplicationName") take_text(FactChange::Kind::kApplication, value);
      break;
    }
    case 1: {
      change.duration = IntegerValue(pairs, "t1");
      if (*name == kLogonAction) {
        change.kind = FactChange::Kind::kLogon;
        change.action = IntegerValue(pairs, "ca");
      } else if (name->rfind(kLaunchPrefix, 0) == 0 && name->size() > kLaunchPrefix.size()) {
        change.kind = FactChange::Kind::kLaunch;
        change.text = name->substr(kLaunchPrefix.size());
      } else if (const int64_t parent = IntegerValue(pairs, "pa"); parent != 0) {
        const auto phase = std::find(Logon::kPhases.begin(), Logon::kPhases.end(), *name);
        if (phase == Logon::kPhases.end()) break;
        change.kind = FactChange::Kind::kLogonPhase;
        change.action = parent;
        change.phase = static_cast<std::size_t>(phase - Logon::kPhases.begin());
      }
      break;
    }
    case 30:
      // Only the end of the name is compared, so the host and the leading path may be anything.
      // For other requests the kind stays kNone, and the times set below are not used.
      if (EndsWith(*name, kIcaPath)) change.kind = FactChange::Kind::kIcaRoundTrip;
      if (EndsWith(*name, kNetworkPath)) change.kind = FactChange::Kind::kNetworkRoundTrip;
      change.offset = IntegerValue(pairs, "t0");
      change.duration = IntegerValue(pairs, "t1");
      break;
    default:
      break;
  }
  return change;
}

std::size_t SessionFacts::Growth(const FactChange& change) const {
  const auto application_growth = [&] {
    const bool known =
        std::find(applications.begin(), applications.end(), change.text) != applications.end();
    // A known name adds nothing, and once the list is full Apply only sets a flag.
    if (known || applications.size() >= kMaxApplications) return std::size_t{0};
    return AppendGrowth(applications) + HeapBytes(change.text);
  };
  switch (change.kind) {
    case FactChange::Kind::kNone:
      return 0;
    case FactChange::Kind::kUser:
    case FactChange::Kind::kClientName:
    case FactChange::Kind::kHost:
    case FactChange::Kind::kCitrixSession:
      // The text being replaced is not subtracted, so the true growth may be smaller.
      return HeapBytes(change.text);
    case FactChange::Kind::kApplication:
      return application_growth();
    case FactChange::Kind::kLogon:
      // The node is counted even if the action id is known already and needs none.
      return AppendGrowth(logons) + kNodeBytes;
    case FactChange::Kind::kLogonPhase:
      // Only the first phase of a logon not yet seen needs a new node; later ones fill a slot in
      // an existing array.
      return logon_of_action_.count(change.action) != 0 || waiting_phases_.count(change.action) != 0
                 ? 0
                 : kPhasesBytes;
    case FactChange::Kind::kLaunch:
      return AppendGrowth(launches) + application_growth();
    case FactChange::Kind::kIcaRoundTrip:
      return AppendGrowth(ica);
    case FactChange::Kind::kNetworkRoundTrip:
      return AppendGrowth(network);
  }
  return 0;
}

std::size_t SessionFacts::Apply(FactChange change) {
  const auto replace = [&](std::string& text) {
    // The old block is taken off before the move and the new one measured after it, since the move
    // may change the string's capacity.
    text_bytes_ -= HeapBytes(text);
    text = std::move(change.text);
    text_bytes_ += HeapBytes(text);
  };
  switch (change.kind) {
    case FactChange::Kind::kNone:
      break;
    case FactChange::Kind::kUser:
      replace(user);
      break;
    case FactChange::Kind::kClientName:
      replace(client_name);
      break;
    case FactChange::Kind::kHost:
      replace(host);
      break;
    case FactChange::Kind::kCitrixSession:
      replace(citrix_session);
      break;
    case FactChange::Kind::kApplication:
      ApplicationIndex(change.text);
      break;
    case FactChange::Kind::kLogon: {
      Logon logon;
      logon.duration = change.duration;
      // Phases that came first move into the logon, and their map entry is given back in the
      // count.
      if (const auto waiting = waiting_phases_.find(change.action);
          waiting != waiting_phases_.end()) {
        logon.phases = waiting->second;
        waiting_phases_.erase(waiting);
        text_bytes_ -= kPhasesBytes;
      }
      // The index is that of the logon pushed just below. If the action id was seen before, both
      // logons stay in the list, but later phases go to the newer one, and no further node is
      // counted.
      const auto [place, added] = logon_of_action_.insert_or_assign(change.action, logons.size());
      if (added) text_bytes_ += kNodeBytes;
      logons.push_back(logon);
      break;
    }
    case FactChange::Kind::kLogonPhase: {
      if (const auto logon = logon_of_action_.find(change.action);
          logon != logon_of_action_.end()) {
        // The phase came after its logon, so it is written there directly. A phase sent twice
        // keeps the last duration.
        logons[logon->second].phases[change.phase] = change.duration;
        break;
      }
      // try_emplace leaves an existing entry as it is, so phases that came earlier for this action
      // are kept.
      const auto [waiting, added] = waiting_phases_.try_emplace(change.action);
      if (added) text_bytes_ += kPhasesBytes;
      waiting->second[change.phase] = change.duration;
      break;
    }
    case FactChange::Kind::kLaunch:
      launches.push_back({ApplicationIndex(change.text), change.duration});
      break;
    case FactChange::Kind::kIcaRoundTrip:
      ica.push_back({change.offset, change.duration});
      break;
    case FactChange::Kind::kNetworkRoundTrip:
      network.push_back({change.offset, change.duration});
      break;
  }
  return Bytes();
}

std::optional<int64_t> SessionFacts::SlowestLaunch() const {
  std::optional<int64_t> slowest;
  // The first launch is compared with itself, so no starting value is needed; without launches the
  // result stays empty.
  for (const Launch& launch : launches)
    slowest = std::max(slowest.value_or(launch.duration), launch.duration);
  return slowest;
}

std::size_t SessionFacts::ApplicationIndex(const std::string& application) {
  const auto known = std::find(applications.begin(), applications.end(), application);
  if (known != applications.end()) return static_cast<std::size_t>(known - applications.begin());
  if (applications.size() >= kMaxApplications) {
    // Launches of applications beyond the limit are still recorded, but share one index that is
    // not a position in the list.
    more_applications = true;
    return Launch::kOtherApplication;
  }
  applications.push_back(application);
  text_bytes_ += HeapBytes(applications.back());
  return applications.size() - 1;
}

// The cost does not depend on the number of records, so Apply can return the total after each
// change.
std::size_t SessionFacts::Bytes() const {
  return text_bytes_ + BytesOf(applications) + BytesOf(logons) + BytesOf(launches) + BytesOf(ica) +
         BytesOf(network);
}

}  // namespace vantrel::collector
