#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "accounting/sending_counters.h"
#include "caching/beacon_cache.h"
#include "logging/time.h"
#include "protocol/chunk.h"
#include "protocol/status_response.h"
#include "providers/random_number_generator.h"
#include "sending/delivery_options.h"
#include "sending/retry_policy.h"
#include "sending/spool.h"
#include "session/session.h"

namespace orvane::core {

using SpoolTaken = Spool::Taken;

class BeaconSendingContext;
class LazyHttpClient;

// The delivery of records: the one place that posts chunks and decides what becomes of each
// (delivered, kept for another try, given up, written to the spool), how long to pause after an
// answer that asks for one, in which order sessions are served, and when the flush at a stop
// gives up. The states decide when to send; the beacons build the chunks; the sending context
// holds the settings and the sessions. Everything but SecuredThrough runs on the sender task.
class Delivery {
 public:
  // `cache` is where the sessions' records wait (for SecuredThrough; may be null). `spool` may be
  // null: what the backend does not take then waits in memory.
  Delivery(DeliveryOptions options, std::shared_ptr<providers::RandomNumberGenerator> random,
           std::shared_ptr<BeaconCache> cache = nullptr, std::shared_ptr<Spool> spool = nullptr);
  ~Delivery();

  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  // What one capture-on round met.
  struct Round {
    // The answer whose settings apply: that of the open sessions' posts when there was one, else
    // that of the finished sessions' (and spooled chunks') posts, else that of the new-session
    // requests. Code 0 when none came. An accepted answer whose body was not read carries no
    // settings and never counts here.
    StatusResponse settings;
    // The answer that ended the round, or cut it short: no answer, a 5xx or a 429; code 0 when
    // none did.
    StatusResponse stop;
    // Every session due was served.
    bool allServed = false;
  };
  // At the start of the sender task: opens the spool, if any, and learns what an earlier run left
  // there.
  void Start(BeaconSendingContext& context);
  // One capture-on round: new-session requests, then the spooled chunk whose turn has come, then
  // the finished sessions and, when `openDue`, the open ones. A round ends at the first
  // request that gets no answer, a 5xx or a 429; the next one begins with the session after it.
  Round SendRound(BeaconSendingContext& context, bool openDue);
  // The flush at a stop: every session is ended and sent once, as far as the backend takes them
  // and time allows; what is left goes to the spool, or is counted as never sent.
  void Flush(BeaconSendingContext& context);
  // What was recorded goes to the spool, or is counted as never sent: the stop came before the
  // backend was reached.
  void Abandon(BeaconSendingContext& context);

  // The pause after an answer to any request. AfterRetryAnswer (no answer, 5xx) counts one more
  // failure in a row and returns the back-off drawn with jitter, or the wait a 5xx asks for in
  // "retry-after"; AfterTooManyRequests returns the 429's "retry-after"; AfterAnswer (any other
  // answer, or none: code 0) ends the series.
  std::chrono::nanoseconds AfterRetryAnswer(const StatusResponse& response);
  std::chrono::nanoseconds AfterTooManyRequests(const StatusResponse& response);
  void AfterAnswer(const StatusResponse& response);
  // The pause chosen by the last of those; zero after an answer.
  std::chrono::nanoseconds Pause() const { return pause_; }
  // The wait a 429 (or another answer) asks for, read with the delivery's bounds.
  std::chrono::nanoseconds RetryAfter(const StatusResponse& response) const;
  // What one session's send brought back.
  struct Sent {
    StatusResponse answer;  // the last accepted or refused (verdict) answer; code 0: none
    StatusResponse retry;   // no answer, 5xx or 429 that ended the send; code 0: none
    bool Retried() const { return retry.ResponseCode != 0; }
    const StatusResponse& Last() const { return Retried() ? retry : answer; }
  };
  // Posts the session's chunks until none is left or one meets an answer other than a delivery.
  Sent SendSession(BeaconSendingContext& context, Session& session);

  // Sleeps `pause` on the context (ended early by a stop); meanwhile, while the backend does not
  // take what is sent, writes what waits in memory to the spool at every write interval.
  void Wait(BeaconSendingContext& context, std::chrono::nanoseconds pause);
  // Waits for the next capture-on round: at least the round pause, or the longer pause an answer
  // asked for, and otherwise until the round has work (see nextRound). Ended early by a stop.
  void WaitForRound(BeaconSendingContext& context);

  // Every record numbered up to this has left memory: delivered, dropped or in the spool. The
  // cache numbers records as they enter. Safe from any thread.
  uint64_t SecuredThrough(BeaconSendingContext& context) const;

  const DeliveryOptions& options() const { return options_; }

