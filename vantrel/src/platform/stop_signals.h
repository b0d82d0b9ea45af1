#pragma once

#include <functional>

// How the system asks a console program to stop; windows/ and posix/ hold the implementations.
namespace vantrel::platform {

// Called with a short text naming what asked: "SIGTERM", "Ctrl-C", "console closed", ...
using StopCallback = std::function<void(const char* reason)>;

// From now on, the stop requests of the system reach `request` on a thread of their own, once
// per request, instead of ending the process: SIGINT, SIGTERM and SIGHUP on POSIX systems (SIGHUP
// only when the process did not inherit an ignore of it, as nohup gives; SIGPIPE is ignored from
// now on too: a write to a closed pipe fails instead of ending the process); on Windows the console
// events Ctrl-C, Ctrl-Break, the closing of the console window and the system's shutdown. For the
// last two Windows ends the process when the callback returns, so the callback's thread is then
// held until the process ends by itself (Windows allows it a few seconds). Call once per process.
void OnStopSignal(StopCallback request);

}  // namespace vantrel::platform
