#include "server/beacon_collector.h"

#include <httplib.h>
#include <malloc.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include "logging/thread_name.h"
#include "server/control_command.h"
#include "server/same_origin.h"
#include "web/page_policy.h"
#include "web/web_view.h"
#include "wire/beacon_chunk.h"
#include "wire/beacon_line.h"
#include "wire/decoding.h"
#include "wire/sdk_request.h"
#include "wire/shown.h"

namespace vantrel::collector {
namespace {

// Wait between attempts to bind the port again after an outage, so that a port taken by another
// program does not make the supervisor spin.
constexpr auto kRebindPause = std::chrono::milliseconds(200);

int64_t UnixMillis(const logging::Time& t) {
  // Whole milliseconds, the rest cut off: 1500999999 ns give 1500.
  return t.UnixNanos() / 1000000;
}

// The clock time of a note on standard output, "11:02:27".
std::string NoteTime(int64_t unix_ms) {
  return FormatUtcMillis(unix_ms).substr(11, 8);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang tells of its sanitizers through __has_feature, GCC through the macros tested below. The
// inner test is nested because a compiler without __has_feature could not parse it in one
// condition.
#define VANTREL_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTREL_SANITIZED_HEAP 1
#endif

// What the store forgets was allocated by whichever request thread added it, in that thread's
// heap arena, where it would stay resident for that thread alone; handing the free pages of every
// arena back keeps the resident memory near the bound of records. (A sanitizer's heap is its own.)
void ReleaseFreedMemory() {
#ifndef VANTREL_SANITIZED_HEAP
  ::malloc_trim(0);
#endif
}

// Keeps a missing header apart from an empty one, a difference that get_header_value alone would
// hide.
std::optional<std::string> HeaderOf(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

// Headers the client sent; httplib adds the peer's and our own address among them.
Pairs SentHeaders(const httplib::Request& request) {
  // A header sent several times gives one pair for each value.
  Pairs headers;
  for (const auto& [name, value] : request.headers) {
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    headers.emplace_back(name, value);
  }
  return headers;
}

}  // namespace

// tree_ and answer_ are set from options_, not from the parameter, which has been moved from by
// then; options_ must therefore stay declared before them in the class.
BeaconCollector::BeaconCollector(CollectorOptions options, logging::Clock& clock, std::ostream& out,
                                 std::ostream& err)
    : options_(std::move(options)),
      clock_(clock),
      out_(out),
      err_(err),
      tree_(options_.max_record_bytes),
      answer_(options_.answer) {
  if (options_.fail_count > 0) faults_.FailNext(options_.fail_count, options_.failure);
  faults_.SetDelay(options_.delay);
}

BeaconCollector::~BeaconCollector() {
  // The supervisor thread and the request handlers use this object, so they must have ended before
  // its members go.
  Stop();
}

// Binds on the caller's thread, so that a taken port or an unwritable file is returned as an
// error. After such an error started_ is still false and Stop has nothing to wait for.
Status BeaconCollector::Start() {
  if (!options_.out_path.empty()) {
    file_.open(options_.out_path, std::ios::out | std::ios::trunc);
    if (!file_) return Error{"cannot open " + options_.out_path + " for writing"};
  }
  std::unique_ptr<httplib::Server> server;
  // Starting with an outage: the port is reserved and no server is made. The null server tells
  // Supervise to wait until refuse_until_ first.
  if (options_.refuse.count() > 0) {
    auto reservation = PortReservation::Bind(options_.port);
    if (!reservation) return reservation.error();
    port_ = reservation->port();
    reservation_.emplace(std::move(reservation).value());
    refuse_until_ = clock_.Now() + options_.refuse;
  } else {
    server = MakeServer();
    if (options_.port == 0) {
      // With port 0 the system picks the port. port_ keeps the number, which the printed line
      // shows and which is bound again after an outage.
      port_ = server->bind_to_any_port("127.0.0.1");
      if (port_ <= 0) return Error{"cannot bind 127.0.0.1 to a free port"};
    } else {
      if (!server->bind_to_port("127.0.0.1", options_.port)) {
        return Error{fmt::format("cannot listen on 127.0.0.1:{}", options_.port)};
      }
      port_ = options_.port;
    }
  }
  Print(fmt::format("listening on 127.0.0.1:{}\n", port_));
  {
    std::lock_guard lock(mutex_);
    started_ = true;
  }
  supervisor_ = logging::StartThread(
      "collector", [this, server = std::move(server)]() mutable { Supervise(std::move(server)); });
  return {};
}

// May be called again, as the destructor does: supervisor_done_ stays true, so the loop is
// skipped, and a joined thread is not joined twice.
void BeaconCollector::Stop() {
  std::unique_lock lock(mutex_);
  if (!started_) return;
  // Also ends an outage and the delays of waiting requests, which watch this flag through
  // changed_.
  stopping_ = true;
  changed_.notify_all();
  // The supervisor may be between binding and listening, where httplib ignores a stop; keep
  // asking until it has let go of its server.
  while (!supervisor_done_) {
    if (server_ != nullptr && !server_stopped_ && server_->is_running()) StopServerLocked();
    changed_.wait_for(lock, std::chrono::milliseconds(10));
  }
  lock.unlock();
  if (supervisor_.joinable()) supervisor_.join();
}

// The caller holds mutex_. This only tells the server to stop; the supervisor sees
// listen_after_bind return and destroys it. server_stopped_ keeps a second stop away from the same
// server, and listening_ goes false at once so that the state shown by a control answer is already
// right.
void BeaconCollector::StopServerLocked() {
  if (server_ == nullptr || server_stopped_) return;
  server_->stop();
  server_stopped_ = true;
  listening_ = false;
  changed_.notify_all();
}

BeaconCollector::Counts BeaconCollector::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

bool BeaconCollector::AwaitListening(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // A stop ends the wait early too, so the result is taken from listening_ and not from the wait
  // alone.
  return changed_.wait_for(lock, timeout, [&] { return listening_ || stopping_; }) && listening_;
}

// Makes a server that is set up but not bound. Each outage ends with a new one from here, so
// settings made elsewhere on a server would be lost.
std::unique_ptr<httplib::Server> BeaconCollector::MakeServer() {
  auto server = std::make_unique<httplib::Server>();
  // One request for each connection: httplib keeps a pool thread on a connection while it is kept
  // alive, so idle clients would use up the threads.
  server->set_keep_alive_max_count(1);
  // httplib's default, SO_REUSEPORT, would let a second collector share the port unnoticed.
  server->set_socket_options([](int socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  server->set_payload_max_length(options_.max_body_bytes);
  // No answer is ever read as another type than it names, whatever a beacon put in it.
  server->set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
    response.set_header("X-Content-Type-Options", "nosniff");
  });
  // httplib would read the body of any other request whole into memory, a chunked one without
  // limit; nothing but a beacon post carries a body.
  server->set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    // A length of 0 is no body, so a GET with "Content-Length: 0" goes on to its handler while one
    // with 5 is answered 400.
    const bool has_body = request.has_header("Transfer-Encoding") ||
                          request.get_header_value<uint64_t>("Content-Length") > 0;
    if (request.method == "POST" || !has_body) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    response.status = 400;
    response.set_content("only a POST carries a body\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    Dispatch(request, std::string(), response);
  });
  // Posts read their bodies here: httplib would otherwise parse a body sent as a form (as curl
  // labels it by default) and refuse one above 8 KiB, and would wait for the end of a control
  // post sent without a length. The limit is counted on what arrives, after httplib has undone
  // a content encoding, so neither a chunked nor a compressed body gets past it.
  server->Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader) {
    std::string body;
    // The body of a control post is left unread; its settings come from the query.
    if (request.path != "/control") {
      bool too_large =
          request.get_header_value<uint64_t>("Content-Length") > options_.max_body_bytes;
      // A declared length above the limit skips the reader, so nothing of that body is stored.
      const bool read = !too_large && reader([&](const char* data, std::size_t length) {
        // Compares with the room left, which cannot wrap because body never grows past the limit.
        // With a limit of 100 and 90 bytes held, a piece of 10 fits and one of 20 is refused.
        if (length > options_.max_body_bytes - body.size()) {
          too_large = true;
          return false;
        }
        body.append(data, length);
        return true;
      });
      // Must come before the test of read, which is false here too; otherwise a body that is too
      // large would be answered 400 instead of 413. Dispatch is not reached, so the request counts
      // as invalid but not among the beacons.
      if (too_large) {
        const std::string reason =
            fmt::format("body larger than {} bytes", options_.max_body_bytes);
        PrintError(
            fmt::format("{} beacon refused: {}\n", NoteTime(UnixMillis(clock_.Now())), reason));
        RefuseBody(reason, 413, response);
        return;
      }
      if (!read) {
        RefuseBody("the body could not be read (cut short, or in an unknown encoding)", 400,
                   response);
        return;
      }
    }
    Dispatch(request, body, response);
  });
  return server;
}

