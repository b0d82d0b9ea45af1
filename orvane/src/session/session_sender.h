#pragma once

#include <cstdint>
#include <memory>

#include "configuration/server_configuration.h"

namespace orvane::core {

class Session;

// What the session proxies need of the beacon sender: the server's settings for the sessions
// they make, and the hand-over of each new session for sending. The sender implements it.
class SessionSender {
 public:
  virtual ~SessionSender() = default;

  // Lists `session` for sending.
  virtual void AddSession(const std::shared_ptr<Session>& session) = 0;
  // The server configuration in force, shared with the sessions that start under it.
  virtual std::shared_ptr<ServerConfiguration> GetLastServerConfiguration() const = 0;
  // The server id that requests go to now.
  virtual int64_t GetServerID() const = 0;
};

}  // namespace orvane::core
