#include "platform/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>

#include "logging/thread_name.h"

namespace vantrel::platform {
namespace {

// The write end of the pipe from the signal handler to the listening thread.
int signalPipe = -1;

// Only what is safe in a signal handler: one write into the pipe.
void OnSignal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(signalPipe, &byte, 1);
  errno = saved;
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

}  // namespace

void OnStopSignal(StopCallback request) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // A full pipe drops the byte rather than blocking the handler; one byte per request is plenty.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  signalPipe = fds[1];
  // Lives for the rest of the process, like the pipe it reads.
  logging::StartThread("stop-signal", [read = fds[0], request = std::move(request)] {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = ::read(read, &byte, 1);
      if (n == 1) {
        request(SignalName(byte));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;
      }
    }
  }).detach();

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // Started under nohup (or by anything else that ignores hang-ups for its children), the
    // agent keeps ignoring them: closing the terminal must not stop it.
    struct sigaction inherited {};
    if (signal == SIGHUP && ::sigaction(signal, nullptr, &inherited) == 0 &&
        inherited.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signal, &action, nullptr);
  }
  // A write to a reader that went away (standard output in demo mode, a connection the peer
  // closed) fails with EPIPE for the writer to handle, instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace vantrel::platform
