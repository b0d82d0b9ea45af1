#include "protocol/beacon.h"
#include "sending/http_client.h"
#include "sending/http_client_context.h"
#include "sending/retry_policy.h"

namespace orvane::core {

BeaconSendResult Beacon::send(HttpClientContext& ctx) {
  HttpClient client(ctx.GetLogger(), ctx.GetHttpClientConfiguration(), ctx.GetTransport());
  SendingCounters* counters = cache_->counters().get();
  BeaconSendResult result;
  PrepareDataForSending();
  while (HasDataForSending()) {
    const std::string prefix = appendMutableBeaconData();
    const std::string chunk = GetNextBeaconChunk(prefix, chunkLimit());
    if (chunk.empty()) {
      // No record fit behind the prefix: asking again would give the same empty chunk. The
      // records go back to waiting so they stay counted and evictable.
      ResetChunkedData();
      break;
    }
    StatusResponse response = client.sendBeaconRequest(clientIPAddress_, chunk, ctx);
    const int code = response.ResponseCode;
    if (code == REQUEST_NOT_BUILT) {
      // It never will be: keeping the chunk would only stall the session's later records.
      const int dropped = RemoveChunkedData();
      log_->Error("Dropped a beacon chunk whose request cannot be built",
                  {{"key", key_.String()}, {"records", dropped}});
      if (counters) counters->Dropped(DropReason::Unbuildable, static_cast<uint64_t>(dropped));
      continue;
    }
    // A post that got no answer, or that went out again because an earlier send of it got
    // none, may have put the chunk on the server already.
    if (code == NO_ANSWER || response.Resent) unansweredPost_ = true;
    const Outcome outcome = OutcomeOf(code);
    // No answer, 5xx and 429 are no delivery: the records must survive an outage of the backend
    // or a pause it asks for. An error above 400 is kept for the caller's verdict on the session.
    if (outcome == Outcome::Retry || outcome == Outcome::TooManyRequests || code > 400) {
      ResetChunkedData();
      (outcome == Outcome::Verdict ? result.answer : result.retry) = std::move(response);
      break;
    }
    const auto removed = static_cast<uint64_t>(RemoveChunkedData());
    if (counters) {
      // A 400 is the server's verdict on the chunk, not a delivery.
      if (code == 400) {
        counters->Dropped(DropReason::ServerVerdict, removed);
      } else {
        counters->Delivered(removed);
        if (unansweredPost_) counters->DeliveredAfterNoAnswer(removed);
      }
    }
    unansweredPost_ = false;
    result.answer = std::move(response);
  }
  return result;
}

int Beacon::DropNextChunk(DropReason reason) {
  PrepareDataForSending();
  int dropped = 0;
  if (HasDataForSending() && !GetNextBeaconChunk(appendMutableBeaconData(), chunkLimit()).empty())
    dropped = RemoveChunkedData();
  // Records the chunk could not hold wait for the next send.
  ResetChunkedData();
  unansweredPost_ = false;
  if (SendingCounters* counters = cache_->counters().get())
    counters->Dropped(reason, static_cast<uint64_t>(dropped));
  return dropped;
}

}  // namespace orvane::core