// Body of the supervisor thread. Each round waits out an outage if there is no server, listens
// until the server is stopped, and reserves the port for the next outage. mutex_ is held except
// while binding, listening, destroying a server or printing.
void BeaconCollector::Supervise(std::unique_ptr<httplib::Server> server) {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (server == nullptr) {
      // An outage: the reserved port refuses connections until it ends.
      while (!stopping_ && clock_.Now() < refuse_until_) {
        clock_.WaitFor(lock, changed_, refuse_until_ - clock_.Now(), [&] { return stopping_; });
      }
      if (stopping_) break;
      // The reservation holds the very port that the new server has to bind, so it must go first.
      reservation_.reset();
      lock.unlock();
      server = MakeServer();
      const bool bound = server->bind_to_port("127.0.0.1", port_);
      lock.lock();
      if (!bound) {
        // Back to no server: the next round finds the outage over and tries to bind again at once,
        // after the pause below.
        server.reset();
        lock.unlock();
        PrintError(fmt::format("cannot listen on 127.0.0.1:{} again; retrying\n", port_));
        lock.lock();
        clock_.WaitFor(lock, changed_, kRebindPause, [&] { return stopping_; });
        continue;
      }
    }
    // Listen even when a stop came in meanwhile: Stop() stops a running server, and an unused
    // bound one would keep its socket.
    server_ = server.get();
    server_stopped_ = false;
    listening_ = true;
    changed_.notify_all();
    lock.unlock();
    // Blocks until the server is stopped, by Stop or by a control command that asks for an outage.
    // mutex_ must be free here, as the request handlers take it.
    server->listen_after_bind();
    lock.lock();
    // Cleared under the lock before the server is destroyed, so that Stop and StopServerLocked
    // cannot reach a server that is gone.
    server_ = nullptr;
    listening_ = false;
    lock.unlock();
    server.reset();  // joins nothing: listen_after_bind has finished its requests
    lock.lock();
    if (stopping_) break;
    // Reached when the server ended without a stop of the collector. If the port cannot be
    // reserved, the outage goes on without a reservation and the bind after it may have to be
    // retried.
    auto reservation = PortReservation::Bind(port_);
    if (reservation) {
      reservation_.emplace(std::move(reservation).value());
    } else {
      lock.unlock();
      PrintError("cannot hold the port during the outage: " + reservation.error().message + "\n");
      lock.lock();
    }
  }
  reservation_.reset();
  // Comes last, because Stop waits for this flag before it joins the thread.
  supervisor_done_ = true;
  changed_.notify_all();
}

