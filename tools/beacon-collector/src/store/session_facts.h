#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/decoding.h"

namespace vantrel::collector {

// A logon: the agent's "Citrix login" action, with its four phases as far as they arrived.
struct Logon {
  static constexpr std::array<std::string_view, 4> kPhases = {"Profile Load", "Group Policy",
                                                              "User Init", "Logon Script"};
  int64_t duration = 0;  // ms
  std::array<std::optional<int64_t>, kPhases.size()> phases;
};

// A launch of a published application: a "Client Startup - <application>" action.
struct Launch {
  static constexpr std::size_t kOtherApplication = static_cast<std::size_t>(-1);
  std::size_t application = kOtherApplication;  // index in SessionFacts::applications
  int64_t duration = 0;                         // ms
};

// One ICA or network round trip, a web request the agent records to carry it.
struct RoundTrip {
  int64_t offset = 0;  // ms from the session start
  int64_t duration = 0;
};

// What one record tells of its session as a Citrix session, read before the record is kept so
// that the store can make room for it first.
struct FactChange {
  enum class Kind {
    kNone,
    kUser,
    kClientName,
    kHost,
    kCitrixSession,
    kApplication,
    kLogon,
    kLogonPhase,
    kLaunch,
    kIcaRoundTrip,
    kNetworkRoundTrip,
  };
  Kind kind = Kind::kNone;
  std::string text;       // the user, a name, the application
  int64_t action = 0;     // a logon's action id, or the one a phase names as its parent
  std::size_t phase = 0;  // index in Logon::kPhases
  int64_t offset = 0;
  int64_t duration = 0;
};

// What the records of a session tell of it as a Citrix session, gathered as they arrive, so that
// the web page can list, find, sort and compare sessions without reading their records: who and
// where (the user, the client's name, the host, the Citrix session id), the published
// applications, each logon with its phases, each launch, and the ICA and network round trips.
//
// The agent names all of these by fixed texts: the values "UserName", "ClientMachineName",
// "Hostname", "SessionID" and "ApplicationName", the user identification, the actions "Citrix
// login" (its phases are its children) and "Client Startup - <application>", and the web requests
// to ".../ica_latency" and ".../network_latency". A phase arrives before its logon (the agent
// leaves children first), so phases wait, by the action id they name, until it comes.
struct SessionFacts {
  static constexpr std::size_t kMaxApplications = 16;

  static FactChange Read(int event_type, const Pairs& pairs);

  // The most memory `change` adds, as the store counts it.
  std::size_t Growth(const FactChange& change) const;
  // Takes the change in; returns the memory the facts take now.
  std::size_t Apply(FactChange change);

  // The session's logon (its first), and its longest launch, if any.
  const Logon* FirstLogon() const { return logons.empty() ? nullptr : &logons.front(); }
  std::optional<int64_t> SlowestLaunch() const;

  std::string user;
  std::string client_name;
  std::string host;
  std::string citrix_session;
  std::vector<std::string> applications;  // in the order first seen, at most kMaxApplications
  bool more_applications = false;         // others were seen beyond those
  std::vector<Logon> logons;
  std::vector<Launch> launches;
  std::vector<RoundTrip> ica;
  std::vector<RoundTrip> network;

 private:
  using Phases = std::array<std::optional<int64_t>, Logon::kPhases.size()>;

  // The index of `application` in applications, adding it if there is room.
  std::size_t ApplicationIndex(const std::string& application);
  std::size_t Bytes() const;

  std::map<int64_t, std::size_t> logon_of_action_;  // a logon's action id -> index in logons
  std::map<int64_t, Phases> waiting_phases_;        // phases by the action id they name
  std::size_t text_bytes_ = 0;                      // the heap blocks of texts and map nodes
};

}  // namespace vantrel::collector
