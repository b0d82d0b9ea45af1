/*
 * Takes a loopback TCP port by binding a socket to it and then only holding the descriptor. Bind
 * turns a failed step into an Error that carries the errno value. On success the returned object
 * owns the descriptor: a move hands it on, and destruction closes it, which gives the port up.
 */
#include "server/port_reservation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace vantrel::collector {

Expected<PortReservation> PortReservation::Bind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error{std::string("socket failed: ") + std::strerror(errno), errno};
  // The port's earlier connections may linger in TIME_WAIT after an outage began.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // close may overwrite errno, so the cause of the failure is saved first.
    const int error = errno;
    ::close(fd);
    return Error{"cannot bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(error),
                 error};
  }
  // For port 0 the kernel chose the number during bind, so it is read back from the socket.
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(fd);
    return Error{std::string("getsockname failed: ") + std::strerror(error), error};
  }
  return PortReservation(fd, ntohs(address.sin_port));
}

PortReservation::PortReservation(PortReservation&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

PortReservation& PortReservation::operator=(PortReservation&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left with -1, so its destructor does not close the descriptor now held here.
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

PortReservation::~PortReservation() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vantrel::collector
