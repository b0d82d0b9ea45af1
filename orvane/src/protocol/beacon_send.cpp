#include "protocol/beacon.h"
#include "sending/http_client.h"
#include "sending/http_client_context.h"
#include "sending/retry_policy.h"

namespace orvane::core {

StatusResponse Beacon::send(HttpClientContext& ctx) {
  HttpClient client(ctx.GetLogger(), ctx.GetHttpClientConfiguration(), ctx.GetTransport());
  SendingCounters* counters = cache_->counters().get();
  StatusResponse last;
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
    last = std::move(response);
    // No answer and 5xx are no delivery: the records must survive an outage of the backend.
    if (code > 400 || OutcomeOf(code) == Outcome::Retry) {
      ResetChunkedData();
      break;
    }
    const int removed = RemoveChunkedData();
    if (counters) {
      // A 400 is the server's verdict on the chunk, not a delivery.
      if (code == 400) {
        counters->Dropped(DropReason::ServerVerdict, static_cast<uint64_t>(removed));
      } else {
        counters->Delivered(static_cast<uint64_t>(removed));
      }
    }
  }
  return last;
}

}  // namespace orvane::core
