#!/usr/bin/env python3
"""Normal mode over the fixture tree: a scripted Citrix session (registry key, logon timings, then
one WMI instance per poll) reaches the collector as one session with every record in order.

With --outage the collector refuses connections for half a minute in the middle of the session;
afterwards every record must still arrive, and none twice. With --removal the session ends because
its connect instance disappears from WMI rather than by a disconnect instance. With --fast-logon the
launch (timed by the client, before the connect), the server startup and the connect appear in one
poll, and the session must still be the connect's: its client address and device, not those of the
registry key. With --restart the agent is stopped once the session has arrived and started again
over the same folder, its connect instance gone meanwhile: the new run reports nothing again and
only logs that instance's deletion."""

import datetime
import json
import os
import signal
import sys
import time

from harness import Run, check, num, sessions

SESSION_ID = 5
GUID = "6f1c2b9e-4d7a-4e0b-9a51-3c8e2f7d1a40"
USER = "alice"
CLIENT_IP = "10.1.2.3"
INSTANCE = "inst-1"
# The registry key of a fast logon names another client, so that a session made from it shows.
REGISTRY_CLIENT = {False: ("LAPTOP-7", CLIENT_IP), True: ("LAPTOP-9", "10.9.9.9")}
LOGON_PHASES = [("Profile Load", 2000), ("Group Policy", 3000), ("User Init", 1500),
                ("Logon Script", 500)]
TOP = ["Citrix login", "Client Startup - Notepad", "SSSD - Server Startup",
       "ICA Latency Measurement", "Network Latency Measurement"]
LATENCY = {"ICA Latency Measurement": ("ica_latency", 45),
           "Network Latency Measurement": ("network_latency", 20)}


def wmi_time(t):
    return t.strftime("%Y%m%d%H%M%S.%f")


class Fixture:
    def __init__(self, root):
        self.root = root
        self.euem = os.path.join(root, "wmi", "root", "citrix", "euem")
        for cls in ("Citrix_Euem_ClientConnect", "Citrix_Euem_ClientStartup",
                    "Citrix_Euem_RoundTrip", "Citrix_Euem_ServerStartup",
                    "Citrix_Euem_ClientDisconnect", "Citrix_Euem_SessionTerminate"):
            self.write(os.path.join(self.euem, cls + ".json"), [])
        self.write(os.path.join(root, "wmi", "root", "citrix", "hdx", "Citrix_Sessions.json"), [])

    @staticmethod
    def write(path, doc):
        # Whole files only: the agent reads them afresh on every poll.
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path + ".tmp", "w") as f:
            json.dump(doc, f)
        os.replace(path + ".tmp", path)

    def add(self, cls, instance):
        self.write(os.path.join(self.euem, cls + ".json"), [instance])


def log_lines(run):
    log = os.path.join(run.dir, "agent", "log", "vantrel.log")
    if not os.path.exists(log):
        return []
    with open(log, errors="replace") as f:
        return f.readlines()


