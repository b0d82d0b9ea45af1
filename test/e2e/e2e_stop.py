#!/usr/bin/env python3
"""The orderly stop: SIGTERM to the demo agent a few seconds after it recorded a launch, well
before its send interval ran out. The launch and the end of its session reach the collector, and
the agent exits with status 0 within the stop's bound.

With --silent the collector accepts connections and never answers: the agent still exits within
the bound."""

import os
import signal
import sys
import time

from harness import Run, actions_named, check

ACTION = "Client Startup - Demo Application"
SESSION_END = "19"
BOUND = 15
# Process start-up and scheduling on a loaded machine, beyond the agent's own bound.
SLACK = 3


def wait_for_output(run, text, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        check(run.agent.poll() is None, "the agent exited with %s" % run.agent.returncode)
        with open(run.agent_log, errors="replace") as f:
            if text in f.read():
                return
        time.sleep(0.2)
    raise AssertionError("no %r in the agent's output within %ds" % (text, timeout))


def stop(run):
    """SIGTERM; returns the exit status and the seconds the stop took."""
    start = time.monotonic()
    run.agent.send_signal(signal.SIGTERM)
    try:
        status = run.agent.wait(timeout=BOUND + SLACK)
    except Exception:
        raise AssertionError("the agent did not exit within %ds of SIGTERM" % (BOUND + SLACK))
    return status, time.monotonic() - start


def main(agent, collector, silent=False):
    with Run(agent, collector) as run:
        if silent:
            run.start_collector("--delay-ms", "600000")
        else:
            # A send interval of two minutes: only the stop's flush can send the launch.
            run.start_collector("--response", "type=m&cp=1&si=120")
        run.start_agent("--demo")
        # The demo records its launch on the next 10-second tick.
        wait_for_output(run, "Starting a new action", 20)
        time.sleep(2)
        sent_before = sum(len(actions_named(s["records"], ACTION))
                          for s in run.sessions_now().values())
        check(sent_before == 0, "the launch was sent before the stop")

        status, took = stop(run)
        print("stop took %.1fs, status %d" % (took, status))
        check(status == 0, "the agent exited with status %d" % status)
        with open(run.agent_log, errors="replace") as f:
            output = f.read()
        check("Stopping Vantrel reason=SIGTERM" in output, "no stop entry in the agent's output")
        last = output.rstrip("\n").rsplit("\n", 1)[-1]
        check("Vantrel stopped reason=SIGTERM" in last, "the final entry is %r" % last)
        if not silent:
            found = run.sessions_now()
            launches = [s for s in found.values() if actions_named(s["records"], ACTION)]
            check(len(launches) == 1, "%d sessions carry the launch" % len(launches))
            ends = [r for r in launches[0]["records"] if r.get("et") == SESSION_END]
            check(len(ends) == 1, "%d session end records in the launch's session" % len(ends))
    print("stop%s: ok" % (" (silent collector)" if silent else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], "--silent" in sys.argv[3:]))
