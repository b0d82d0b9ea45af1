/*
 * Sends requests through synchronous WinHTTP calls, each request on a worker thread of its own, so
 * that the caller can give up while a call still blocks. Send makes the cheap checks,
 * PerformBounded starts the worker and waits for its result, a cancellation or the deadline, and
 * Perform does the exchange itself. Cancellation, expiry and Shutdown all stop a worker by closing
 * its request handle through its InFlight record, which also settles who closes that handle.
 * Workers use the transport's members, so the destructor waits for the last of them.
 */
#include "transport/winhttp/winhttp_transport.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "logging/thread_name.h"

namespace orvane::transport {

namespace {

// The first call measures, the second fills. Empty text has to return early, because
// MultiByteToWideChar treats a length of 0 as an error. The explicit length means that no
// terminator is counted.
std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The last two arguments must be null for CP_UTF8, or the conversion fails.
std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

const char* ErrorName(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "connection to the server failed";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset or terminated";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "the operation was cancelled";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the server certificate is invalid";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "the redirect failed";
    case ERROR_WINHTTP_INVALID_URL:
      return "the URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "the URL scheme is not supported";
    default:
      return nullptr;
  }
}

// A time-out in WinHttpSendRequest reads "WinHttpSendRequest failed with code 12002 (the operation
// timed out)". A code that ErrorName does not know is shown as the number alone.
TransportError CallFailed(const char* call, DWORD code) {
  std::string message = fmt::format("{} failed with code {}", call, static_cast<unsigned>(code));
  if (const char* name = ErrorName(code)) message += fmt::format(" ({})", name);
  return TransportError{std::move(message), static_cast<int64_t>(code)};
}

// Must run directly after the failed call, as another API call in between may overwrite the
// thread's last error.
TransportError CallFailed(const char* call) {
  return CallFailed(call, GetLastError());
}

// Status callback of a request: counts the redirects it follows into the int its context names.
void CALLBACK CountRedirect(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status == WINHTTP_CALLBACK_STATUS_REDIRECT && context != 0) {
    ++*reinterpret_cast<int*>(context);
  }
}

// The Location header of the answer at hand; empty when there is none.
std::string Location(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  // The sizing call is expected to fail with "insufficient buffer"; another error, such as a
  // missing header, means there is nothing to fetch.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                           text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  // After success, size is the length in bytes without the terminator, hence the division.
  return Narrow(std::wstring_view(text.data(), size / sizeof(wchar_t)));
}

// A relative target such as "/next" gives false, which is right for the downgrade check: it keeps
// the scheme of the request.
bool IsPlainHttpURL(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

// Carries WinHTTP's own code for a cancelled operation, so callers see the same code whether
// WinHTTP or this transport noticed first.
TransportError Cancelled(const Request& request) {
  return TransportError{fmt::format("{} \"{}\": cancelled", request.method, request.url),
                        static_cast<int64_t>(ERROR_WINHTTP_OPERATION_CANCELLED)};
}

TransportError TimedOut(const Request& request, std::chrono::milliseconds bound) {
  return TransportError{fmt::format("{} \"{}\": no complete answer within {} ms", request.method,
                                    request.url, bound.count()),
                        static_cast<int64_t>(ERROR_WINHTTP_TIMEOUT)};
}

// How long a caller waits past the deadline for the request's own outcome (a body cut short at
// the deadline is still an answer) before it gives up on a step that blocks.
constexpr std::chrono::milliseconds kDeadlineGrace{500};

}  // namespace

bool SupportsProxyScheme(std::string_view scheme) {
  // A named proxy of WinHTTP is spoken to in plain HTTP.
  return scheme == "http";
}

std::shared_ptr<Transport> NewTransport(const TransportOptions& options) {
  return std::make_shared<WinHttpTransport>(options);
}

