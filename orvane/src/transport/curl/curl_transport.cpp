#include "transport/curl/curl_transport.h"

#include <mutex>
#include <string>

#include <fmt/format.h>

namespace orvane::transport {

namespace {

// Waits on the multi handle at most this long between checks of the shutdown flag; Shutdown
// also wakes the wait at once.
constexpr int kPollMilliseconds = 1000;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  Sink(const TransportOptions& options, const std::atomic<bool>& transportShutdown,
       const Request& sent)
      : maxBodyBytes(options.maxBodyBytes),
        headerBudget(options),
        shutdown(transportShutdown),
        request(sent) {}

  Response response;
  bool headersComplete = false;  // the blank line after the last response's headers came
  size_t maxBodyBytes;
  bool bodyTooLarge = false;  // the body went past the limit: the transfer was stopped
  HeaderBudget headerBudget;
  bool headersTooLarge = false;  // the header block went past a limit: the transfer was stopped
  const std::atomic<bool>& shutdown;
  const Request& request;
  long sends = 0;  // requests put on a connection, redirects and libcurl's own re-sends included

  bool Stopped() const { return shutdown.load() || request.IsCancelled(); }
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (size * count > sink->maxBodyBytes - sink->response.body.size()) {
    // Returning less than was given stops the transfer.
    sink->bodyTooLarge = true;
    return 0;
  }
  sink->response.body.append(data, size * count);
  return size * count;
}

size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::string_view line(data, size * count);
  if (!sink->headerBudget.Add(line)) {
    sink->headersTooLarge = true;
    return 0;
  }
  if (std::string status = StatusFromStatusLine(line); !status.empty()) {
    // A new response begins (after a redirect or an interim 1xx): only the last one counts.
    sink->response.status = std::move(status);
    sink->response.headers.clear();
    sink->headersComplete = false;
  } else if (line == "\r\n" || line == "\n") {
    sink->headersComplete = true;
  } else {
    ParseHeaderLine(line, sink->response.headers);
  }
  return size * count;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  return sink->Stopped() ? 1 : 0;
}

int CountSend(void* user, char*, char*, int, int) {
  ++static_cast<Sink*>(user)->sends;
  return CURL_PREREQFUNC_OK;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool Append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  list.release();
  list.reset(next);
  return true;
}

bool HasHeader(const Request& request, std::string_view name) {
  CaseInsensitiveLess less;
  for (const auto& header : request.headers) {
    if (!less(header.first, name) && !less(name, header.first)) return true;
  }
  return false;
}

TransportError CurlError(const Request& request, CURLcode code, const char* detail) {
  std::string text = (detail != nullptr && detail[0] != '\0') ? detail : curl_easy_strerror(code);
  return TransportError{fmt::format("{} \"{}\": {} (curl code {})", request.method, request.url,
                                    text, static_cast<int>(code)),
                        static_cast<int64_t>(code)};
}

}  // namespace

bool SupportsProxyScheme(std::string_view scheme) {
  for (std::string_view known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}) {
    if (scheme == known) return true;
  }
  return false;
}

std::shared_ptr<Transport> NewTransport(const TransportOptions& options) {
  return std::make_shared<CurlTransport>(options);
}

CurlTransport::CurlTransport(const TransportOptions& options) : options_(options) {
  GlobalInit();
  multi_.reset(curl_multi_init());
  easy_.reset(curl_easy_init());
  if (!multi_ || !easy_) setupError_ = TransportError{"curl_easy_init failed", 0};
  if (options_.settings.ProxyURL && !options_.settings.ProxyURL->empty()) {
    // Going direct would bypass a proxy the network may require; refuse to send instead.
    if (auto error = ProxyURLError(*options_.settings.ProxyURL)) {
      setupError_ = TransportError{"invalid proxy URL: " + *error, 0};
    } else {
      proxy_ = ProxyURL::Parse(*options_.settings.ProxyURL);
    }
  }
}

CurlTransport::~CurlTransport() {
  Shutdown();
}

void CurlTransport::Shutdown() {
  if (shutdown_.exchange(true)) return;
  if (multi_) curl_multi_wakeup(multi_.get());
}

