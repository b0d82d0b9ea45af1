#pragma once

#include "common/expected.h"

namespace vantrel::collector {

// A TCP socket bound to 127.0.0.1:port that does not listen. While it is held, connections to
// the port are refused, and the kernel hands the port to no other program asking for a free one,
// so the collector can listen on the same port again after an outage.
class PortReservation {
 public:
  // Port 0 reserves a free port.
  static Expected<PortReservation> Bind(int port);

  PortReservation(PortReservation&& other) noexcept;
  PortReservation& operator=(PortReservation&& other) noexcept;
  PortReservation(const PortReservation&) = delete;
  PortReservation& operator=(const PortReservation&) = delete;
  ~PortReservation();

  int port() const { return port_; }

 private:
  PortReservation(int fd, int port) : fd_(fd), port_(port) {}

  int fd_ = -1;
  int port_ = 0;
};

}  // namespace vantrel::collector
