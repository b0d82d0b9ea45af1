#include "sending/delivery.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>

#include "caching/beacon_cache_observer.h"
#include "sending/beacon_sending_context.h"
#include "sending/http_client.h"

namespace orvane::core {

namespace {

bool IsServerError(int code) {
  return code >= 500 && code <= 599;
}

// Keeps, per kind of request, the last answer of a round whose settings count.
struct SettingsAnswer {
  StatusResponse answer;

  void Take(StatusResponse response) {
    if (response.ResponseCode == 0) return;
    // An accepted answer whose body was not read carries no settings: it must not hide those of
    // an earlier answer.
    if (response.BodyTooLarge && response.ResponseCode < 400) return;
    answer = std::move(response);
  }
  bool Any() const { return answer.ResponseCode != 0; }
};

}  // namespace

class Delivery::RecordAlarm final : public BeaconCacheObserver {
 public:
  explicit RecordAlarm(std::function<void()> wake) : wake_(std::move(wake)) {}
  void Arm() { armed_ = true; }
  void Disarm() { armed_ = false; }
  void OnRecordAdded() override {
    if (armed_.exchange(false)) wake_();
  }

 private:
  const std::function<void()> wake_;
  std::atomic<bool> armed_{false};
};

Delivery::Delivery(DeliveryOptions options,
                   std::shared_ptr<providers::RandomNumberGenerator> random,
                   std::shared_ptr<BeaconCache> cache, std::shared_ptr<Spool> spool)
    : options_(std::move(options)),
      random_(random ? std::move(random) : providers::RandomNumberGenerator::Process()),
      cache_(std::move(cache)),
      spool_(std::move(spool)),
      backoff_(random_, options_.retry) {}

Delivery::~Delivery() {
  if (recordAlarm_) cache_->RemoveObservable(recordAlarm_);
}

// Pauses.

std::chrono::nanoseconds Delivery::AfterRetryAnswer(const StatusResponse& response) {
  const std::chrono::nanoseconds backoff = backoff_.Failed();
  const auto asked = IsServerError(response.ResponseCode)
                         ? response.RequestedRetryAfter(options_.retryAfter)
                         : std::nullopt;
  pause_ = asked ? *asked : backoff;
  noteAnswer(response.ResponseCode);
  return pause_;
}

std::chrono::nanoseconds Delivery::AfterTooManyRequests(const StatusResponse& response) {
  backoff_.Reset();
  pause_ = RetryAfter(response);
  noteAnswer(response.ResponseCode);
  return pause_;
}

void Delivery::AfterAnswer(const StatusResponse& response) {
  backoff_.Reset();
  pause_ = std::chrono::nanoseconds::zero();
  noteAnswer(response.ResponseCode);
}

std::chrono::nanoseconds Delivery::RetryAfter(const StatusResponse& response) const {
  return response.GetRetryAfter(options_.retryAfter);
}

void Delivery::noteAnswer(int code) {
  const Outcome outcome = OutcomeOf(code);
  if (outcome == Outcome::Retry || outcome == Outcome::TooManyRequests) {
    backendTakes_ = false;
    refused_ = true;
    drainScheduled_ = false;
  } else if (outcome != Outcome::NotSent) {
    // Only after the backend refused: a start that finds it taking data sends as it always did.
    resumed_ = resumed_ || refused_;
    refused_ = false;
    backendTakes_ = true;
  }
}

// The spread after the backend takes data again.

void Delivery::beginSpread(BeaconSendingContext& context) {
  if (!resumed_) return;
  resumed_ = false;
  turns_.clear();
  const logging::Time now = context.GetClock().Now();
  spreadEnd_ = now;
  const std::chrono::nanoseconds interval = context.GetSendInterval();
  const std::chrono::nanoseconds spread = interval * options_.resumeSpreadIntervals;
  if (spread <= std::chrono::nanoseconds::zero()) return;
  spreadEnd_ = now + spread;
  // Open sessions that are due go in their turns; their rounds then go on after the spread, from
  // a point of the host's own: hosts that came back together do not keep sending together.
  context.lastOpenSessionSent = spreadEnd_ - interval + RandomPart(interval, *random_);
}

bool Delivery::waitsForItsTurn(BeaconSendingContext& context,
                               const std::shared_ptr<Session>& session) {
  beginSpread(context);
  const logging::Time now = context.GetClock().Now();
  if (turns_.empty() && now >= spreadEnd_) return false;
  auto it = turns_.find(session);
  if (it == turns_.end()) {
    // Met for the first time in the spread: a turn within what is left of it.
    if (now >= spreadEnd_) return false;
    it = turns_.emplace(session, Turn{now + RandomPart(spreadEnd_ - now, *random_)}).first;
  }
  return !it->second.taken && now < it->second.at;
}

void Delivery::tookItsTurn(const std::shared_ptr<Session>& session) {
  if (auto it = turns_.find(session); it != turns_.end()) it->second.taken = true;
}

bool Delivery::turnPending(const std::shared_ptr<Session>& session) const {
  const auto it = turns_.find(session);
  return it != turns_.end() && !it->second.taken;
}

void Delivery::Wait(BeaconSendingContext& context, std::chrono::nanoseconds pause) {
  if (!spoolUsable() || backendTakes_) {
    context.Sleep(pause);
    return;
  }
  // In steps, so that what waits in memory while the backend does not take it reaches the
  // spool within a write interval however long the pause.
  const logging::Time end = context.GetClock().Now() + pause;
  for (;;) {
    spoolWhatWaits(context);
    const logging::Time now = context.GetClock().Now();
    if (now >= end || context.IsShutdownRequested()) return;
    context.Sleep(std::min<std::chrono::nanoseconds>(end - now, options_.spool.writeInterval));
  }
}

void Delivery::WaitForRound(BeaconSendingContext& context) {
  const std::chrono::nanoseconds pause = std::max(options_.roundPause, pause_);
  if (refused_ || pause_ > std::chrono::nanoseconds::zero() || !backendTakes_) {
    Wait(context, pause);
    return;
  }
  // Until the round has work, and at least the round pause. Work that does not make a round due
  // (a record cached while the open sessions' send is still ahead) lets the wait go on; work that
  // does waits the round pause for the rest of it (a poll round ends or starts several sessions,
  // and records a burst), so that one round takes it all.
  logging::Time earliest = context.GetClock().Now() + pause;
  bool worked = false;
  bool gathered = false;
  for (;;) {
    const logging::Time now = context.GetClock().Now();
    const logging::Time next = std::max(nextRound(context, now), earliest);
    if (next <= now && worked && !gathered) {
      gathered = true;
      earliest = now + pause;
      continue;
    }
    if (next <= now) break;
    worked = context.WaitForWork(next - now);
    if (!worked) break;  // the wait ran out (what it waited for is due), or a stop came
  }
  if (recordAlarm_) recordAlarm_->Disarm();
}

logging::Time Delivery::nextRound(BeaconSendingContext& context, const logging::Time& now) {
  if (resumed_) return now;
  logging::Time next = now + options_.idleWait;
  // The turns after the backend took data again, but those that will never be taken: a session
  // gone, or one that sends nothing more.
  for (const auto& [listed, turn] : turns_) {
    const std::shared_ptr<Session> session = listed.lock();
    if (turn.taken || !session) continue;
    if (session->State().IsConfigured() && !session->isDataSendingAllowed()) continue;
    next = std::min(next, turn.at);
  }
  if (next <= now) return now;
  // Armed before the sessions are looked at: a record cached from here on ends the wait.
  if (recordAlarm_) recordAlarm_->Arm();
  bool openRecords = !recordAlarm_;
  for (const auto& session : context.getAllSessions()) {
    const SessionState& state = session->State();
    if (turnPending(session)) continue;  // its turn is counted above
    if (!state.IsConfigured()) {
      // One that used up its new-session requests waits for nothing.
      if (session->canSendNewSessionRequest()) return now;
      continue;
    }
    if (state.IsFinished()) return now;
    openRecords = openRecords || !session->isEmpty();
  }
  if (openRecords) {
    // Their send is due by time; the next record need not wake the sender.
    if (recordAlarm_) recordAlarm_->Disarm();
    next = std::min(next, context.lastOpenSessionSent + context.GetSendInterval());
  }
  if (spoolUsable() && (spoolHead_ || !spool_->empty())) {
    next = std::min(next, drainScheduled_ ? nextSpoolSend_ : now);
  }
  return next;
}

// The spool.

bool Delivery::spoolUsable() const {
  return spool_ && spool_->usable();
}

void Delivery::Start(BeaconSendingContext& context) {
  if (spool_) spool_->Open();
  if (cache_ && !recordAlarm_) {
    recordAlarm_ = std::make_shared<RecordAlarm>(context.WorkSignal());
    cache_->AddObservable(recordAlarm_);
  }
}

std::chrono::nanoseconds Delivery::spoolPace(BeaconSendingContext& context) const {
  const std::chrono::nanoseconds interval = context.GetSendInterval();
  const auto sessions = static_cast<int64_t>(std::max<size_t>(1, spool_->sessionCount()));
  const std::chrono::nanoseconds pace = interval * options_.spoolDrainIntervals / sessions;
  return std::clamp(pace, options_.roundPause, std::max(options_.roundPause, interval));
}

void Delivery::spoolWhatWaits(BeaconSendingContext& context, bool now) {
  if (!spoolUsable() || (backendTakes_ && !now)) return;
  const logging::Time time = context.GetClock().Now();
  if (!now && time < nextSpoolWrite_) return;
  nextSpoolWrite_ = time + options_.spool.writeInterval;
  LazyHttpClient client(context);
  for (const auto& session : context.getAllSessions()) {
    // Data the server does not want is dropped in the next round, not kept.
    if (session->State().IsConfigured() && !session->isDataSendingAllowed()) continue;
    if (!spoolSession(context, client, *session)) break;  // the spool takes no more now
  }
}

bool Delivery::spoolSession(BeaconSendingContext& context, LazyHttpClient& client,
                            Session& session) {
  Beacon& beacon = *session.beacon();
  std::lock_guard lock(movingMutex_);
  while (std::optional<Chunk> chunk = beacon.NextChunk()) {
    if (chunk->pathAndQuery.empty()) {
      chunk->pathAndQuery = client->BeaconPathAndQuery(context);
      chunk->clientIP = beacon.clientIPAddress();
    }
    if (!spool_->Write(*chunk)) {
      beacon.KeepChunk(std::move(*chunk));
      return false;
    }
  }
  return true;
}

void Delivery::keepOrDrop(BeaconSendingContext& context, LazyHttpClient& client, Session& session,
                          DropReason reason) {
  if (spoolUsable()) spoolSession(context, client, session);
  context.dropSessionData(session, reason);
}

void Delivery::closeSpool() {
  if (!spool_) return;
  if (spoolHead_) spool_->Release(*spoolHead_);
  spoolHead_.reset();
  spool_->Close();
}

bool Delivery::sendSpooled(BeaconSendingContext& context, LazyHttpClient& client, Round& round,
                           StatusResponse& answer) {
  if (!spoolUsable()) return true;
  const logging::Time now = context.GetClock().Now();
  // While the backend does not take what is sent, the oldest spooled chunk is the round's try, as
  // a kept chunk would be: the back-off paced the round. Held back for the drain's pace instead,
  // it would leave rounds without a request, each of which ends the back-off series.
  const bool retrying = !backendTakes_;
  if (!retrying && !drainScheduled_) {
    // A random part of the first gap: hosts that came back together spread out.
    nextSpoolSend_ = now + RandomPart(spoolPace(context), *random_);
    drainScheduled_ = true;
  }
  if (!retrying && now < nextSpoolSend_) return true;
  if (!spoolHead_) {
    const int64_t limit =
        context.GetLastServerConfiguration()->BeaconSizeInBytes - CHUNK_HEADROOM_BYTES;
    spoolHead_ = spool_->TakeOldest(static_cast<size_t>(std::max<int64_t>(limit, 1)));
    if (!spoolHead_) return true;
  }
  Chunk& chunk = spoolHead_->chunk;
  const bool markedBefore = chunk.mayBeOnServer;
  StatusResponse response =
      client->sendBeaconRequestTo(chunk.pathAndQuery, chunk.clientIP, chunk.Body(now), context);
  chunk.Tried(response.ResponseCode, now);
  if (response.ResponseCode == NO_ANSWER || response.Resent) chunk.mayBeOnServer = true;
  noteAnswer(response.ResponseCode);
  if (chunk.mayBeOnServer && !markedBefore) spool_->MarkMayBeOnServer(*spoolHead_);
  const int code = response.ResponseCode;
  const Outcome outcome = OutcomeOf(code);
  SendingCounters* counters = context.GetCounters();
  const auto records = static_cast<uint64_t>(chunk.recordCount);
  if (outcome == Outcome::Retry || outcome == Outcome::TooManyRequests) {
    if (IsServerError(code) && usedUpRetries(context, chunk)) {
      context.GetLogger()->Error(
          "Dropped a beacon chunk that kept getting server errors",
          {{"session", "spooled"}, {"records", chunk.recordCount}, {"code", code}});
      if (counters) counters->Dropped(DropReason::RetriesExhausted, records);
      spool_->Remove(*spoolHead_);
      spoolHead_.reset();
    }
    round.stop = std::move(response);
    return false;
  }
  if (code == REQUEST_NOT_BUILT) {
    if (counters) counters->Dropped(DropReason::Unbuildable, records);
  } else if (outcome == Outcome::Verdict && code != 400) {
    if (counters) counters->Dropped(DropReason::ServerVerdict, records);
  } else {
    delivered(context, chunk, code);
  }
  spool_->Remove(*spoolHead_);
  spoolHead_.reset();
  nextSpoolSend_ = now + spoolPace(context);
  drainScheduled_ = true;
  answer = std::move(response);
  return true;
}

// Chunks.

StatusResponse Delivery::post(BeaconSendingContext& context, LazyHttpClient& client, Chunk& chunk,
                              const std::string& clientIP) {
  const logging::Time now = context.GetClock().Now();
  StatusResponse response = client->sendBeaconRequest(clientIP, chunk.Body(now), context);
  chunk.Tried(response.ResponseCode, now);
  // A post that got no answer, or that went out again because an earlier send of it got none,
  // may have put the chunk on the server already.
  if (response.ResponseCode == NO_ANSWER || response.Resent) chunk.mayBeOnServer = true;
  noteAnswer(response.ResponseCode);
  return response;
}

void Delivery::delivered(BeaconSendingContext& context, const Chunk& chunk, int code) {
  SendingCounters* counters = context.GetCounters();
  if (counters == nullptr) return;
  const auto records = static_cast<uint64_t>(chunk.recordCount);
  // A 400 is the server's verdict on the chunk, not a delivery.
  if (code == 400) {
    counters->Dropped(DropReason::ServerVerdict, records);
    return;
  }
  counters->Delivered(records);
  if (chunk.mayBeOnServer) counters->DeliveredAfterNoAnswer(records);
}

bool Delivery::usedUpRetries(BeaconSendingContext& context, Chunk& chunk) {
  uint64_t answers = 0;
  if (const SendingCounters* counters = context.GetCounters()) {
    const SendingSummary s = counters->Snapshot(0);
    answers = s.Requests2xx + s.Requests4xx + s.Requests429;
  }
  const logging::Time now = context.GetClock().Now();
  if (chunk.firstServerError.IsZero()) {
    chunk.firstServerError = now;
    chunk.answersSeen = answers;
    return false;
  }
  if (answers > chunk.answersSeen) ++chunk.serverErrors;
  chunk.answersSeen = answers;
  return chunk.serverErrors >= options_.chunkRetryBudget &&
         now - chunk.firstServerError >= options_.chunkRetrySpan;
}

Delivery::Sent Delivery::SendSession(BeaconSendingContext& context, Session& session) {
  LazyHttpClient client(context);
  return sendSession(context, client, session);
}

Delivery::Sent Delivery::sendSession(BeaconSendingContext& context, LazyHttpClient& client,
                                     Session& session) {
  Beacon& beacon = *session.beacon();
  // Records made while the session is being sent wait for its next send.
  const uint64_t lastRecord = beacon.cache()->LastSequence();
  Sent sent;
  for (;;) {
    std::optional<Chunk> next;
    {
      std::lock_guard lock(movingMutex_);
      next = beacon.NextChunk(lastRecord);
      if (next) inFlightSequence_ = next->lowestSequence;
    }
    if (!next) break;
    Chunk& chunk = *next;
    StatusResponse response = post(context, client, chunk, beacon.clientIPAddress());
    const int code = response.ResponseCode;
    const Outcome outcome = OutcomeOf(code);
    std::lock_guard lock(movingMutex_);
    inFlightSequence_ = 0;
    if (code == REQUEST_NOT_BUILT) {
      // It never will be: keeping the chunk would only stall the session's later records.
      context.GetLogger()->Error("Dropped a beacon chunk whose request cannot be built",
                                 {{"key", beacon.key().String()}, {"records", chunk.recordCount}});
      if (SendingCounters* counters = context.GetCounters()) {
        counters->Dropped(DropReason::Unbuildable, static_cast<uint64_t>(chunk.recordCount));
      }
      continue;
    }
    // No answer, 5xx and 429 are no delivery: the records must survive an outage of the backend
    // or a pause it asks for. An error above 400 is kept for the caller's verdict on the session.
    if (outcome == Outcome::Retry || outcome == Outcome::TooManyRequests || code > 400) {
      if (IsServerError(code) && usedUpRetries(context, chunk)) {
        context.GetLogger()->Error(
            "Dropped a beacon chunk that kept getting server errors",
            {{"session", session.String()}, {"records", chunk.recordCount}, {"code", code}});
        if (SendingCounters* counters = context.GetCounters()) {
          counters->Dropped(DropReason::RetriesExhausted, static_cast<uint64_t>(chunk.recordCount));
        }
      } else {
        beacon.KeepChunk(std::move(chunk));
      }
      (outcome == Outcome::Verdict ? sent.answer : sent.retry) = std::move(response);
      return sent;
    }
    delivered(context, chunk, code);
    sent.answer = std::move(response);
  }
  return sent;
}

// Rounds.

std::vector<std::shared_ptr<Session>> Delivery::inRoundOrder(
    std::vector<std::shared_ptr<Session>> sessions) const {
  const std::shared_ptr<Session> last = resumeAfter_.lock();
  if (!last) return sessions;
  const auto it = std::find(sessions.begin(), sessions.end(), last);
  if (it != sessions.end()) std::rotate(sessions.begin(), it + 1, sessions.end());
  return sessions;
}

void Delivery::sendNewSessionRequests(BeaconSendingContext& context, LazyHttpClient& client,
                                      Round& round) {
  SettingsAnswer answers;
  // In an order that rotates past a session whose request met a retry answer, so that one
  // session's request cannot keep the others unconfigured.
  for (const auto& session : inRoundOrder(context.getAllNotConfiguredSessions())) {
    if (!session->canSendNewSessionRequest()) {
      session->disableCapture();
      continue;
    }
    if (waitsForItsTurn(context, session)) continue;
    StatusResponse response = client->SendNewSessionRequest(context);
    tookItsTurn(session);
    noteAnswer(response.ResponseCode);
    const Outcome outcome = OutcomeOf(response.ResponseCode);
    // No answer, 5xx and 429 leave the session's budget alone: the server did not refuse it.
    if (outcome == Outcome::TooManyRequests || outcome == Outcome::Retry) {
      round.stop = std::move(response);
      resumeAfter_ = session;
      break;
    }
    if (outcome == Outcome::Verdict) {
      session->decreaseNumRemainingSessionRequests();
      answers.Take(std::move(response));
      continue;
    }
    if (response.BodyTooLarge) {
      // The answer brought no settings: the session takes those in force, the defaults when the
      // server has sent none yet (not the unset ones, which would switch capture off).
      session->updateServerConfiguration(context.GetLastServerConfiguration());
    } else {
      const ResponseAttributes attributes = context.updateFrom(response);
      session->updateServerConfiguration(NewServerConfiguration(attributes));
    }
    answers.Take(std::move(response));
  }
  round.settings = std::move(answers.answer);
}

void Delivery::sendSessions(BeaconSendingContext& context, LazyHttpClient& client, Round& round,
                            bool openDue, StatusResponse spooledAnswer) {
  SettingsAnswer finishedAnswers;
  finishedAnswers.Take(std::move(spooledAnswer));
  SettingsAnswer openAnswers;
  // Finished sessions every round, open ones when due or when their turn after the backend took
  // data again is still to come; in one order that rotates past a session that stopped a round.
  beginSpread(context);
  std::vector<std::shared_ptr<Session>> sessions = context.getAllFinishedAndConfiguredSessions();
  for (auto& session : context.getAllOpenAndConfiguredSessions()) {
    if (openDue || turnPending(session)) sessions.push_back(std::move(session));
  }
  round.allServed = true;
  for (const auto& session : inRoundOrder(std::move(sessions))) {
    // A session may have finished since the lists were taken: it is then sent as finished.
    const bool finished = session->State().IsFinished();
    SettingsAnswer& answers = finished ? finishedAnswers : openAnswers;
    if (!session->isDataSendingAllowed()) {
      context.dropSessionData(*session, DropReason::CaptureOff);
      if (finished) {
        context.RemoveSession(session);
        session->close();
      }
      continue;
    }
    if (waitsForItsTurn(context, session)) {
      round.allServed = false;
      continue;
    }
    Sent sent = sendSession(context, client, *session);
    tookItsTurn(session);
    const bool verdict = sent.answer.IsErroneous();
    answers.Take(std::move(sent.answer));
    if (sent.Retried()) {
      round.stop = std::move(sent.retry);
      resumeAfter_ = session;
      round.allServed = false;
      break;
    }
    if (finished) {
      // What is left after a verdict goes with it; what is left after an accepted send is what
      // no chunk could hold.
      context.RemoveSession(session);
      context.dropSessionData(*session,
                              verdict ? DropReason::ServerVerdict : DropReason::Unbuildable);
      session->close();
    }
  }
  // The open sessions' answer decides the round's settings, else the finished sessions', else
  // that of the new-session requests.
  if (openAnswers.Any()) {
    round.settings = std::move(openAnswers.answer);
  } else if (finishedAnswers.Any()) {
    round.settings = std::move(finishedAnswers.answer);
  }
}

Delivery::Round Delivery::SendRound(BeaconSendingContext& context, bool openDue) {
  spoolWhatWaits(context);
  beginSpread(context);
  if (!turns_.empty() && context.GetClock().Now() >= spreadEnd_) {
    // The spread is over: only the turns that came and have not been sent yet are left.
    std::erase_if(turns_,
                  [](const auto& turn) { return turn.second.taken || turn.first.expired(); });
  }
  LazyHttpClient client(context);
  Round round;
  sendNewSessionRequests(context, client, round);
  // A 5xx to a new-session request does not hold back the sessions configured already; no answer
  // (the backend is not reached), a 429 or a 5xx with "retry-after" (a pause) ends the round.
  const bool pause = round.stop.RequestedRetryAfter(options_.retryAfter).has_value();
  if (round.stop.ResponseCode != 0 && (!IsServerError(round.stop.ResponseCode) || pause)) {
    return round;
  }
  // What the spool holds goes first, paced; its answers count like those of finished sessions.
  StatusResponse spooledAnswer;
  if (sendSpooled(context, client, round, spooledAnswer)) {
    sendSessions(context, client, round, openDue, std::move(spooledAnswer));
  }
  return round;
}

// The stop.

void Delivery::Flush(BeaconSendingContext& context) {
  for (const auto& session : context.getAllNotConfiguredSessions())
    session->enableCapture();
  for (const auto& session : context.getAllOpenAndConfiguredSessions())
    session->End();

  LazyHttpClient client(context);
  // A session whose chunk gets no answer or a 429, or a second 5xx in a row, ends the sending:
  // the endpoint will not take the rest either, and stopping must not wait for it. A single 5xx
  // may be that chunk's alone, and costs little time: the next session is tried. What is not
  // sent is counted.
  // The flush also stops posting once its deadline comes near, so that what is left can still
  // be written to the spool.
  const std::optional<logging::Time> deadline = context.PostDeadline();
  const auto pastDeadline = [&] { return deadline && context.GetClock().Now() >= *deadline; };
  bool givenUp = context.AreDeliveriesCancelled();
  bool lastWasServerError = false;
  for (const auto& session : inRoundOrder(context.getAllFinishedAndConfiguredSessions())) {
    givenUp = givenUp || pastDeadline() || context.AreDeliveriesCancelled();
    if (!session->isDataSendingAllowed()) {
      context.dropSessionData(*session, DropReason::CaptureOff);
    } else {
      DropReason reason = DropReason::FlushIncomplete;
      if (!givenUp) {
        const Sent sent = sendSession(context, client, *session);
        const int code = sent.Last().ResponseCode;
        const bool serverError = IsServerError(code);
        givenUp = (sent.Retried() && !serverError) || (serverError && lastWasServerError);
        lastWasServerError = serverError;
        if (OutcomeOf(code) == Outcome::Verdict) reason = DropReason::ServerVerdict;
      }
      if (reason == DropReason::ServerVerdict) {
        context.dropSessionData(*session, reason);
      } else {
        keepOrDrop(context, client, *session, reason);
      }
    }
    session->close();
    context.RemoveSession(session);
  }
  // Sessions the server never configured have had no chance to send.
  Abandon(context);
}

void Delivery::Abandon(BeaconSendingContext& context) {
  LazyHttpClient client(context);
  for (const auto& session : context.getAllSessions())
    keepOrDrop(context, client, *session, DropReason::FlushIncomplete);
  context.clearAllSessionData(DropReason::FlushIncomplete);
  closeSpool();
}

// What has left memory.

uint64_t Delivery::SecuredThrough(BeaconSendingContext& context) const {
  if (!cache_) return 0;
  // Read first: a record numbered up to it waits in the cache or has moved on under the lock.
  const uint64_t last = cache_->LastSequence();
  std::lock_guard lock(movingMutex_);
  uint64_t lowest = inFlightSequence_;
  const auto lower = [&lowest](uint64_t sequence) {
    if (sequence != 0 && (lowest == 0 || sequence < lowest)) lowest = sequence;
  };
  lower(cache_->LowestWaitingSequence());
  for (const auto& session : context.getAllSessions())
    lower(session->beacon()->LowestKeptSequence());
  return lowest == 0 ? last : lowest - 1;
}

}  // namespace orvane::core