TransportResult CurlTransport::Send(const Request& request) {
  if (auto invalid = ValidateRequest(request)) return *invalid;
  if (setupError_) return *setupError_;
  std::lock_guard lock(mutex_);
  if (shutdown_) return TransportError{"transport is shut down", CURLE_ABORTED_BY_CALLBACK};
  if (request.IsCancelled()) {
    return TransportError{fmt::format("{} \"{}\": cancelled", request.method, request.url),
                          CURLE_ABORTED_BY_CALLBACK};
  }
  return Perform(request);
}

TransportResult CurlTransport::Perform(const Request& request) {
  CURL* easy = easy_.get();
  // Keeps the connection cache and resolved names, forgets the previous request's options.
  curl_easy_reset(easy);

  Sink sink(options_, shutdown_, request);
  char errors[CURL_ERROR_SIZE] = {};

  Slist headers;
  bool listed = true;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    listed = listed && Append(headers, value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl's own defaults would add headers the caller did not ask for; "Name:" removes one.
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!HasHeader(request, name)) listed = listed && Append(headers, std::string(name) + ":");
  }
  if (!listed) return TransportError{"curl_slist_append failed", CURLE_OUT_OF_MEMORY};

  const auto& settings = options_.settings;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  const bool https = IsHttpsURL(request.url);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(options_.maxRedirects));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connectTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.requestTimeout.count()));

  long verify = settings.VerifyCertificates ? 1L : 0L;
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verify);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verify * 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, verify);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, verify * 2L);

  // Only the configured proxy counts: the empty text also turns off the proxy environment
  // variables, and an empty no-proxy list overrides NO_PROXY.
  std::string proxyAddress = proxy_ ? proxy_->Address() : std::string();
  curl_easy_setopt(easy, CURLOPT_PROXY, proxyAddress.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (proxy_ && proxy_->hasCredentials) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy_->username.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy_->password.c_str());
  }

  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.method != "GET" && (request.method == "POST" || !request.body.empty())) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  }

  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &WriteHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &CountSend);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &sink);

  CURLM* multi = multi_.get();
  CancellationScope wake(request.cancellation, [multi] { curl_multi_wakeup(multi); });
  if (CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
    return TransportError{
        fmt::format("curl_multi_add_handle failed with code {}", static_cast<int>(added)),
        static_cast<int64_t>(added)};
  }
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
      curl_multi_remove_handle(multi, easy);
      return TransportError{
          fmt::format("curl_multi_perform failed with code {}", static_cast<int>(mc)),
          static_cast<int64_t>(mc)};
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    if (sink.Stopped()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
  }
  curl_multi_remove_handle(multi, easy);

  if (result == CURLE_ABORTED_BY_CALLBACK && sink.Stopped()) {
    return TransportError{fmt::format("{} \"{}\": cancelled", request.method, request.url),
                          static_cast<int64_t>(result)};
  }
  if (sink.headersTooLarge) return HeadersTooLarge(request, options_);
  // With http and https allowed for the request itself, an https request can only meet a
  // protocol it may not use in a redirect: one to plain HTTP.
  if (https && result == CURLE_UNSUPPORTED_PROTOCOL) {
    auto location = sink.response.headers.find("location");
    return DowngradeRefused(request,
                            location != sink.response.headers.end() && !location->second.empty()
                                ? location->second.front()
                                : std::string());
  }
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  sink.response.statusCode = static_cast<int>(code);
  if (sink.response.status.empty()) sink.response.status = std::to_string(code);
  // libcurl sends a request again on a new connection, unasked, when a reused one died before
  // any byte of the answer came; the first send may have reached the server all the same. Every
  // other extra send is a redirect (or an authentication round), which the redirect count holds.
  long redirects = 0;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
  sink.response.resent = sink.sends > redirects + 1;
  // The answer stands with its status and headers; libcurl closes a connection whose transfer it
  // stopped, so the unread rest never reaches a later request.
  if (sink.bodyTooLarge) {
    return BodyTooLarge(std::move(sink.response));
  }
  if (result != CURLE_OK) {
    // A 200 answer whose body broke off is used as far as it came, as the headers were
    // complete; every other failure means no answer.
    bool bodyCutShort = result == CURLE_PARTIAL_FILE || result == CURLE_RECV_ERROR ||
                        result == CURLE_OPERATION_TIMEDOUT;
    if (!(bodyCutShort && code == 200 && sink.headersComplete)) {
      return CurlError(request, result, errors);
    }
  }
  return std::move(sink.response);
}

}  // namespace orvane::transport