// The way of every GET and of each POST whose body was accepted. It runs on httplib's threads,
// several at once, so shared state is copied or changed under a lock that is not kept while a
// request waits out its delay.
void BeaconCollector::Dispatch(const httplib::Request& request, const std::string& body,
                               httplib::Response& response) {
  // Stays kOther for control and web requests; the handler at the end uses it to count only SDK
  // requests among the answers.
  SdkRequest kind = SdkRequest::kOther;
  try {
    if (request.path == "/control") {
      HandleControl(request, response);
      return;
    }
    const Pairs query = QueryOf(request.target);
    kind = SdkRequestOf(request.method, query);
    if (kind == SdkRequest::kOther) {
      HandleOther(request, query, response);
      return;
    }
    const int64_t now_ms = UnixMillis(clock_.Now());
    {
      std::lock_guard lock(mutex_);
      if (kind == SdkRequest::kStatus) ++counts_.status;
      if (kind == SdkRequest::kNewSession) ++counts_.new_session;
      if (kind == SdkRequest::kBeacon) ++counts_.beacons;
    }
    // Comes after the count, so a refused beacon is still one that arrived, and before the delay
    // and the injected failures, so a foreign page does not use up a failure meant for the SDK.
    if (kind == SdkRequest::kBeacon && RefuseForeignPage(request, now_ms, response)) return;
    // False means that the collector is stopping; the answer goes out early so that the server can
    // finish its requests.
    if (!WaitDelay()) {
      response.status = 503;
      Answered(response.status);
      return;
    }
    // Taken before the beacon is handled, so a beacon that is failed on purpose leaves no record
    // and a client that sends it again does not have it recorded twice.
    if (const auto failure = faults_.TakeFailure(clock_.Now())) {
      {
        std::lock_guard lock(mutex_);
        ++counts_.rejected;
      }
      response.status = failure->code;
      if (!failure->retry_after.empty()) response.set_header("Retry-After", failure->retry_after);
      response.set_content("injected failure\n", "text/plain");
      Answered(response.status);
      Print(fmt::format("{} {} answered {} (injected failure){}\n", NoteTime(now_ms), NameOf(kind),
                        failure->code, kind == SdkRequest::kBeacon ? ", not recorded" : ""));
      return;
    }
    if (kind == SdkRequest::kBeacon) {
      HandleBeacon(request, body, query, now_ms, response);
      // HandleBeacon sets a status only through RefuseBody, which has already counted the answer;
      // going on would count it twice and replace it with a 200.
      if (response.status >= 400) return;  // refused and counted
    } else {
      Print(RequestNote(NoteTime(now_ms), kind, query));
    }
    StatusAnswer answer;
    {
      std::lock_guard lock(mutex_);
      // Copied under the lock, as a control command may replace the answer while this one is being
      // sent.
      answer = answer_;
    }
    response.status = 200;
    response.set_content(answer.body, answer.content_type.c_str());
    Answered(response.status);
  } catch (const std::exception& e) {
    PrintError("request failed: " + Shown(e.what()) + "\n");
    response.status = 500;
    response.set_content(std::string(e.what()) + "\n", "text/plain");
    if (kind != SdkRequest::kOther) Answered(response.status);
  }
}

