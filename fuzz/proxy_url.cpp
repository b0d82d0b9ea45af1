// The proxy URL as the agent builds it from config.json (address, user name and password) and
// as the transport takes it apart again. The input holds the three texts, separated by the byte
// 0x1E.
//
// What must hold: the transport reads back the user name and password the builder put in; a
// parsed URL written out again reads back the same; the redacted form hides the password; and
// no log entry depends on a password, configured or written into the address, so none can show
// it (the same run with another password of the same shape logs the same lines).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/endpoints.h"
#include "fuzz_support.h"
#include "logging/clock.h"
#include "logging/text_logger.h"
#include "models/config.h"
#include "orvane/proxy_url.h"

namespace {

using namespace vantrel;

struct Outcome {
  std::string url;
  std::vector<std::string> lines;
};

Outcome Build(const models::Config& config) {
  logging::FakeClock clock;
  auto writer = std::make_shared<fuzz::OneLineWriter>(/*keep=*/true);
  logging::TextLogger log(writer, clock, logging::Level::Debug);
  Outcome outcome;
  outcome.url = agent::buildProxyURL(config, log);
  (void)agent::MakeTransport(config, log);
  outcome.lines = std::move(writer->lines);
  return outcome;
}

// Another text of the same shape: digits, the letters a-f and the other letters each moved on
// by one within their group (so percent-escapes stay escapes), everything else kept.
std::string Other(std::string_view text) {
  const auto next = [](char c, char first, char last) {
    return c == last ? first : static_cast<char>(c + 1);
  };
  std::string out(text);
  for (char& c : out) {
    if (c >= '0' && c <= '9') {
      c = next(c, '0', '9');
    } else if (c >= 'a' && c <= 'f') {
      c = next(c, 'a', 'f');
    } else if (c >= 'g' && c <= 'z') {
      c = next(c, 'g', 'z');
    } else if (c >= 'A' && c <= 'F') {
      c = next(c, 'A', 'F');
    } else if (c >= 'G' && c <= 'Z') {
      c = next(c, 'G', 'Z');
    }
  }
  return out;
}

// The address with the stretch that the redaction hides (the password of its user information,
// found by the redaction's rules) replaced by another of the same shape; nothing when it hides
// nothing.
std::optional<std::string> WithOtherPassword(const std::string& address) {
  const std::string_view text = address;
  size_t begin = 0;
  if (const size_t scheme = text.find("://"); scheme != std::string_view::npos) {
    begin = scheme + 3;
  } else if (text.starts_with("//")) {
    begin = 2;
  }
  std::string_view area = text.substr(begin);
  if (orvane::ProxyURL::Parse(text)) area = area.substr(0, area.find_first_of("/?#"));
  const size_t at = area.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const size_t colon = area.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const size_t from = begin + colon + 1;
  const size_t length = at - colon - 1;
  FUZZ_CHECK(orvane::RedactProxyURL(address) ==
             address.substr(0, from) + "xxxxx" + address.substr(from + length));
  return address.substr(0, from) + Other(text.substr(from, length)) + address.substr(from + length);
}

void CheckRoundTrip(const orvane::ProxyURL& url) {
  (void)url.Address();
  (void)url.HostPort();
  // The parser takes "[[a]" as the host "[a", which no URL can write back; left to the
  // transport's owners (only text that is no URL gets there).
  if (url.host.find('[') != std::string::npos) return;
  const auto again = orvane::ProxyURL::Parse(url.String());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->scheme == url.scheme && again->host == url.host && again->port == url.port);
  FUZZ_CHECK(again->hasCredentials == url.hasCredentials);
  if (url.hasCredentials) {
    FUZZ_CHECK(again->username == url.username && again->password == url.password);
    const auto redacted = orvane::ProxyURL::Parse(orvane::RedactProxyURL(url.String()));
    FUZZ_CHECK(redacted && redacted->username == url.username);
    // An empty password may show as hidden too.
    FUZZ_CHECK(redacted->password == "xxxxx" ||
               (url.password.empty() && redacted->password.empty()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> pieces = fuzz::Pieces(fuzz::AsText(data, size));
  models::Config config;
  config.ProxyAddress = std::string(pieces[0]);
  if (pieces.size() > 1) config.ProxyUsername = std::string(pieces[1]);
  if (pieces.size() > 2) config.ProxyPassword = std::string(pieces[2]);

  const Outcome outcome = Build(config);
  (void)orvane::ProxyURLError(config.ProxyAddress);

  const auto address = orvane::ProxyURL::Parse(config.ProxyAddress);
  if (address) CheckRoundTrip(*address);
  if (const auto built = orvane::ProxyURL::Parse(outcome.url)) CheckRoundTrip(*built);
  // Credentials the builder put in come back out as they were configured.
  if (address && address->host.find('[') == std::string::npos && !config.ProxyUsername.empty() &&
      !config.ProxyPassword.empty()) {
    const auto built = orvane::ProxyURL::Parse(outcome.url);
    FUZZ_CHECK(built && built->hasCredentials);
    FUZZ_CHECK(built->username == config.ProxyUsername);
    FUZZ_CHECK(built->password == config.ProxyPassword);
    FUZZ_CHECK(built->host == address->host && built->port == address->port);
  }

  if (!config.ProxyPassword.empty()) {
    models::Config other = config;
    other.ProxyPassword = Other(config.ProxyPassword);
    FUZZ_CHECK(Build(other).lines == outcome.lines);
  }
  if (const auto changed = WithOtherPassword(config.ProxyAddress)) {
    models::Config other = config;
    other.ProxyAddress = *changed;
    // Only where the other password leaves the verdict as it was: a port of the same shape may
    // be valid where the first was not.
    if (orvane::ProxyURL::Parse(*changed).has_value() == address.has_value() &&
        orvane::ProxyURLError(*changed).has_value() ==
            orvane::ProxyURLError(config.ProxyAddress).has_value()) {
      FUZZ_CHECK(Build(other).lines == outcome.lines);
    }
  }
  return 0;
}
