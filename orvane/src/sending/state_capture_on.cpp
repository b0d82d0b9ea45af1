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
  if (response.ResponseCode == 429) {
    context.onAnswer();
    context.setNextState(std::make_shared<StateCaptureOff>(response.GetRetryAfter()));
    return true;
  }
  if (response.ResponseCode == NO_ANSWER) {
    // Nothing was learnt from the server: keep configuration, data and sessions as they are and
    // try again after a growing pause.
    context.onRoundWithoutAnswer();
    if (context.IsShutdownRequested()) context.setNextState(StateFlush::Instance());
    return true;
  }
  if (response.ResponseCode != 0) context.onAnswer();
  return false;
}

void StateCaptureOn::execute(BeaconSendingContext& context) {
  context.Sleep(std::max(DEFAULT_SLEEP_TIME, context.noAnswerBackoff()));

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
    const int code = response.ResponseCode;
    last = std::move(response);
    // No answer leaves the session's budget alone: it failed to reach the server, not the
    // server that refused it.
    if (code == 429 || code == NO_ANSWER) break;
    if (code >= 400) {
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
    if (session->isDataSendingAllowed()) {
      last = session->beacon()->send(context);
      const int code = last.ResponseCode;
      // Without an answer the session and its records wait for the next round.
      if (code == NO_ANSWER) break;
      if (code >= 400 && (code == 429 || session->isEmpty())) break;
    }
    context.RemoveSession(session);
    session->clearCapturedData();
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
      if (last.ResponseCode == 429 || last.ResponseCode == NO_ANSWER) break;
    } else {
      session->clearCapturedData();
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