def wait_for_event(run, cls, kind="__InstanceCreationEvent", timeout=30, after=0):
    """Waits until the agent has handled an event of `kind` for `cls` from a poll, logged after
    the first `after` lines of its log."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        check(run.agent.poll() is None, "the agent exited with %s" % run.agent.returncode)
        for line in log_lines(run)[after:]:
            if "Handling generic event" in line and "Class:" + cls + " " in line \
                    and kind in line:
                return
        time.sleep(0.3)
    raise AssertionError("the agent did not handle a %s of %s within %ds" % (kind, cls, timeout))


def between_polls():
    """Waits until the middle of the time between two polls (they run at every 10 s mark)."""
    time.sleep((5 - time.time()) % 10)


def script(run, fixture, during=None, removal=False, fast_logon=False, end=True, together=False):
    """Writes the session's instances one poll after another, calling `during` after the first
    poll: the connect, the launch, the server startup, the round trip. With `fast_logon` the
    launch, server startup and connect come in one poll; with `together` the launch, server
    startup and round trip do. Then ends the session by a disconnect, by the connect's removal
    with `removal`, or not at all unless `end`."""
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    start = now - datetime.timedelta(minutes=2)
    at = lambda seconds: wmi_time(start + datetime.timedelta(seconds=seconds))
    ids = {"InstanceId": INSTANCE, "ProcessId": "4242"}

    connect = {
        "SessionID": SESSION_ID, "UserName": USER, "ClientMachineIP": CLIENT_IP,
        "ClientMachineName": "LAPTOP-7", "EUEMVersion": 3, "PassthroughClientSessionId": 0,
        "PassthroughClientSessionTimestamp": 0, "WinstationName": "ICA-CGP#0",
        "Timestamp": at(13 if fast_logon else 0), **ids}
    launch = {
        "SessionID": SESSION_ID, "ApplicationName": "Notepad", "Timestamp": at(10),
        "ClientSendTimestamp": at(10), "WflcaTimestamp": at(10), "LaunchType": "ICA",
        "IsSharedSession": False, "AECD": 100, "BUCC": 200, "CFDCD": 300, "COCD": 400,
        "IFDCD": 500, "LPWD": 600, "NRCD": 700, "NRWD": 800, "RECD": 900, "REWD": 1000,
        "SCCD": 1100, "SCD": 3000, "SLCD": 1300, "TRWD": 1400, **ids}
    server = {
        "SessionID": SESSION_ID, "Timestamp": at(11), "StartTime": at(11), "EndTime": at(14),
        "CASD": 10, "CONSD": 20, "COSD": 30, "DMSD": 40, "LESD": 50, "PCSD": 60, "PLSD": 70,
        "PNCOSD": 80, "SCSD": 90, "SSSD": 2500, **ids}
    trip = {
        "SessionID": SESSION_ID, "Timestamp": at(20), "RoundtripTime": 45, "NetworkLatency": 20,
        "InputBandwidthUsed": 1000, "OutputBandwidthUsed": 5000, "InputBandwidthAvailable": 0,
        "OutputBandwidthAvailable": 0, "FirstDrawRoundtripDuration": 0,
        "FrameCutRoundtripDuration": 0, "FrameSendRoundtripDuration": 0,
        "TriggerRoundtripDuration": 0, "WDTriggerRoundtripDuration": 0, **ids}
    made = {"Citrix_Euem_ClientConnect": connect, "Citrix_Euem_ClientStartup": launch,
            "Citrix_Euem_ServerStartup": server, "Citrix_Euem_RoundTrip": trip}
    if fast_logon:
        # The launch at T, the server startup at T+1 s and the connect at T+3 s, in one poll.
        between_polls()
        polls = [["Citrix_Euem_ClientConnect", "Citrix_Euem_ClientStartup",
                  "Citrix_Euem_ServerStartup"], ["Citrix_Euem_RoundTrip"]]
    elif together:
        polls = [["Citrix_Euem_ClientConnect"], ["Citrix_Euem_ClientStartup",
                                                 "Citrix_Euem_ServerStartup",
                                                 "Citrix_Euem_RoundTrip"]]
    else:
        polls = [[cls] for cls in made]
    for i, classes in enumerate(polls):
        for cls in classes:
            fixture.add(cls, made[cls])
        for cls in classes:
            wait_for_event(run, cls)
        if i == 0 and during:
            during()
    if not end:
        return
    if removal:
        fixture.write(os.path.join(fixture.euem, "Citrix_Euem_ClientConnect.json"), [])
        wait_for_event(run, "Citrix_Euem_ClientConnect", "__InstanceDeletionEvent")
        return
    fixture.add("Citrix_Euem_ClientDisconnect", {
        "SessionID": SESSION_ID, "UserName": USER, "WinstationName": "ICA-CGP#0",
        "Timestamp": at(60), **ids})
    wait_for_event(run, "Citrix_Euem_ClientDisconnect")


def session_ended(found):
    for s in found.values():
        if any(r.get("et") == "19" for r in s["records"]):
            return s
    return None


def device_id(device):
    """The SDK device id of a device string: FNV-1 64-bit, as a signed number."""
    h = 14695981039346656037
    for b in device.encode():
        h = (h * 1099511628211) % 2**64
        h ^= b
    return h - 2**64 if h >= 2**63 else h


def verify(found, ended=True):
    """The one session with every record once; its last record the session end when `ended` (a
    run killed before it ended its sessions sends none)."""
    check(len(found) == 1, "%d sessions arrived, want 1: %s" % (len(found), list(found)))
    s = next(iter(found.values()))
    check(s["prefix"].get("ip") == CLIENT_IP, "client IP %r" % s["prefix"].get("ip"))
    device = "%s-%s-%d" % (USER, INSTANCE, SESSION_ID)
    check(num(s["prefix"], "vi") == device_id(device),
          "device %s, want the connect's %s (%d)" % (s["prefix"].get("vi"), device,
                                                     device_id(device)))
    recs = s["records"]

    # Nothing twice: every sequence number names one record.
    seen = {}
    for r in recs:
        for key in ("s0",):
            seen.setdefault(r[key], []).append(r)
    dups = {k: v for k, v in seen.items() if len(v) > 1}
    check(not dups, "records sent twice: %s" % dups)

    ordered = sorted(recs, key=lambda r: num(r, "s0"))
    check(ordered[0].get("et") == "18", "the first record is %s, want the session start"
          % ordered[0])
    ends = [r for r in ordered if r.get("et") == "19"]
    if ended:
        check(ordered[-1].get("et") == "19", "the last record is %s, want the session end"
              % ordered[-1])
    else:
        check(not ends, "a session end arrived from a run that never ended its sessions")

    top = [r for r in ordered if r.get("et") == "1" and r.get("pa") == "0"]
    check([r["na"] for r in top] == TOP, "top-level actions %s, want %s"
          % ([r["na"] for r in top], TOP))
    by_name = {r["na"]: r for r in top}

    login = by_name["Citrix login"]
    phases = sorted((r for r in recs if r.get("et") == "1" and r.get("pa") == login["ca"]),
                    key=lambda r: num(r, "s0"))
    check([(r["na"], num(r, "t1")) for r in phases] == LOGON_PHASES,
          "login phases %s" % [(r["na"], r.get("t1")) for r in phases])
    check(num(login, "t1") == sum(ms for _, ms in LOGON_PHASES), "login took %s" % login["t1"])
    login_values = {r["na"]: r.get("vl") for r in recs
                    if r.get("et") in ("11", "12", "13") and r.get("pa") == login["ca"]}
    check(login_values.get("UserName") == USER, "login UserName %r" % login_values.get("UserName"))
    check(login_values.get("ClientMachineIP") == CLIENT_IP, "login values %s" % login_values)

    users = [r for r in ordered if r.get("et") == "60"]
    check(len(users) == 1 and users[0].get("na") == USER, "user identification %s" % users)
    check(num(users[0], "s0") > num(login, "s0"), "the user is identified before the login")

    startup = by_name["Client Startup - Notepad"]
    check(num(startup, "t1") == 3000, "client startup took %s" % startup["t1"])
    kids = [r for r in recs if r.get("et") == "1" and r.get("pa") == startup["ca"]]
    check(len(kids) == 12, "client startup has %d phases" % len(kids))
    server = by_name["SSSD - Server Startup"]
    check(num(server, "t1") == 2500, "server startup took %s" % server["t1"])
    kids = [r for r in recs if r.get("et") == "1" and r.get("pa") == server["ca"]]
    check(len(kids) == 9, "server startup has %d phases" % len(kids))

    for name, (path, millis) in LATENCY.items():
        action = by_name[name]
        check(num(action, "t1") == millis, "%s took %s" % (name, action["t1"]))
        requests = [r for r in recs if r.get("et") == "30" and r.get("pa") == action["ca"]]
        check(len(requests) == 1, "%s has %d web requests" % (name, len(requests)))
        req = requests[0]
        check(req.get("na", "").endswith(":9001/" + path), "web request URL %r" % req.get("na"))
        check((num(req, "t1"), num(req, "rc"), num(req, "bs"), num(req, "br"))
              == (millis, 200, 1000, 5000), "web request %s" % req)


def restart(run, fixture, root):
    """Stops the agent, takes its connect instance away and starts it again: the new run handles
    the deletion, and nothing but it."""
    run.agent.send_signal(signal.SIGTERM)
    check(run.agent.wait(timeout=20) == 0, "the agent's stop ended with %s" % run.agent.returncode)
    memory = os.path.join(run.dir, "agent", "spool", "watchers.memory")
    check(os.path.isfile(memory), "no watchers' memory at the stop")
    records = sum(len(s["records"]) for s in run.sessions_now().values())
    fixture.write(os.path.join(fixture.euem, "Citrix_Euem_ClientConnect.json"), [])
    before = len(log_lines(run))
    run.start_agent(env_extra={"VANTREL_PLATFORM_ROOT": root})
    wait_for_event(run, "Citrix_Euem_ClientConnect", "__InstanceDeletionEvent", after=before)
    time.sleep(4)  # anything reported again would arrive within a send interval
    new = log_lines(run)[before:]
    handled = [line for line in new if "Handling generic event" in line]
    check(len(handled) == 1, "the new run handled %d events, want only the deletion:\n%s"
          % (len(handled), "".join(handled)))
    check(any("Restored the watchers' memory" in line for line in new), "no memory restored")
    after = sum(len(s["records"]) for s in run.sessions_now().values())
    check(after == records, "%d records arrived after the restart" % (after - records))
    print("watchers' memory: %d bytes" % os.path.getsize(memory))


def prepare(run, fast_logon=False):
    """The fixture tree of the run: the session's registry key and logon timings, the WMI classes
    empty. Returns its root and the Fixture."""
    root = os.path.join(run.dir, "platform")
    fixture = Fixture(root)
    Fixture.write(os.path.join(root, "registry", "HKEY_LOCAL_MACHINE", "SOFTWARE", "Citrix",
                               "Ica", "Session", str(SESSION_ID), "Connection.json"),
                  {"ClientName": REGISTRY_CLIENT[fast_logon][0],
                   "ClientAddress": REGISTRY_CLIENT[fast_logon][1],
                   "PublishedName": "Notepad", "UserName": USER,
                   "CtxSessionKey": "{%s}" % GUID})
    base = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None) \
        - datetime.timedelta(minutes=3)
    marks, t = {}, base
    marks["ProfileLoadStart"] = t
    for (name, ms), (begin, end) in zip(LOGON_PHASES, [
            ("ProfileLoadStart", "ProfileLoaded"), ("GroupPolicyStart", "GroupPolicyComplete"),
            ("UserInitStart", "UserInitComplete"),
            ("LogonScriptsStart", "LogonScriptsComplete")]):
        marks[begin] = t
        t = t + datetime.timedelta(milliseconds=ms)
        marks[end] = t
    Fixture.write(os.path.join(root, "wmi", "root", "citrix", "Profiles", "Metrics",
                               "LogonTimings.json"),
                  [{"SessionId": GUID, "DesktopReady": wmi_time(t),
                    **{k: wmi_time(v) for k, v in marks.items()}}])
    return root, fixture


def main(agent, collector, outage, removal, fast_logon, restarted):
    with Run(agent, collector) as run:
        run.start_collector()
        root, fixture = prepare(run, fast_logon)
        run.start_agent(env_extra={"VANTREL_PLATFORM_ROOT": root})

        during = None
        if outage:
            def during():
                # Let the start of the session reach the collector, then cut it off.
                run.wait_for(lambda found: any(r.get("et") == "1" for s in found.values()
                                               for r in s["records"]), 30, "the login action")
                run.control("refuse-ms=30000")
        script(run, fixture, during, removal, fast_logon)
        run.wait_for(session_ended, 120 if outage else 40, "the end of the session")
        time.sleep(4)  # anything sent twice would arrive within a send interval
        verify(sessions(run.lines()))
        if restarted:
            restart(run, fixture, root)
            verify(sessions(run.lines()))
    print("citrix%s%s%s%s: ok" % (" outage" if outage else "", " removal" if removal else "",
                                  " fast logon" if fast_logon else "",
                                  " restart" if restarted else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], "--outage" in sys.argv[3:], "--removal" in sys.argv[3:],
                  "--fast-logon" in sys.argv[3:], "--restart" in sys.argv[3:]))
