/*
 * Runs the sending state machine on its own thread and lets the owner stop it and wait for it.
 * Initialize starts the thread, Shutdown passes the stop request to the context, and Join or
 * JoinFor waits for the end. The thread and JoinFor share the Ended record, whose flag is set once
 * the routine has returned.
 */
#include "sending/beacon_sender.h"

#include <utility>

#include "logging/thread_name.h"

namespace orvane::core {

void BeaconSenderRoutine(const std::shared_ptr<logging::Logger>& log, BeaconSendingContext& context,
                         Delivery& delivery) {
  log->Debug("BeaconSenderRoutine.start()");
  delivery.Start(context);
  while (!context.getCurrentState()->terminal())
    context.executeCurrentState(delivery);
  log->Debug("BeaconSenderRoutine.stop()");
}

BeaconSender::BeaconSender(std::shared_ptr<logging::Logger> log,
                           std::shared_ptr<BeaconSendingContext> context, DeliveryOptions options,
                           std::shared_ptr<BeaconCache> cache, std::shared_ptr<Spool> spool)
    : log_(std::move(log)),
      context_(std::move(context)),
      delivery_(std::make_shared<Delivery>(std::move(options), context_->random(), std::move(cache),
                                           std::move(spool))) {}

BeaconSender::~BeaconSender() {
  // The request must come before Join, which would otherwise wait for a loop nobody has told to
  // stop.
  Shutdown();
  Join();
}

void BeaconSender::Initialize() {
  if (thread_.joinable()) return;
  thread_ = logging::StartThread(
      "orvane-send", [log = log_, context = context_, delivery = delivery_, ended = ended_] {
        BeaconSenderRoutine(log, *context, *delivery);
        {
          // Setting the flag under the mutex keeps the change from slipping between a waiter's
          // check and its sleep, which would lose the notification.
          std::lock_guard lock(ended->mutex);
          ended->ended = true;
        }
        ended->cv.notify_all();
      });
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
  // A thread that joins itself would deadlock, so a call from the task returns at once.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool BeaconSender::JoinFor(std::chrono::nanoseconds timeout) {
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return true;
  {
    std::unique_lock lock(ended_->mutex);
    if (!context_->GetClock().WaitFor(lock, ended_->cv, timeout, [&] { return ended_->ended; })) {
      return false;
    }
  }
  // The flag is set just before the thread function returns, so this join is brief; on a timeout
  // the thread stays joinable for a later call.
  thread_.join();
  return true;
}

}  // namespace orvane::core
