#!/usr/bin/env python3
"""Demo mode end to end: the agent's made-up client startup reaches the collector as one action
with its twelve launch phases and the launch values."""

import sys

from harness import Run, actions_named, check, children, num

ACTION = "Client Startup - Demo Application"
PHASES = {
    "IFDCD - ICA File Download (Client)": 500,
    "LPWD - Launch Page (Web Server)": 600,
    "NRWD - Name Resolution (Web Server)": 800,
    "TRWD - Ticket Response (Web Server)": 1400,
    "SLCD - Session Look-up (Client)": 1300,
    "SCCD - Session Creation (Client)": 1100,
    "AECD - Application Enumeration (Client)": 100,
    "CFDCD - Configuration File Download (Client)": 300,
    "COCD - Credentials Obtention (Client)": 400,
    "NRCD - Name Resolution (Client)": 700,
    "RECD - Reconnection Enumeration (Client)": 900,
    "REWD - Reconnection Enumeration (Web Server)": 1000,
}
VALUES = {
    "ApplicationName": "Demo Application",
    "InstanceId": "InstanceID",
    "ProcessId": "ProcessId",
    "LaunchType": "LaunchType",
    "SessionID": "1",
    "IsSharedSession": "false",
}
VALUE_NAMES = set(VALUES) | {"Timestamp", "ClientSendTimestamp", "WflcaTimestamp", "Hostname"}


def complete(found):
    for s in found.values():
        recs = s["records"]
        for action in actions_named(recs, ACTION):
            kids = children(recs, action)
            names = {r.get("na") for r in kids if r.get("et") == "1"}
            values = {r.get("na") for r in kids if r.get("et") in ("11", "12", "13")}
            if set(PHASES) <= names and VALUE_NAMES <= values:
                return recs, action
    return None


def main(agent, collector):
    with Run(agent, collector) as run:
        run.start_collector()
        run.start_agent("--demo")
        recs, action = run.wait_for(complete, 40, "a complete %r action" % ACTION)

        check(num(action, "t1") == 1200, "launch took %s ms, want 1200" % action.get("t1"))
        kids = children(recs, action)
        for name, millis in PHASES.items():
            phase = [r for r in kids if r.get("et") == "1" and r.get("na") == name]
            check(len(phase) == 1, "phase %r appears %d times" % (name, len(phase)))
            check(num(phase[0], "t1") == millis,
                  "phase %r took %s ms, want %d" % (name, phase[0].get("t1"), millis))
            check(num(phase[0], "s0") > num(action, "s0"), "phase %r starts before its action"
                  % name)
        values = {r["na"]: r.get("vl") for r in kids if r.get("et") in ("11", "12", "13")}
        for name, want in VALUES.items():
            check(values.get(name) == want, "value %s = %r, want %r" % (name, values.get(name),
                                                                       want))
        check(values.get("Hostname"), "Hostname is empty")
        starts = [r for r in recs if r.get("et") == "18"]
        check(len(starts) == 1, "%d session start records in the session" % len(starts))
    print("demo: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