void BeaconCollector::HandleOther(const httplib::Request& request, const Pairs& query,
                                  httplib::Response& response) {
  // Serves the web pages. A path that AnswerWebRequest does not know falls through to the 404
  // below, as does another method than GET.
  if (request.method == "GET") {
    if (RefuseCrossSite(request, response)) return;
    nlohmann::ordered_json counts;
    {
      std::lock_guard lock(mutex_);
      // Copied before the tree is locked, so that mutex_ and tree_mutex_ are not held at the same
      // time.
      counts = CountsLocked();
    }
    std::optional<WebAnswer> answer;
    {
      std::lock_guard lock(tree_mutex_);
      // The records are read under tree_mutex_, since a beacon on another thread may add or evict
      // some meanwhile.
      answer = AnswerWebRequest(request.path, query, tree_.store(), counts);
    }
    if (answer) {
      response.status = answer->status;
      response.set_header("Content-Security-Policy", WebPagePolicy());
      response.set_header("Cache-Control", "no-store");
      for (const auto& [name, value] : answer->headers)
        response.set_header(name, value);
      response.set_content(std::move(answer->body), answer->content_type.c_str());
      return;
    }
  }
  response.status = 404;
  response.set_content("not a request of the Orvane SDK (no type=m)\n", "text/plain");
}

bool BeaconCollector::RefuseForeignPage(const httplib::Request& request, int64_t now_ms,
                                        httplib::Response& response) {
  const auto origin = HeaderOf(request, "Origin");
  const auto referer = HeaderOf(request, "Referer");
  // A null pointer stands for a header that was not sent. The pointers lead into the optionals
  // above, which live until the call is over.
  const auto reason =
      ForeignPageReason(origin ? &*origin : nullptr, referer ? &*referer : nullptr, port_);
  if (!reason) return false;
  PrintError(fmt::format("{} beacon refused: {}\n", NoteTime(now_ms), *reason));
  RefuseBody(*reason, 403, response);
  return true;
}

bool BeaconCollector::RefuseCrossSite(const httplib::Request& request,
                                      httplib::Response& response) {
  const auto host = HeaderOf(request, "Host");
  const auto origin = HeaderOf(request, "Origin");
  const auto referer = HeaderOf(request, "Referer");
  // Unlike the check for beacons this one looks at Host too. A refusal is neither counted nor
  // printed, as the counts cover SDK requests.
  const auto reason = CrossSiteReason(host ? &*host : nullptr, origin ? &*origin : nullptr,
                                      referer ? &*referer : nullptr, port_);
  if (!reason) return false;
  response.status = 403;
  response.set_content(*reason + "\n", "text/plain");
  return true;
}

