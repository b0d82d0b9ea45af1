#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "logging/logger.h"
#include "sending/beacon_sending_context.h"
#include "sending/delivery.h"
#include "session/session.h"
#include "session/session_sender.h"

namespace orvane::core {

// Owns the sending context and the task that runs the sending state machine on it.
class BeaconSender final : public SessionSender {
 public:
  // The delivery is made from `options`, with the context's random draws, and posts through
  // the context.
  BeaconSender(std::shared_ptr<logging::Logger> log, std::shared_ptr<BeaconSendingContext> context,
               DeliveryOptions options = {}, std::shared_ptr<BeaconCache> cache = nullptr,
               std::shared_ptr<Spool> spool = nullptr);
  // Stops and joins the task.
  ~BeaconSender() override;

  BeaconSender(const BeaconSender&) = delete;
  BeaconSender& operator=(const BeaconSender&) = delete;

  // Starts the task once.
  void Initialize();
  void AddSession(const std::shared_ptr<Session>& session) override;
  std::shared_ptr<ServerConfiguration> GetLastServerConfiguration() const override {
    return context_->GetLastServerConfiguration();
  }
  int64_t GetServerID() const override {
    return context_->GetHttpClientConfiguration().ServerID.load();
  }
  // Asks the task to flush and stop; does not wait.
  void Shutdown();
  // Waits until the task has ended (after Shutdown, once the flush is done).
  void Join();
  // As Join, for at most `timeout` of the context's clock; returns whether the task ended.
  bool JoinFor(std::chrono::nanoseconds timeout);

  const std::shared_ptr<BeaconSendingContext>& context() const { return context_; }
  Delivery& delivery() const { return *delivery_; }
  // Every record numbered up to this has left memory (see Delivery::SecuredThrough).
  uint64_t SecuredThrough() const { return delivery_->SecuredThrough(*context_); }

 private:
  const std::shared_ptr<logging::Logger> log_;
  const std::shared_ptr<BeaconSendingContext> context_;
  const std::shared_ptr<Delivery> delivery_;
  std::thread thread_;
  struct Ended {
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
  };
  const std::shared_ptr<Ended> ended_ = std::make_shared<Ended>();
};

// The sender task: runs the states until the terminal one.
void BeaconSenderRoutine(const std::shared_ptr<logging::Logger>& log, BeaconSendingContext& context,
                         Delivery& delivery);

}  // namespace orvane::core
