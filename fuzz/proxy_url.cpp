// The proxy settings of config.json as the agent logs them and builds its proxy URL from them,
// and as the transport takes that URL apart again. The input holds, separated by the byte 0x1E,
// the parts of the proxy address (scheme, user name, password, host, port, and what follows the
// port: path, query, fragment) and the configured user name and password. The address is
// written from its parts as an administrator would write it, delimiters in the parts left as
// they are: "scheme://user:password@host:port" and the rest.
//
// What must hold: no log entry the agent writes about its proxy (the "Initializing Orvane"
// entry, the parse errors) and no dump of the configuration shows the password of the address
// or the configured one; with another password of the same shape the entries are the same,
// unless the transport's verdict on the address changes with it. The transport reads back the
// user name and password the builder put in, and a parsed URL written out again reads back the
// same.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/endpoints.h"
#include "fuzz_support.h"
#include "logging/clock.h"
#include "logging/memory_logger.h"
#include "logging/text_logger.h"
#include "models/config.h"
#include "orvane/proxy_url.h"

namespace {

using namespace vantrel;

struct AddressParts {
  std::string_view scheme, user, password, host, port, rest;

  std::string Text(std::string_view withPassword) const {
    std::string text;
    if (!scheme.empty()) text += std::string(scheme) + "://";
    if (!user.empty() || !withPassword.empty()) {
      text += std::string(user);
      if (!withPassword.empty()) text += ":" + std::string(withPassword);
      text += "@";
    }
    text += std::string(host);
    if (!port.empty()) text += ":" + std::string(port);
    return text + std::string(rest);
  }
};

// Every line the agent writes about its proxy settings, and the configuration's dump.
std::vector<std::string> Lines(const models::Config& config) {
  logging::FakeClock clock;
  auto writer = std::make_shared<fuzz::OneLineWriter>(/*keep=*/true);
  logging::TextLogger log(writer, clock, logging::Level::Debug);
  agent::LogInitializingOrvane(config, log);
  (void)agent::MakeTransport(config, log);
  std::vector<std::string> lines = std::move(writer->lines);
  lines.push_back(config.Dump());
  return lines;
}

bool Shows(const std::vector<std::string>& lines, std::string_view secret) {
  for (const std::string& line : lines) {
    if (line.find(secret) != std::string::npos) return true;
  }
  return false;
}

// Another text of the same shape: digits, the letters a-f and the other letters each moved on
// by one within their group (so percent-escapes stay escapes), every delimiter kept.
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

// What the transport makes of an address: whether it parses, and why it refuses it.
struct Verdict {
  bool parses;
  std::optional<std::string> refusal;
  bool operator==(const Verdict&) const = default;
};

// The URL the agent hands to the transport.
std::string Built(const models::Config& config) {
  logging::MemoryLogger quiet;
  return agent::buildProxyURL(config, quiet);
}

Verdict VerdictOn(const models::Config& config) {
  const std::string url = Built(config);
  return {orvane::ProxyURL::Parse(url).has_value(), orvane::ProxyURLError(url)};
}

// The password cannot show in the lines written for it: where its text stands in them, it
// stands as well in the lines written for another password of the same shape (a user name or a
// host with the same text, a word of an entry). Where the transport's verdict is the same for
// both, the lines are the same.
void CheckHidden(const models::Config& config, const std::vector<std::string>& lines,
                 const models::Config& other, std::string_view secret) {
  const std::vector<std::string> otherLines = Lines(other);
  FUZZ_CHECK(!Shows(lines, secret) || Shows(otherLines, secret));
  if (VerdictOn(config) == VerdictOn(other)) {
    FUZZ_CHECK(lines == otherLines);
  }
}

void CheckRoundTrip(const orvane::ProxyURL& url) {
  (void)url.Address();
  (void)url.HostPort();
  const auto again = orvane::ProxyURL::Parse(url.String());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->scheme == url.scheme && again->host == url.host && again->port == url.port);
  FUZZ_CHECK(again->hasCredentials == url.hasCredentials);
  if (url.hasCredentials) {
    FUZZ_CHECK(again->username == url.username && again->password == url.password);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> pieces = fuzz::Pieces(fuzz::AsText(data, size));
  pieces.resize(8);
  const AddressParts parts{pieces[0], pieces[1], pieces[2], pieces[3], pieces[4], pieces[5]};
  models::Config config;
  config.ProxyAddress = parts.Text(parts.password);
  config.ProxyUsername = std::string(pieces[6]);
  config.ProxyPassword = std::string(pieces[7]);

  const std::vector<std::string> lines = Lines(config);
  const std::string built = Built(config);

  const auto address = orvane::ProxyURL::Parse(config.ProxyAddress);
  if (address) CheckRoundTrip(*address);
  if (const auto url = orvane::ProxyURL::Parse(built)) CheckRoundTrip(*url);
  // Credentials the builder put in come back out as they were configured.
  if (address && !config.ProxyUsername.empty() && !config.ProxyPassword.empty()) {
    const auto url = orvane::ProxyURL::Parse(built);
    FUZZ_CHECK(url && url->hasCredentials);
    FUZZ_CHECK(url->username == config.ProxyUsername);
    FUZZ_CHECK(url->password == config.ProxyPassword);
    FUZZ_CHECK(url->host == address->host && url->port == address->port);
  }

  if (!parts.password.empty()) {
    models::Config other = config;
    other.ProxyAddress = parts.Text(Other(parts.password));
    CheckHidden(config, lines, other, parts.password);
  }
  if (!config.ProxyPassword.empty()) {
    models::Config other = config;
    other.ProxyPassword = Other(config.ProxyPassword);
    CheckHidden(config, lines, other, config.ProxyPassword);
  }
  return 0;
}