void BeaconCollector::Answered(int status) {
  std::lock_guard lock(mutex_);
  // The first answer with a status creates its entry at 0, so the map lists just the statuses that
  // were sent.
  ++counts_.answers[status];
}

void BeaconCollector::HandleBeacon(const httplib::Request& request, const std::string& body,
                                   const Pairs& query, int64_t now_ms,
                                   httplib::Response& response) {
  // One beacon at a time from here on: its inflated text is the one large thing a request holds
  // beyond its body, so that memory stays near the bound of records however many clients post
  // large beacons at once.
  std::lock_guard beacon_lock(beacon_mutex_);
  // The SDK names no encoding; a client that does has had its body inflated by httplib already.
  const std::string encoding = request.get_header_value("Content-Encoding");
  std::string text;
  if (encoding.find("gzip") != std::string::npos) {
    // httplib has undone the encoding named in the header, so the body is the text already;
    // unpacking it again would fail.
    text = body;
  } else {
    // Gets the same limit as the body, as a small compressed body can hold a very large text.
    auto inflated = Gunzip(body, options_.max_body_bytes);
    if (!inflated) {
      PrintError(fmt::format("{} beacon of {} bytes refused: {}\n", NoteTime(now_ms), body.size(),
                             inflated.error().message));
      RefuseBody(inflated.error().message, 400, response);
      return;
    }
    text = std::move(inflated).value();
  }

  BeaconLine line;
  line.received_unix_ms = now_ms;
  line.path = request.path;
  line.query = query;
  line.headers = SentHeaders(request);
  line.chunk = BeaconChunk::Parse(std::move(text));
  line.raw = options_.raw;
  bool forgot = false;
  std::string tree;
  {
    std::lock_guard tree_lock(tree_mutex_);
    const std::string client_ip = request.get_header_value("X-Client-IP");
    // Compared with the count after adding, which shows whether this beacon pushed older sessions
    // out.
    const std::size_t evicted = tree_.store().counts().evicted_sessions;
    // Quiet mode keeps the records but does not build the text of the tree, which would not be
    // printed.
    if (options_.quiet) {
      tree_.Keep(line.chunk, client_ip, now_ms);
    } else {
      tree = tree_.Add(line.chunk, client_ip, now_ms);
    }
    forgot = tree_.store().counts().evicted_sessions != evicted;
  }
  {
    // File line and printed note are written under one lock, so the output of two threads does not
    // mix.
    std::lock_guard lock(output_mutex_);
    if (file_.is_open()) {
      line.Write(file_);
      file_ << '\n' << std::flush;
      // Written to err_ directly because PrintError would take output_mutex_ a second time. The
      // stream keeps its failed state, so later beacons report it as well.
      if (!file_) err_ << "writing " << options_.out_path << " failed\n" << std::flush;
    }
    if (!options_.quiet) {
      out_ << NoteTime(now_ms) << " beacon, " << line.chunk.size() << " records: " << tree
           << std::flush;
    }
  }
  // Done when sessions were evicted, not for each beacon, and after the tree and output locks are
  // free, so that pages and notes do not wait for it.
  if (forgot) ReleaseFreedMemory();
  std::lock_guard lock(mutex_);
  ++counts_.recorded;
  counts_.records += static_cast<int64_t>(line.chunk.size());
}

// Counts the refusal and its answer in one step, so callers must not call Answered as well. It
// takes mutex_ itself and must be called without it.
void BeaconCollector::RefuseBody(const std::string& reason, int status,
                                 httplib::Response& response) {
  {
    std::lock_guard lock(mutex_);
    ++counts_.invalid;
    ++counts_.answers[status];
  }
  response.status = status;
  response.set_content(reason + "\n", "text/plain");
}

