#pragma once

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/expected.h"
#include "logging/clock.h"
#include "server/collector_options.h"
#include "server/fault_injector.h"
#include "server/port_reservation.h"
#include "server/status_answer.h"
#include "tree/session_tree.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vantrel::collector {

// A local stand-in for the beacon endpoint. Listens on 127.0.0.1, answers status and new-session
// requests (GET with "type=m", "ns=1" for a new session) and beacon posts (POST with "type=m")
// with the configured settings body, inflates and splits every beacon, writes it as a JSON line
// and prints the sessions as a tree. It keeps the sessions' records, within a bound of memory,
// for its web page (web_view.h) on the same port.
//
// /control scripts failures, delays and outages: a POST changes them, a GET only shows the
// state. A web page cannot reconfigure the collector or read its state: a browser sends a request
// anywhere, but one from a page of another site names that site in its Origin or Referer, or
// another Host, and is refused. Nor can it post beacons (to add sessions or push real ones out of
// memory): a post names its page in its Origin, which the SDK never sends.
//
// Every connection carries one request, so that an outage also cuts clients that would
// otherwise reuse a kept-alive connection.
class BeaconCollector {
 public:
  struct Counts {
    int status = 0;       // status requests received
    int new_session = 0;  // new-session requests received
    int beacons = 0;      // beacon posts received (recorded or not)
    int recorded = 0;     // beacons written and shown
    int rejected = 0;     // answered with an injected failure
    int invalid = 0;  // beacons refused: not gzip, larger than the limit, or posted by a page of
                      // another site
    int64_t records = 0;         // records in the beacons recorded
    std::map<int, int> answers;  // answers to the SDK's requests, by status code
  };

  BeaconCollector(CollectorOptions options, logging::Clock& clock, std::ostream& out,
                  std::ostream& err);
  ~BeaconCollector();
  BeaconCollector(const BeaconCollector&) = delete;
  BeaconCollector& operator=(const BeaconCollector&) = delete;

  // Binds the port, prints "listening on 127.0.0.1:PORT" and starts serving.
  Status Start();
  // Stops serving; waits for requests in progress (delays are cut short). Idempotent.
  void Stop();

  int port() const { return port_; }
  Counts counts() const;
  // Waits, in real time, until the collector accepts connections (after an outage ends).
  bool AwaitListening(std::chrono::milliseconds timeout);

 private:
  std::unique_ptr<httplib::Server> MakeServer();
  void Supervise(std::unique_ptr<httplib::Server> server);
  void Dispatch(const httplib::Request& request, const std::string& body,
                httplib::Response& response);
  void HandleControl(const httplib::Request& request, httplib::Response& response);
  // The web view, or 404 for anything else that is not the SDK's.
  void HandleOther(const httplib::Request& request, const Pairs& query,
                   httplib::Response& response);
  // Refuses (403) a request that may come from a page of another site; true when it did.
  bool RefuseCrossSite(const httplib::Request& request, httplib::Response& response);
  // Refuses (403) and counts a beacon that a page of another site posted; true when it did.
  bool RefuseForeignPage(const httplib::Request& request, int64_t now_ms,
                         httplib::Response& response);
  // Counts an answer to one of the SDK's requests.
  void Answered(int status);
  // Answers `status` with `reason` for a beacon body that is not taken, and counts it.
  void RefuseBody(const std::string& reason, int status, httplib::Response& response);
  void HandleBeacon(const httplib::Request& request, const std::string& body, const Pairs& query,
                    int64_t now_ms, httplib::Response& response);
  // False when the collector stops during the delay.
  bool WaitDelay();
  void StopServerLocked();
  nlohmann::ordered_json StateLocked() const;
  nlohmann::ordered_json CountsLocked() const;
  void Print(const std::string& text);
  void PrintError(const std::string& text);

  const CollectorOptions options_;
  logging::Clock& clock_;
  std::ostream& out_;
  std::ostream& err_;
  FaultInjector faults_;

  // Taken in this order when more than one is needed.
  std::mutex beacon_mutex_;        // held while a beacon is decoded, added and written
  mutable std::mutex tree_mutex_;  // tree_
  SessionTree tree_;
  std::mutex output_mutex_;  // out_, err_, file_
  std::ofstream file_;

  mutable std::mutex mutex_;  // everything below
  std::condition_variable changed_;
  StatusAnswer answer_;
  httplib::Server* server_ = nullptr;  // the server accepting connections, if any
  bool server_stopped_ = false;
  bool listening_ = false;
  bool stopping_ = false;
  bool started_ = false;
  bool supervisor_done_ = false;
  logging::Time refuse_until_;
  std::optional<PortReservation> reservation_;
  Counts counts_;

  int port_ = 0;
  std::thread supervisor_;
};

}  // namespace vantrel::collector
