#include "sending/state_capture_on.h"

#include <algorithm>

#include "sending/beacon_sending_context.h"
#include "sending/http_client.h"
#include "sending/state_capture_off.h"
#include "sending/state_flush.h"

namespace orvane::core {

std::shared_ptr<StateCaptureOn> StateCaptureOn::Instance() {
  static const auto instance = std::make_shared<StateCaptureOn>();
  return instance;
}

std::shared_ptr<BeaconState> StateCaptureOn::getShutdownState() {
  return StateFlush::Instance();
}

bool StateCaptureOn::endsRound(BeaconSendingContext& context, const StatusResponse& response) {
  switch (OutcomeOf(response.ResponseCode)) {
    case Outcome::TooManyRequests:
      context.onAnswer();
      context.setNextState(std::make_shared<StateCaptureOff>(response.GetRetryAfter()));
      return true;
    case Outcome::Retry:
      // Nothing was learnt from the server: keep configuration, capture, data and sessions as
      // they are and try again after a growing pause.
      context.onRetryAnswer();
      if (context.IsShutdownRequested()) context.setNextState(StateFlush::Instance());
      return true;
    case Outcome::Accepted:
    case Outcome::Verdict:
      context.onAnswer();
      return false;
    case Outcome::NotSent:
      return false;
  }
  return false;
}

void StateCaptureOn::execute(BeaconSendingContext& context) {
  context.Sleep(std::max(DEFAULT_SLEEP_TIME, context.retryPause()));

  const StatusResponse newSession = sendNewSessionRequests(context);
  if (endsRound(context, newSession)) return;
  const StatusResponse finished = sendFinishedSessions(context);
  if (endsRound(context, finished)) return;
  const StatusResponse open = sendOpenSessions(context);
  if (endsRound(context, open)) return;

  const StatusResponse& last = open.ResponseCode != 0       ? open
                               : finished.ResponseCode != 0 ? finished
                                                            : newSession;
  handleStatusResponse(context, last);
  if (context.IsShutdownRequested()) context.setNextState(StateFlush::Instance());
}

StatusResponse StateCaptureOn::sendNewSessionRequests(BeaconSendingContext& context) {
  HttpClient client(context.GetLogger(), context.GetHttpClientConfiguration(),
                    context.GetTransport());
  StatusResponse last;
  for (const auto& session : context.getAllNotConfiguredSessions()) {
    if (!session->canSendNewSessionRequest()) {
      session->disableCapture();
      continue;
    }
    StatusResponse response = client.SendNewSessionRequest(context);
    const Outcome outcome = OutcomeOf(response.ResponseCode);
    last = std::move(response);
    // No answer and 5xx leave the session's budget alone: the server did not refuse it.
    if (outcome == Outcome::TooManyRequests || outcome == Outcome::Retry) break;
    if (outcome == Outcome::Verdict) {
      session->decreaseNumRemainingSessionRequests();
      continue;
    }
    const ResponseAttributes attributes = context.updateFrom(last);
    session->updateServerConfiguration(NewServerConfiguration(attributes));
  }
  return last;
}

StatusResponse StateCaptureOn::sendFinishedSessions(BeaconSendingContext& context) {
  StatusResponse last;
  for (const auto& session : context.getAllFinishedAndConfiguredSessions()) {
    // Why what is still cached of the session goes with it.
    DropReason reason = DropReason::CaptureOff;
    if (session->isDataSendingAllowed()) {
      last = session->beacon()->send(context);
      const int code = last.ResponseCode;
      const Outcome outcome = OutcomeOf(code);
      // Without an answer, or with a 5xx, the session and its records wait for the next round.
      if (outcome == Outcome::Retry) break;
      if (code >= 400 && (code == 429 || session->isEmpty())) break;
      // Records left after an accepted send are ones no chunk could hold.
      reason = code >= 400 ? DropReason::ServerVerdict : DropReason::Unbuildable;
    }
    context.RemoveSession(session);
    context.dropSessionData(*session, reason);
    session->close();
  }
  return last;
}

StatusResponse StateCaptureOn::sendOpenSessions(BeaconSendingContext& context) {
  StatusResponse last;
  const logging::Time now = context.GetClock().Now();
  if (now < context.lastOpenSessionSent + context.GetSendInterval()) return last;
  for (const auto& session : context.getAllOpenAndConfiguredSessions()) {
    if (session->isDataSendingAllowed()) {
      last = session->beacon()->send(context);
      const Outcome outcome = OutcomeOf(last.ResponseCode);
      if (outcome == Outcome::TooManyRequests || outcome == Outcome::Retry) break;
    } else {
      context.dropSessionData(*session, DropReason::CaptureOff);
    }
  }
  context.lastOpenSessionSent = now;
  return last;
}

void StateCaptureOn::handleStatusResponse(BeaconSendingContext& context,
                                          const StatusResponse& response) {
  if (response.ResponseCode == 0) return;
  context.handleStatusResponse(response);
  if (!context.isCaptureOn()) {
    context.setNextState(std::make_shared<StateCaptureOff>(std::chrono::nanoseconds::zero()));
  }
}

}  // namespace orvane::core