 private:
  Sent sendSession(BeaconSendingContext& context, LazyHttpClient& client, Session& session);
  // Posts one chunk and notes the try on it.
  StatusResponse post(BeaconSendingContext& context, LazyHttpClient& client, Chunk& chunk,
                      const std::string& clientIP);
  // Counts a delivered (or, with a 400, refused) chunk.
  void delivered(BeaconSendingContext& context, const Chunk& chunk, int code);
  // Counts a 5xx against the chunk's retry budget; true when the chunk is to be given up.
  bool usedUpRetries(BeaconSendingContext& context, Chunk& chunk);
  // Posts the spooled chunk whose turn has come; false when its answer ended the round.
  bool sendSpooled(BeaconSendingContext& context, LazyHttpClient& client, Round& round,
                   StatusResponse& answer);
  // Writes what waits in memory to the spool, while the backend does not take what is sent, at
  // most once per write interval (every time with `now`).
  void spoolWhatWaits(BeaconSendingContext& context, bool now = false);
  // Writes the session's kept chunk and cached records to the spool; true when nothing of them is
  // left in memory.
  bool spoolSession(BeaconSendingContext& context, LazyHttpClient& client, Session& session);
  // At a stop: what is left in memory goes to the spool, else is counted under `reason`; then the
  // spool counts what it keeps.
  void keepOrDrop(BeaconSendingContext& context, LazyHttpClient& client, Session& session,
                  DropReason reason);
  void closeSpool();
  // The gap between two spooled chunks going out.
  std::chrono::nanoseconds spoolPace(BeaconSendingContext& context) const;
  bool spoolUsable() const;
  void sendNewSessionRequests(BeaconSendingContext& context, LazyHttpClient& client, Round& round);
  // `spooledAnswer` is the answer to the spooled chunk of the round, if any.
  void sendSessions(BeaconSendingContext& context, LazyHttpClient& client, Round& round,
                    bool openDue, StatusResponse spooledAnswer);
  // `sessions` rotated so that the one after the session that ended the last round comes first.
  std::vector<std::shared_ptr<Session>> inRoundOrder(
      std::vector<std::shared_ptr<Session>> sessions) const;
  // Whether the answer shows the backend taking what is sent.
  void noteAnswer(int code);
  // When the next capture-on round has work, while the backend takes what is sent (its pace is
  // the back-off otherwise). Now when the backend has just taken data again, or sessions wait
  // for their new-session request or, finished, for their send. Otherwise the next turn after
  // the backend took data again, the open sessions' next send when one of them holds records,
  // the spool's next chunk, and at the latest the idle wait; with the record alarm armed, so that
  // a record cached meanwhile ends the wait.
  logging::Time nextRound(BeaconSendingContext& context, const logging::Time& now);

  // The spread of the sessions' first requests once the backend takes data again (see
  // DeliveryOptions::resumeSpreadIntervals). Begins it when an answer has just shown the backend
  // taking data again; the open sessions' rounds then move to a random point after the spread.
  void beginSpread(BeaconSendingContext& context);
  // Whether the session's first request in the spread waits for its turn; a session whose
  // request is due for the first time in the spread draws its turn within what is left of it.
  bool waitsForItsTurn(BeaconSendingContext& context, const std::shared_ptr<Session>& session);
  // The session's first request in the spread went out.
  void tookItsTurn(const std::shared_ptr<Session>& session);
  // The session was due, and its turn in the spread is still to come, or has come and it has not
  // been sent yet.
  bool turnPending(const std::shared_ptr<Session>& session) const;

  const DeliveryOptions options_;
  const std::shared_ptr<providers::RandomNumberGenerator> random_;
  const std::shared_ptr<BeaconCache> cache_;
  const std::shared_ptr<Spool> spool_;
  Backoff backoff_;
  std::chrono::nanoseconds pause_{0};
  std::weak_ptr<Session> resumeAfter_;
  // False until an answer shows the backend taking what is sent, and after an answer that asks to
  // try again (no answer, 5xx, 429): what waits is then written to the spool.
  bool backendTakes_ = false;
  logging::Time nextSpoolWrite_;
  logging::Time nextSpoolSend_;
  bool drainScheduled_ = false;  // nextSpoolSend_ is set for the current stretch of answers
  // The last answer showed the backend not taking data (no answer, 5xx, 429).
  bool refused_ = false;
  // An answer showed the backend taking data again after it refused: the spread begins.
  bool resumed_ = false;
  logging::Time spreadEnd_;
  struct Turn {
    logging::Time at;
    bool taken = false;
  };
  std::map<std::weak_ptr<Session>, Turn, std::owner_less<>> turns_;
  // Wakes the sender at the next record cached once armed (none without a cache: open sessions
  // are then due by time alone).
  class RecordAlarm;
  std::shared_ptr<RecordAlarm> recordAlarm_;
  // The spooled chunk out for delivery, kept across rounds while it meets retry answers.
  std::optional<SpoolTaken> spoolHead_;

  // Held while records move between the cache, a kept chunk, the chunk in flight and the spool,
  // so that SecuredThrough sees each record in one of them.
  mutable std::mutex movingMutex_;
  uint64_t inFlightSequence_ = 0;  // the lowest record number of the chunk in flight; 0: none
};

}  // namespace orvane::core
