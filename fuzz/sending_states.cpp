// The sender's state machine run on the fuzzer's thread in virtual time, against a server whose
// answers come from the input: status codes, "retry-after" headers and bodies in either form.
// Sessions keep recording while it runs: every round adds an action to the open session, every
// fifth round ends it and opens a new one, which must first ask for its configuration.
//
// The input holds one answer per piece, pieces separated by the byte 0x1E. A piece is a status
// line, then the body:
//   200                 the code, then optionally a space and the "retry-after" value
//   type=m&cp=1&si=3
// A status line that is not a number stands for no answer (a refused connection). When the
// answers run out, the SDK is shut down and the rest of its requests get no answer.
//
// What must hold: the machine stops within a few rounds of the shutdown, no pause it takes is
// negative or longer than a day, the server cannot make it send a storm of requests (more than a
// handful per second of virtual time), and the sending summary accounts for every request and,
// once the machine has stopped, for every record.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/sending_counters.h"
#include "fuzz_support.h"
#include "sdk_test_support.h"
#include "sending/beacon_sending_context.h"
#include "sending/beacon_state.h"
#include "sending/delivery.h"
#include "transport/transport.h"

namespace {

using namespace vantrel;
using namespace orvane;

struct Answer {
  bool answered = false;
  transport::Response response;
};

std::vector<Answer> ReadAnswers(std::string_view input) {
  std::vector<Answer> answers;
  for (std::string_view piece : fuzz::Pieces(input)) {
    const std::string_view status = fuzz::FirstLine(piece);
    Answer answer;
    answer.response.body = std::string(piece);
    const size_t space = status.find(' ');
    const std::string_view code = status.substr(0, space);
    const auto value = fuzz::Number<int>(code);
    answer.answered = value.has_value();
    answer.response.statusCode = value.value_or(0);
    answer.response.status = std::string(code);
    if (space != std::string_view::npos) {
      answer.response.headers["Retry-After"].emplace_back(status.substr(space + 1));
    }
    answers.push_back(std::move(answer));
  }
  return answers;
}

class AnswerScript final : public transport::Transport {
 public:
  AnswerScript(logging::FakeClock& clock, std::vector<Answer> answers)
      : clock_(clock), answers_(std::move(answers)) {}

  transport::TransportResult Send(const transport::Request&) override {
    sent.push_back(clock_.Now());
    if (next_ >= answers_.size()) {
      if (context) context->RequestShutdown();
      return transport::TransportError{"connection refused", 7};
    }
    const Answer& answer = answers_[next_++];
    if (!answer.answered) return transport::TransportError{"connection refused", 7};
    return answer.response;
  }
  void Shutdown() override {}

  bool Over() const { return next_ >= answers_.size(); }

  core::BeaconSendingContext* context = nullptr;
  std::vector<logging::Time> sent;

 private:
  logging::FakeClock& clock_;
  std::vector<Answer> answers_;
  size_t next_ = 0;
};

// Requests a round may make: a status or new-session request, and a few beacon chunks for each
// session with data.
constexpr size_t kMaxRequestsPerSecond = 16;
constexpr int kRoundsPerAnswer = 4;
constexpr int kRoundsToStop = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testing::CoreFixture sdk;
  sdk.log = std::make_shared<logging::MemoryLogger>(logging::Level::Warning);
  sdk.clock.SetAutoAdvance(true);
  sdk.httpClientConfiguration->BaseURL = "http://collector.test/mbeacon";
  sdk.httpClientConfiguration->ApplicationID = "app";
  // One cache and one set of counters for every session, as in the SDK object.
  const auto counters = std::make_shared<SendingCounters>();
  const auto cache = std::make_shared<BeaconCache>(sdk.log, nullptr, counters);

  std::vector<Answer> answers = ReadAnswers(fuzz::AsText(data, size));
  const int maxRounds = static_cast<int>(answers.size()) * kRoundsPerAnswer + 8;
  auto script = std::make_shared<AnswerScript>(sdk.clock, std::move(answers));
  auto context = std::make_shared<core::BeaconSendingContext>(sdk.log, sdk.httpClientConfiguration,
                                                              sdk.clock, script, counters);
  script->context = context.get();
  core::Delivery delivery({}, context->random());
  const logging::Time start = sdk.clock.Now();

  // The first session starts configured; later ones ask the server first.
  int32_t sessions = 0;
  const auto newSession = [&](bool configured) {
    auto configuration = configured ? sdk.NewBeaconConfiguration()
                                    : std::make_shared<BeaconConfiguration>(
                                          sdk.orvaneConfiguration, nullptr,
                                          sdk.httpClientConfiguration, sdk.privacyConfiguration);
    auto beacon = std::make_shared<core::Beacon>(
        sdk.log, cache, std::make_shared<providers::SessionIDProvider>(++sessions), 0,
        configuration, sdk.clock.Now(), 42, "10.0.0.1", sdk.clock, sdk.random);
    auto session = core::Session::NewSession(sdk.log, nullptr, beacon, sdk.clock.Now());
    context->AddSession(session);
    return session;
  };

  std::shared_ptr<core::Session> open = newSession(true);
  int rounds = 0;
  int stopRounds = 0;
  while (!context->getCurrentState()->terminal()) {
    if (context->IsShutdownRequested()) {
      FUZZ_CHECK(++stopRounds <= kRoundsToStop);
    } else if (++rounds > maxRounds) {
      context->RequestShutdown();
    }
    context->executeCurrentState(delivery);
    if (context->IsShutdownRequested()) continue;
    open->EnterAction("round " + std::to_string(rounds))->LeaveAction();
    if (rounds % 5 == 0) {
      open->End();
      open = newSession(false);
    }
  }

  for (const auto wait : sdk.clock.Requested()) {
    FUZZ_CHECK(wait >= std::chrono::nanoseconds::zero() && wait <= std::chrono::hours(24));
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(sdk.clock.Now() - start);
  FUZZ_CHECK(elapsed.count() >= 0);
  FUZZ_CHECK(script->sent.size() <=
             kMaxRequestsPerSecond * (static_cast<size_t>(elapsed.count()) + 1));

  // Every request is counted under its outcome, and every record the sessions made is, once the
  // machine has stopped, delivered or dropped for a reason.
  const SendingSummary summary = counters->Snapshot(0);
  FUZZ_CHECK(summary.Requests2xx + summary.Requests4xx + summary.Requests429 + summary.Requests5xx +
                 summary.RequestsNoAnswer ==
             script->sent.size());
  // Also after a shutdown during the first exchange, which ends without a flush: what was
  // recorded is then counted as never sent.
  FUZZ_CHECK(summary.RecordsRecorded == summary.RecordsDelivered + summary.RecordsDropped());
  FUZZ_CHECK(summary.Waiting == 0);
  return 0;
}
