// beacon-collector: a local receiver of Orvane beacons, for administrators who want to see what
// the agent sends and for the end-to-end tests.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "logging/clock.h"
#include "server/beacon_collector.h"
#include "server/collector_options.h"

int main(int argc, char** argv) {
  using vantrel::collector::BeaconCollector;
  using vantrel::collector::CollectorOptions;

  auto options = CollectorOptions::Parse(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "beacon-collector: " << options.error().message << "\n\n"
              << CollectorOptions::Usage();
    return 2;
  }
  if (options->help) {
    std::cout << CollectorOptions::Usage();
    return 0;
  }

  // Blocks as large as a beacon's body or inflated text come straight from the system and go
  // back to it when freed. glibc would otherwise raise this threshold to the largest block freed
  // so far, serve later beacons from the heap between the records kept, and hold on to those
  // pages: the process then grew to 1.5 times the bound of records while large beacons arrived.
  ::mallopt(M_MMAP_THRESHOLD, 256 << 10);
  // A client that hangs up early must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Only this thread takes the stop signals; the server threads inherit the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  BeaconCollector collector(std::move(options).value(), logging::Clock::System(), std::cout,
                            std::cerr);
  if (vantrel::Status started = collector.Start(); !started) {
    std::cerr << "beacon-collector: " << started.error().message << "\n";
    return 1;
  }
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  collector.Stop();
  return 0;
}
