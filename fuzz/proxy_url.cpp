// The proxy URL as the agent builds it from config.json (address, user name and password) and
// as the transport takes it apart again. The input holds the three texts, separated by the byte
// 0x1E.
//
// What must hold: the transport reads back the user name and password the builder put in; the
// redacted form hides the password; and no log entry depends on the configured password, so
// none can show it (the same run with another password of the same shape logs the same lines).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/endpoints.h"
#include "fuzz_support.h"
#include "logging/clock.h"
#include "logging/text_logger.h"
#include "models/config.h"
#include "transport/proxy_url.h"

namespace {

using namespace vantrel;

class RecordingWriter final : public logging::Writer {
 public:
  std::optional<std::string> Write(std::string_view bytes) override {
    lines.emplace_back(bytes);
    return std::nullopt;
  }
  std::vector<std::string> lines;
};

struct Outcome {
  std::string url;
  std::vector<std::string> lines;
};

Outcome Build(const models::Config& config) {
  logging::FakeClock clock;
  auto writer = std::make_shared<RecordingWriter>();
  logging::TextLogger log(writer, clock, logging::Level::Debug);
  Outcome outcome;
  outcome.url = agent::buildProxyURL(config, log);
  (void)agent::MakeTransport(config, log);
  outcome.lines = std::move(writer->lines);
  return outcome;
}

// Another text of the same shape: letters and digits moved on by one, everything else kept.
std::string Other(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = c == 'z' ? 'a' : static_cast<char>(c + 1);
    if (c >= 'A' && c <= 'Z') c = c == 'Z' ? 'A' : static_cast<char>(c + 1);
    if (c >= '0' && c <= '9') c = c == '9' ? '0' : static_cast<char>(c + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> pieces = fuzz::Pieces(fuzz::AsText(data, size));
  models::Config config;
  config.ProxyAddress = std::string(pieces[0]);
  if (pieces.size() > 1) config.ProxyUsername = std::string(pieces[1]);
  if (pieces.size() > 2) config.ProxyPassword = std::string(pieces[2]);

  const Outcome outcome = Build(config);
  for (const std::string& line : outcome.lines) {
    FUZZ_CHECK(line.find_first_of("\r\n") == line.size() - 1);
  }

  const auto parsed = orvane::transport::ProxyURL::Parse(outcome.url);
  if (parsed) {
    (void)parsed->Address();
    (void)parsed->HostPort();
    const std::string redacted = parsed->Redacted();
    if (parsed->hasCredentials && !parsed->password.empty()) {
      const auto again = orvane::transport::ProxyURL::Parse(redacted);
      FUZZ_CHECK(again && again->password == "********");
      FUZZ_CHECK(again->host == parsed->host && again->port == parsed->port);
    }
    // Credentials the builder put in come back out as they were configured.
    const bool inserted = !config.ProxyAddress.empty() && !config.ProxyUsername.empty() &&
                          !config.ProxyPassword.empty() && outcome.url != config.ProxyAddress;
    if (inserted) {
      FUZZ_CHECK(parsed->hasCredentials);
      FUZZ_CHECK(parsed->username == config.ProxyUsername);
      FUZZ_CHECK(parsed->password == config.ProxyPassword);
    }
  }

  if (!config.ProxyPassword.empty()) {
    models::Config other = config;
    other.ProxyPassword = Other(config.ProxyPassword);
    FUZZ_CHECK(Build(other).lines == outcome.lines);
  }
  return 0;
}