void BeaconCollector::HandleControl(const httplib::Request& request, httplib::Response& response) {
  const Pairs query = QueryOf(request.target);
  // Its state is as much the collector's as the page is: a page of another site reads neither.
  if (RefuseCrossSite(request, response)) return;
  // A GET without parameters goes on: it parses as a command that changes nothing and gets the
  // state.
  if (request.method != "POST" && !query.empty()) {
    response.status = 405;
    response.set_header("Allow", "POST");
    response.set_content("control changes are made with POST; GET only shows the state\n",
                         "text/plain");
    return;
  }
  auto command = ControlCommand::Parse(query);
  // The whole query is parsed before anything is applied, so a bad parameter leaves the faults and
  // the answer as they were.
  if (!command) {
    response.status = 400;
    response.set_content(command.error().message + "\n", "text/plain");
    return;
  }
  // Comes before the other settings, so one request can clear the old faults and set new ones.
  if (command->reset) faults_.Reset();
  if (command->fail_count) faults_.FailNext(*command->fail_count, command->failure);
  if (command->fail_window)
    faults_.FailUntil(clock_.Now() + *command->fail_window, command->failure);
  if (command->delay) faults_.SetDelay(*command->delay);
  SessionStore::Counts kept;
  {
    std::lock_guard lock(tree_mutex_);
    // Taken before mutex_ is locked below, so that the two locks are not nested.
    kept = tree_.store().counts();
  }
  std::string state;
  {
    std::lock_guard lock(mutex_);
    if (command->answer) answer_ = *command->answer;
    if (command->refuse) {
      // Closed before this answer goes out: once the client has it, connections are refused.
      refuse_until_ = clock_.Now() + *command->refuse;
      // Stopping from inside a handler works because this does not wait for running requests;
      // waiting would include this very one.
      StopServerLocked();
    }
    nlohmann::ordered_json json = StateLocked();
    json["kept"] = KeptJson(kept);
    // With the replace handler, bytes that are not valid UTF-8, for instance in the configured
    // answer, become replacement characters; by default dump would throw.
    state = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  // Queries that just look at the state are not noted, so polling does not fill the output.
  if (!query.empty()) {
    std::string what;
    for (const auto& [key, value] : query)
      what += " " + key + "=" + value;
    Print("control:" + Shown(what) + "\n");
  }
  response.status = 200;
  response.set_content(state + "\n", "application/json");
}

// The caller holds mutex_. A list whose elements are all pairs that begin with a string becomes a
// JSON object, and ordered_json keeps the order written here.
nlohmann::ordered_json BeaconCollector::StateLocked() const {
  return {{"port", port_},
          {"listening", listening_},
          {"faults", faults_.State()},
          {"response", answer_.body},
          {"counts", CountsLocked()}};
}

nlohmann::ordered_json BeaconCollector::CountsLocked() const {
  // Made an object from the start, so that it shows as {} and not as null before the first answer.
  // JSON keys are strings, so three answers with 200 appear as "200": 3.
  nlohmann::ordered_json answers = nlohmann::ordered_json::object();
  for (const auto& [status, count] : counts_.answers)
    answers[std::to_string(status)] = count;
  return {{"status", counts_.status},     {"new-session", counts_.new_session},
          {"beacons", counts_.beacons},   {"recorded", counts_.recorded},
          {"rejected", counts_.rejected}, {"invalid", counts_.invalid},
          {"records", counts_.records},   {"answers", std::move(answers)}};
}

// Holds a request back for the delay set at its start; a change made meanwhile counts for later
// requests. Waiting on changed_ gives up mutex_, so other requests go on and Stop can wake it.
bool BeaconCollector::WaitDelay() {
  const std::chrono::milliseconds delay = faults_.Delay();
  if (delay.count() <= 0) return true;
  std::unique_lock lock(mutex_);
  const logging::Time deadline = clock_.Now() + delay;
  // changed_ is also notified when a server starts or stops, so the loop goes on until the
  // deadline or the stop.
  while (!stopping_ && clock_.Now() < deadline) {
    clock_.WaitFor(lock, changed_, deadline - clock_.Now(), [&] { return stopping_; });
  }
  return !stopping_;
}

void BeaconCollector::Print(const std::string& text) {
  // Even in quiet mode the line with the port goes out, because with port 0 a caller learns the
  // number from it.
  if (options_.quiet && text.rfind("listening on ", 0) != 0) return;
  std::lock_guard lock(output_mutex_);
  out_ << text << std::flush;
}

// Quiet mode does not hide errors. Like Print it takes output_mutex_, so it must be called without
// that lock.
void BeaconCollector::PrintError(const std::string& text) {
  std::lock_guard lock(output_mutex_);
  err_ << text << std::flush;
}

}  // namespace vantrel::collector
