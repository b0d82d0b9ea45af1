#include "sending/beacon_sender.h"

#include <utility>

namespace orvane::core {

void BeaconSenderRoutine(const std::shared_ptr<logging::Logger>& log,
                         BeaconSendingContext& context) {
  log->Debug("BeaconSenderRoutine.start()");
  while (!context.getCurrentState()->terminal())
    context.executeCurrentState();
  log->Debug("BeaconSenderRoutine.stop()");
}

BeaconSender::BeaconSender(std::shared_ptr<logging::Logger> log,
                           std::shared_ptr<BeaconSendingContext> context)
    : log_(std::move(log)), context_(std::move(context)) {}

BeaconSender::~BeaconSender() {
  Shutdown();
  Join();
}

void BeaconSender::Initialize() {
  if (thread_.joinable()) return;
  thread_ = std::thread([log = log_, context = context_] { BeaconSenderRoutine(log, *context); });
}

void BeaconSender::AddSession(const std::shared_ptr<Session>& session) {
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("BeaconSender.AddSession()", {{"session", session->String()}});
  }
  context_->AddSession(session);
}

void BeaconSender::Shutdown() {
  context_->RequestShutdown();
}

void BeaconSender::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace orvane::core