// A failure here is stored in setupError_ rather than thrown, and every valid request then gets it
// back from Send. An empty proxy URL counts as no proxy.
WinHttpTransport::WinHttpTransport(const TransportOptions& options) : options_(options) {
  DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::wstring proxyName;
  if (options_.settings.ProxyURL && !options_.settings.ProxyURL->empty()) {
    // Going direct would bypass a proxy the network may require; refuse to send instead.
    if (auto error = ProxyURLError(*options_.settings.ProxyURL)) {
      setupError_ = TransportError{"invalid proxy URL: " + *error, 0};
      return;
    }
    // proxy_ is dereferenced unchecked below, so Parse has to accept whatever ProxyURLError lets
    // through. The session gets only host and port; the credentials are set on each request in
    // Perform.
    proxy_ = ProxyURL::Parse(*options_.settings.ProxyURL);
    access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    proxyName = Widen(proxy_->HostPort());
  }
  // No agent name: requests carry no User-Agent header.
  session_ = WinHttpHandle(
      WinHttpOpen(nullptr, access, proxyName.empty() ? WINHTTP_NO_PROXY_NAME : proxyName.c_str(),
                  WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session_) setupError_ = CallFailed("WinHttpOpen");
}

// Shutdown comes first because closing the handles is what unblocks the workers, and it takes
// stateMutex_ itself. The threads are detached, so the count in workers_ is the only way to know
// that none of them still uses this object.
WinHttpTransport::~WinHttpTransport() {
  Shutdown();
  std::unique_lock lock(stateMutex_);
  workersDone_.wait(lock, [this] { return workers_ == 0; });
}

// The mutex makes the check and the close one step against the end of Perform, which sets handle
// to null under the same lock. Closing twice could hit a handle value that is in use again, hence
// the flag. A blocked WinHTTP call on the handle returns with an error.
void WinHttpTransport::InFlight::Close() {
  std::lock_guard lock(mutex);
  if (handle != nullptr && !closed) {
    WinHttpCloseHandle(handle);
    closed = true;
  }
}

// Takes stateMutex_ first and each record's mutex inside Close, so code that holds a record's
// mutex must not take stateMutex_. The records stay in inFlight_; each Perform erases its own.
void WinHttpTransport::Shutdown() {
  std::lock_guard lock(stateMutex_);
  if (shutdown_) return;
  shutdown_ = true;
  for (const auto& request : inFlight_)
    request->Close();
}

TransportResult WinHttpTransport::Send(const Request& request) {
  if (auto invalid = ValidateRequest(request)) return *invalid;
  if (setupError_) return *setupError_;
  {
    // An early exit only: Shutdown can still come right after this block, so Perform checks
    // shutdown_ again when it registers its request.
    std::lock_guard state(stateMutex_);
    if (shutdown_) return TransportError{"transport is shut down", 0};
  }
  if (request.IsCancelled()) return Cancelled(request);
  return PerformBounded(request);
}

TransportResult WinHttpTransport::PerformBounded(const Request& request) {
  struct Job {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<TransportResult> result;
  };
  // Shared with the worker, which may finish long after this function has returned. For the same
  // reason the thread's lambda captures a copy of the request, not the caller's reference.
  auto job = std::make_shared<Job>();
  // Tripped when the caller gives up on a step that blocks past the deadline.
  auto expired = std::make_shared<Cancellation>();
  const Deadline deadline = std::chrono::steady_clock::now() + options_.requestTimeout;
  {
    // Counted before the thread starts, so that the destructor cannot see zero while a worker is
    // about to run.
    std::lock_guard state(stateMutex_);
    ++workers_;
  }
  logging::StartThread("orvane-http", [this, job, request, deadline, expired] {
    TransportResult result = Perform(request, deadline, expired);
    {
      std::lock_guard lock(job->mutex);
      job->result.emplace(std::move(result));
    }
    job->changed.notify_all();
    // Notifies with the lock held: the destructor cannot finish its wait and destroy workersDone_
    // while this thread is still using it.
    std::lock_guard state(stateMutex_);
    --workers_;
    workersDone_.notify_all();
  }).detach();

  // Takes the job's mutex before notifying, so the wake-up cannot fall between the waiter's check
  // of IsCancelled and its going to sleep, where it would be lost.
  CancellationScope wake(request.cancellation, [job] {
    std::lock_guard lock(job->mutex);
    job->changed.notify_all();
  });
  std::unique_lock lock(job->mutex);
  // With the default bound the wait ends after 30000 + 500 = 30500 ms at the latest. The result is
  // looked at first below, so an answer that is already there wins over a cancellation arriving at
  // the same time.
  const bool settled = job->changed.wait_until(lock, deadline + kDeadlineGrace, [&] {
    return job->result.has_value() || request.IsCancelled();
  });
  if (job->result) return std::move(*job->result);
  lock.unlock();
  // Settled without a result can only mean cancelled. The caller does not wait for the worker to
  // wind down.
  if (settled) return Cancelled(request);
  expired->Cancel();
  return TimedOut(request, options_.requestTimeout);
}

// Runs on the worker thread. It builds the handles, registers the request so that other threads
// can close it, lets the inner lambda do the exchange, and then takes the handle back. Errors are
// returned as soon as they occur; the handles close themselves.
TransportResult WinHttpTransport::Perform(const Request& request, Deadline deadline,
                                          const std::shared_ptr<Cancellation>& expired) {
  // The time left before the deadline, for WinHTTP's time-outs: at least 1 ms, as 0 is none.
  const auto left = [deadline] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
    return static_cast<DWORD>(ms > 0 ? ms : 1);
  };

  std::wstring url = Widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // A length of -1 with a null pointer asks for a pointer into url instead of a copy. The parts
  // are therefore not null-terminated and are valid only as long as url is, which is why they are
  // copied by length below.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return CallFailed("WinHttpCrackUrl");
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    // The call itself succeeded, so GetLastError has nothing to report and the code is given
    // explicitly.
    return CallFailed("WinHttpCrackUrl", ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // An empty path with the extra info "?x=1" becomes "/?x=1".
  if (path.empty() || path.front() != L'/') path.insert(path.begin(), L'/');
  bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  // Opens no network connection yet; that happens on sending. Declared before the request handle
  // so that it is closed after it.
  WinHttpHandle connection(WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return CallFailed("WinHttpConnect");

  std::wstring method = Widen(request.method);
  WinHttpHandle handle(WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          secure ? WINHTTP_FLAG_SECURE : 0));
  if (!handle) return CallFailed("WinHttpOpenRequest");
  auto inFlight = std::make_shared<InFlight>();
  inFlight->handle = handle.get();
  {
    // The check and the insert share one lock with Shutdown: either this request sees shutdown_,
    // or Shutdown finds it in inFlight_ and closes it.
    std::lock_guard state(stateMutex_);
    if (shutdown_) return Cancelled(request);
    inFlight_.insert(inFlight);
  }
  CancellationScope cancel(request.cancellation, [inFlight] { inFlight->Close(); });
  CancellationScope expire(expired, [inFlight] { inFlight->Close(); });
  // Covers a cancellation tripped before the scopes above existed. The calls that follow then fail
  // on the closed handle, and the end of this function reports the request as cancelled.
  if (request.IsCancelled()) inFlight->Close();

  // Redirects followed so far, counted by CountRedirect on this thread (the handle is
  // synchronous).
  int redirects = 0;
  // A lambda, so that each early return inside still passes through the clean-up after it.
  auto result = [&]() -> TransportResult {
    HINTERNET h = handle.get();
    if (!options_.settings.VerifyCertificates) {
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                    SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
      if (!WinHttpSetOption(h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags))) {
        return CallFailed("WinHttpSetOption(WINHTTP_OPTION_SECURITY_FLAGS)");
      }
    }
    // Windows stops reading a header block over the limit itself; Wine does not know the option
    // and reads on (the block is counted below).
    DWORD headerBytes = static_cast<DWORD>(options_.maxHeaderBytes);
    WinHttpSetOption(h, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &headerBytes, sizeof(headerBytes));
    // Redirects are followed, but never from https to plain HTTP.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    if (!WinHttpSetOption(h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy))) {
      return CallFailed("WinHttpSetOption(WINHTTP_OPTION_REDIRECT_POLICY)");
    }
    DWORD maxRedirects = static_cast<DWORD>(options_.maxRedirects);
    if (!WinHttpSetOption(h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &maxRedirects,
                          sizeof(maxRedirects))) {
      return CallFailed("WinHttpSetOption(WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS)");
    }
    // Hands the callback the address of the local counter, so both options have to be set before
    // the request is sent.
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&redirects);
    if (!WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
      return CallFailed("WinHttpSetOption(WINHTTP_OPTION_CONTEXT_VALUE)");
    }
    if (WinHttpSetStatusCallback(h, &CountRedirect, WINHTTP_CALLBACK_FLAG_REDIRECT, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
      return CallFailed("WinHttpSetStatusCallback");
    }
    if (proxy_ && proxy_->hasCredentials) {
      std::wstring user = Widen(proxy_->username);
      std::wstring password = Widen(proxy_->password);
      if (!WinHttpSetCredentials(h, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                 user.c_str(), password.c_str(), nullptr)) {
        return CallFailed("WinHttpSetCredentials");
      }
    }
    if (!request.headers.empty()) {
      std::wstring lines;
      for (const auto& [name, value] : request.headers) {
        // One block of lines such as "Accept: text/plain\r\n". ValidateRequest has already refused
        // line breaks in names and values, so one entry cannot turn into two headers.
        lines += Widen(name) + L": " + Widen(value) + L"\r\n";
      }
      if (!WinHttpAddRequestHeaders(h, lines.c_str(), static_cast<DWORD>(lines.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        return CallFailed("WinHttpAddRequestHeaders");
      }
    }
    // The smaller of the two bounds: 5000 ms with the default settings and 30 s left, but 3000 ms
    // when only 3 s are left. Name resolution and connecting each get this bound.
    const auto connect = static_cast<int>(
        std::min<DWORD>(left(), static_cast<DWORD>(options_.connectTimeout.count())));
    if (!WinHttpSetTimeouts(h, connect, connect, static_cast<int>(left()),
                            static_cast<int>(left()))) {
      return CallFailed("WinHttpSetTimeouts");
    }
    // The whole body goes along with the call, so its size is also the total length. WinHTTP reads
    // the buffer without copying it first, so the body must stay in place until the answer has
    // been received; the worker's own copy of the request sees to that.
    auto size = static_cast<DWORD>(request.body.size());
    LPVOID body =
        request.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data());
    if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, size, size, 0)) {
      return CallFailed("WinHttpSendRequest");
    }
    // The wait for the answer's headers is an option of its own (90 s by default on Windows,
    // unbounded under Wine); Windows bounds the whole header block with it, Wine each read.
    DWORD headerWait = left();
    // Set after sending, so the time already spent is taken off: if sending took 4 s of 30 s,
    // about 26000 ms remain for the answer.
    if (!WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerWait,
                          sizeof(headerWait)) ||
        !WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &headerWait, sizeof(headerWait))) {
      return CallFailed("WinHttpSetOption(WINHTTP_OPTION_RECEIVE_*TIMEOUT)");
    }
    if (!WinHttpReceiveResponse(h, nullptr)) {
      // Saved at once, since the calls made while handling the failure may change the last error.
      const DWORD error = GetLastError();
      if (error == ERROR_WINHTTP_HEADER_SIZE_OVERFLOW) return HeadersTooLarge(request, options_);
      // Wine fails the refused redirect as it fails one redirect too many, and keeps the
      // answer's headers to itself; the count of redirects followed tells the two apart.
      // Windows hands over the redirect answer instead (below).
      if (secure && error == ERROR_WINHTTP_REDIRECT_FAILED && redirects < options_.maxRedirects) {
        return DowngradeRefused(request, Location(h));
      }
      return CallFailed("WinHttpReceiveResponse", error);
    }

    Response response;
    DWORD code = 0;
    DWORD codeSize = sizeof(code);
    if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &codeSize,
                             WINHTTP_NO_HEADER_INDEX)) {
      return CallFailed("WinHttpQueryHeaders");
    }
    response.statusCode = static_cast<int>(code);

    DWORD rawSize = 0;
    WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &rawSize, WINHTTP_NO_HEADER_INDEX);
    // If the raw headers cannot be had, the answer is still used: headers stays empty and status
    // falls back to the numeric code below.
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && rawSize > 0) {
      std::vector<wchar_t> raw(rawSize / sizeof(wchar_t) + 1, L'\0');
      if (WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                              raw.data(), &rawSize, WINHTTP_NO_HEADER_INDEX)) {
        std::string text = Narrow(std::wstring_view(raw.data(), rawSize / sizeof(wchar_t)));
        HeaderBudget budget(options_);
        size_t start = 0;
        bool first = true;
        while (start < text.size()) {
          size_t end = text.find("\r\n", start);
          // A last line without a break runs to the end of the text; start then moves past the end
          // and the loop stops.
          if (end == std::string::npos) end = text.size();
          std::string_view line(text.data() + start, end - start);
          // The budget gets the line with its break, as it recognises a blank line by it, while
          // the parsers get it without. "HTTP/1.1 200 OK" counts as 17 bytes here and is parsed as
          // 15. At the end of the text, substr shortens the range by itself.
          if (!budget.Add(text.substr(start, end + 2 - start))) {
            return HeadersTooLarge(request, options_);
          }
          if (first) {
            response.status = StatusFromStatusLine(line);
            first = false;
          } else {
            ParseHeaderLine(line, response.headers);
          }
          start = end + 2;
        }
      }
    }
    if (response.status.empty()) response.status = std::to_string(code);
    // Other 3xx answers, such as a 304 or one with a relative Location, are handed to the caller
    // as they are.
    if (secure && code >= 300 && code < 400) {
      const std::string location = Location(h);
      if (IsPlainHttpURL(location)) return DowngradeRefused(request, location);
    }

    // A body cut short, by the server or by the deadline, is used as far as it came; the
    // headers were a complete answer.
    while (std::chrono::steady_clock::now() < deadline) {
      // Renewed on every pass: with a fixed time-out per read, a server sending a few bytes at a
      // time could stretch the request far beyond the deadline.
      DWORD readWait = left();
      WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &readWait, sizeof(readWait));
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(h, &available) || available == 0) break;
      size_t offset = response.body.size();
      // The body never exceeds the limit, so the subtraction cannot wrap, whereas adding could
      // overflow. With a limit of 1048576 and 1048000 bytes read, 576 more are accepted and 577
      // are not.
      if (available > options_.maxBodyBytes - offset) {
        // The rest stays unread, and so that WinHTTP does not read it either (to use the
        // connection again) the connection is closed with the request.
        DWORD none = 0;
        WinHttpSetOption(h, WINHTTP_OPTION_MAX_RESPONSE_DRAIN_SIZE, &none, sizeof(none));
        return BodyTooLarge(std::move(response));
      }
      response.body.resize(offset + available);
      DWORD read = 0;
      if (!WinHttpReadData(h, response.body.data() + offset, available, &read)) {
        // Drops the space added for this read, or the body would end in zero bytes that the server
        // never sent. The resize after a successful read does the same for a short one.
        response.body.resize(offset);
        break;
      }
      response.body.resize(offset + read);
      if (read == 0) break;
    }
    return response;
  }();

  {
    // Out of the set first, so Shutdown no longer finds the request. The cancellation scopes can
    // still call Close until the handle is cleared below.
    std::lock_guard state(stateMutex_);
    inFlight_.erase(inFlight);
  }
  bool closed;
  {
    std::lock_guard lock(inFlight->mutex);
    // Read under the same lock that clears the handle, so exactly one side closes it: either Close
    // already has, or the WinHttpHandle will.
    closed = inFlight->closed;
    inFlight->handle = nullptr;  // a later Close does nothing: the owner closes it below
  }
  // A close overrides the result, even a complete answer, because errors seen after it are only
  // its consequence. Without Release, the destructor would close the handle a second time.
  if (closed) {
    handle.Release();  // closed already
    return Cancelled(request);
  }
  return result;
}

}  // namespace orvane::transport
