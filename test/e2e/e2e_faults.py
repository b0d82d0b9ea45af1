#!/usr/bin/env python3
"""Demo mode through backend faults.

--window 503|500|429|refused: half a minute in the middle of the run in which the collector
answers every request with that code (a 429 with "Retry-After: 20"), or refuses connections.
Every client-startup launch made from the start to shortly before the end must arrive exactly
once, those made during the window included, and launches must go on arriving after it. A 429
asks the agent to come back later: it keeps what it has and what it records meanwhile.

--verdict: the collector asks for a pause (429 with retry-after). A pause is no verdict on the
data: capture stays on, and every launch made before, during and after it arrives exactly once;
the final summary counts the 429 and no dropped record."""

import datetime
import os
import re
import signal
import sys
import time

from harness import Run, actions_named, check, sessions

ACTION = "Client Startup - Demo Application"
WINDOW_SECONDS = 30
RETRY_AFTER_SECONDS = 20


def launches_made(run):
    """When the agent handled each demo launch so far (one per ten-second tick), in seconds since
    the epoch, in order."""
    if not os.path.exists(run.agent_log):
        return []
    with open(run.agent_log, errors="replace") as f:
        return [datetime.datetime.strptime(line[1:24], "%Y-%m-%d %H:%M:%S.%f").timestamp()
                for line in f if "Handling generic event" in line
                and "Class:Citrix_Euem_ClientStartup " in line
                and "__InstanceCreationEvent" in line]


def launches_arrived(run):
    """Every launch action the collector recorded, as (session, action record) pairs."""
    found = []
    for key, s in sessions(run.lines()).items():
        for action in actions_named(s["records"], ACTION):
            found.append((key, action))
    return found


def launches_missing(run, made):
    """The launches of `made` (times) of which no action arrived: an action starts at the time of
    its instance, within a second of the agent handling it (the session's start plus its t0)."""
    arrived = [(int(key[3]) + int(action["t0"])) / 1000 for key, action in launches_arrived(run)]
    return [t for t in made if not any(abs(a - t) < 2 for a in arrived)]


def check_each_record_once(run):
    seen = {}
    for key, s in sessions(run.lines()).items():
        for r in s["records"]:
            seen.setdefault((key, r.get("s0")), []).append(r)
    dups = {k: v for k, v in seen.items() if len(v) > 1}
    check(not dups, "records that arrived twice: %s" % dups)


def control_state(run):
    import json
    import urllib.request
    with urllib.request.urlopen("http://127.0.0.1:%d/control" % run.port, timeout=5) as r:
        return json.loads(r.read())


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.3)
    raise AssertionError("timed out after %ds waiting for %s" % (timeout, what))


def summary_line(run):
    with open(run.agent_log, errors="replace") as f:
        lines = [line for line in f if "Orvane sending summary" in line]
    return lines[-1] if lines else None


def field(line, name):
    m = re.search(r" %s=(\S+)" % re.escape(name), line)
    return int(m.group(1)) if m else None


def stop_and_check_summary(run, errors_field):
    """Stops the agent in order; its last summary must show the errors and no dropped record."""
    agent = run.agent
    agent.send_signal(signal.SIGTERM)
    try:
        agent.wait(timeout=20)
    except Exception:
        agent.kill()
        agent.wait()
        raise AssertionError("the agent did not stop within 20 s of SIGTERM")
    check(agent.returncode == 0, "the agent ended with %s after SIGTERM" % agent.returncode)
    line = summary_line(run)
    check(line is not None, "no \"Orvane sending summary\" in the agent's log")
    check(field(line, "dropped") == 0, "records were dropped: %s" % line.strip())
    check((field(line, errors_field) or 0) > 0, "the errors are not counted: %s" % line.strip())
    check(field(line, "delivered") == field(line, "recorded"),
          "not every record was delivered: %s" % line.strip())
    print(line.strip())


def window(run, kind):
    run.wait_for(lambda found: launches_arrived(run), 40, "the first launch")
    if kind == "refused":
        run.control("refuse-ms=%d" % (WINDOW_SECONDS * 1000))
    elif kind == "429":
        run.control("fail-ms=%d&code=429&retry-after=%d"
                    % (WINDOW_SECONDS * 1000, RETRY_AFTER_SECONDS))
    else:
        run.control("fail-ms=%d&code=%s" % (WINDOW_SECONDS * 1000, kind))
    window_end = time.monotonic() + WINDOW_SECONDS
    made_before_window_end = None
    while time.monotonic() < window_end:
        time.sleep(0.5)
        made_before_window_end = len(launches_made(run))
    # Two more ticks after the window: at least one launch made after it must arrive too.
    time.sleep(22)
    made = launches_made(run)
    check(len(made) > made_before_window_end, "no launch was made after the window")
    # Each launch made until now arrives within a few send intervals (3 s) once the backend is
    # back, and once the pause a 429 asked for is over.
    try:
        wait_until(lambda: not launches_missing(run, made), 30 + RETRY_AFTER_SECONDS,
                   "the %d launches made so far to arrive" % len(made))
    except AssertionError:
        lost = launches_missing(run, made)
        raise AssertionError("%d of the %d launches made so far never arrived, those made at %s"
                             % (len(lost), len(made), ", ".join(
                                 time.strftime("%H:%M:%S", time.localtime(t)) for t in lost)))
    arrived = launches_arrived(run)
    check(len(arrived) <= len(launches_made(run)), "more launches arrived than were made")
    stamps = [next((r.get("vl") for r in s["records"]
                    if r.get("na") == "Timestamp" and r.get("pa") == a["ca"]), None)
              for key, a in arrived for s in [sessions(run.lines())[key]]]
    check(len(set(stamps)) == len(stamps), "a launch arrived twice: %s" % stamps)
    check_each_record_once(run)
    errors = {"refused": "requestsNoAnswer", "429": "requests429"}.get(kind, "requests5xx")
    stop_and_check_summary(run, errors)
    print("faults window %s: %d launches made, %d arrived" % (kind, len(made), len(arrived)))


def verdict(run):
    first = run.wait_for(lambda found: launches_arrived(run), 40, "the first launch")
    session = first[0][0]
    run.control("fail=1&code=429&retry-after=3")
    wait_until(lambda: control_state(run)["faults"]["fail"] == 0, 40, "the 429 to be taken")
    made = launches_made(run)
    in_session = lambda: [a for key, a in launches_arrived(run) if key == session]
    # Each launch made until the pause, and the next one, arrive in the session that was open
    # across it.
    wait_until(lambda: not launches_missing(run, made) and len(in_session()) > len(made), 40,
               "a launch after the pause")
    check_each_record_once(run)
    stop_and_check_summary(run, "requests429")
    print("faults verdict: %d launches arrived in the session open across the 429"
          % len(in_session()))


def main(agent, collector, args):
    with Run(agent, collector) as run:
        run.start_collector()
        run.start_agent("--demo")
        if args[0] == "--window":
            window(run, args[1])
        elif args[0] == "--verdict":
            verdict(run)
        else:
            raise SystemExit("usage: e2e_faults.py AGENT COLLECTOR --window 503|500|429|refused "
                             "| --verdict")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
