#include "sending/state_capture_on.h"

#include <algorithm>

#include "sending/beacon_sending_context.h"
#include "sending/http_client.h"
#include "sending/retry_policy.h"
#include "sending/state_capture_off.h"
#include "sending/state_flush.h"

namespace orvane::core {

namespace {

// What a round has met so far.
struct Round {
  // The last answer whose settings count (accepted, or a verdict); code 0 while none came.
  StatusResponse settings;
  // The answer that ended the round: no answer, a 5xx or a 429; code 0 while none did.
  StatusResponse stop;

  bool Stopped() const { return stop.ResponseCode != 0; }
  void Take(StatusResponse answer) {
    if (answer.ResponseCode == 0) return;
    // An accepted answer whose body was not read carries no settings: it must not hide those of
    // an earlier answer of the round.
    if (answer.BodyTooLarge && answer.ResponseCode < 400) return;
    settings = std::move(answer);
  }
};

bool IsServerError(int code) {
  return code >= 500 && code <= 599;
}

// Drops the chunk that used up its retry budget, with an error entry naming the session.
void giveUpChunk(BeaconSendingContext& context, Session& session, int code) {
  const int dropped = session.beacon()->DropNextChunk(DropReason::RetriesExhausted);
  context.GetLogger()->Error("Dropped a beacon chunk that kept getting server errors",
                             {{"session", session.String()}, {"records", dropped}, {"code", code}});
}

void sendNewSessionRequests(BeaconSendingContext& context, Round& round) {
  HttpClient client(context.GetLogger(), context.GetHttpClientConfiguration(),
                    context.GetTransport());
  // In an order that rotates past a session whose request met a retry answer, so that one
  // session's request cannot keep the others unconfigured.
  for (const auto& session : context.inRoundOrder(context.getAllNotConfiguredSessions())) {
    if (!session->canSendNewSessionRequest()) {
      session->disableCapture();
      continue;
    }
    StatusResponse response = client.SendNewSessionRequest(context);
    const Outcome outcome = OutcomeOf(response.ResponseCode);
    // No answer, 5xx and 429 leave the session's budget alone: the server did not refuse it.
    if (outcome == Outcome::TooManyRequests || outcome == Outcome::Retry) {
      round.stop = std::move(response);
      context.resumeAfter(session);
      return;
    }
    if (outcome == Outcome::Verdict) {
      session->decreaseNumRemainingSessionRequests();
      round.Take(std::move(response));
      continue;
    }
    const ResponseAttributes attributes = context.updateFrom(response);
    session->updateServerConfiguration(NewServerConfiguration(attributes));
    round.Take(std::move(response));
  }
}

void sendSessions(BeaconSendingContext& context, Round& round) {
  // Finished sessions every round, open ones once per send interval; in one order that rotates
  // past a session that stopped a round.
  std::vector<std::shared_ptr<Session>> sessions = context.getAllFinishedAndConfiguredSessions();
  const logging::Time now = context.GetClock().Now();
  const bool openDue = now >= context.lastOpenSessionSent + context.GetSendInterval();
  if (openDue) {
    for (auto& session : context.getAllOpenAndConfiguredSessions())
      sessions.push_back(std::move(session));
  }
  for (const auto& session : context.inRoundOrder(std::move(sessions))) {
    // A session may have finished since the lists were taken: it is then sent as finished.
    const bool finished = session->State().IsFinished();
    if (!session->isDataSendingAllowed()) {
      context.dropSessionData(*session, DropReason::CaptureOff);
      if (finished) {
        context.RemoveSession(session);
        session->close();
      }
      continue;
    }
    BeaconSendResult sent = session->beacon()->send(context);
    if (sent.Retried()) {
      // A chunk taken (or refused) before the retry answer is progress: the retry answer is the
      // first of the next chunk's series.
      if (sent.answer.ResponseCode != 0) context.chunkTaken(*session);
      if (IsServerError(sent.retry.ResponseCode) && context.chunkGotServerError(*session)) {
        giveUpChunk(context, *session, sent.retry.ResponseCode);
      }
      round.Take(std::move(sent.answer));
      round.stop = std::move(sent.retry);
      context.resumeAfter(session);
      return;
    }
    context.chunkTaken(*session);
    const bool verdict = sent.answer.IsErroneous();
    round.Take(std::move(sent.answer));
    if (finished) {
      // What is left after a verdict goes with it; what is left after an accepted send is what
      // no chunk could hold.
      context.RemoveSession(session);
      context.dropSessionData(*session,
                              verdict ? DropReason::ServerVerdict : DropReason::Unbuildable);
      session->close();
    }
  }
  // Only a round that reached every open session counts as their send.
  if (openDue) context.lastOpenSessionSent = now;
}

}  // namespace

std::shared_ptr<StateCaptureOn> StateCaptureOn::Instance() {
  static const auto instance = std::make_shared<StateCaptureOn>();
  return instance;
}

std::shared_ptr<BeaconState> StateCaptureOn::getShutdownState() {
  return StateFlush::Instance();
}

void StateCaptureOn::execute(BeaconSendingContext& context) {
  context.Sleep(std::max(DEFAULT_SLEEP_TIME, context.retryPause()));

  Round round;
  sendNewSessionRequests(context, round);
  // A 5xx to a new-session request does not hold back the sessions configured already; no answer
  // (the backend is not reached), a 429 or a 5xx with "retry-after" (a pause) ends the round.
  const bool pause = round.stop.RequestedRetryAfter().has_value();
  if (!round.Stopped() || (IsServerError(round.stop.ResponseCode) && !pause)) {
    sendSessions(context, round);
  }

  // Settings the server sent apply now, also when a later request of the round got no answer,
  // a 5xx or a 429.
  if (round.settings.ResponseCode != 0) {
    context.handleStatusResponse(round.settings);
    if (!context.isCaptureOn()) {
      context.setNextState(std::make_shared<StateCaptureOff>(std::chrono::nanoseconds::zero()));
    }
  }
  switch (OutcomeOf(round.stop.ResponseCode)) {
    case Outcome::TooManyRequests:
      // A pause, not a verdict: capture, data and sessions stay as they are.
      context.onTooManyRequests(round.stop);
      break;
    case Outcome::Retry:
      context.onRetryAnswer(round.stop);
      break;
    default:
      context.onAnswer();
      break;
  }
  if (context.IsShutdownRequested()) context.setNextState(StateFlush::Instance());
}

}  // namespace orvane::core
