#include "protocol/beacon.h"
#include "sending/http_client.h"
#include "sending/http_client_context.h"

namespace orvane::core {

StatusResponse Beacon::send(HttpClientContext& ctx) {
  HttpClient client(ctx.GetLogger(), ctx.GetHttpClientConfiguration(), ctx.GetTransport());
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
    last = std::move(response);
    // No answer (-1) is not a delivery: the records must survive a network outage.
    if (code > 400 || code == NO_ANSWER) {
      ResetChunkedData();
      break;
    }
    RemoveChunkedData();
  }
  return last;
}

}  // namespace orvane::core
