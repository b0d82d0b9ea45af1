"""A Citrix fixture tree that changes as a busy host does, for the load and chaos drivers.

The tree stands in for WMI and the registry (VANTREL_PLATFORM_ROOT): Fixture writes sessions,
launches, round trips and disconnects into it and keeps what the agent should report; Schedule
is the churn, worked through in time order. Every instance written is also kept in
Fixture.written as (kind, client address, time), so that a driver can match what reached the
collector to what was written."""

import collections
import datetime
import heapq
import json
import os

EUEM = ("root", "citrix", "euem")
LOGOFF_AFTER = 30        # seconds from a disconnect to the session's instances vanishing
INSTANCE_LIFETIME = 120  # seconds a launch or disconnect instance stays in WMI
CHURN_PER_MINUTE = 0.02
LAUNCH_EVERY_MINUTES = 20

# Beacon records per instance, as the agent reports them (the session start counts with the
# connect that opens the SDK session).
# A connect: session start, login, 4 phases, 11 values, user identification; a round trip: two
# actions, each with a value and a web request.
RECORDS_PER_INSTANCE = {"connect": 1 + 1 + 4 + 11 + 1, "round trip": 2 * 3,
                        "client startup": 1 + 12 + 10, "server startup": 1 + 9 + 6,
                        "disconnect": 1}


def wmi_time(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime(
        "%Y%m%d%H%M%S.%f") + "+000"


def write_json(path, doc):
    # Whole files only, replaced at once: the agent reads them afresh on every poll.
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "w") as f:
        json.dump(doc, f, separators=(",", ":"))
    os.replace(path + ".tmp", path)


class CitrixSession:
    def __init__(self, number, sid):
        self.sid = sid
        self.user = "user%05d" % number
        self.client = "CLIENT-%05d" % number
        self.ip = "10.%d.%d.%d" % (number // 65536 % 256, number // 256 % 256, number % 256)
        self.instance = "inst-%d" % number
        self.guid = "%08x-4d7a-4e0b-9a51-%012x" % (number, number)
        self.disconnect_at = None  # when set, no regular round trip after it minus 12 s


class Fixture:
    """The fixture tree and what was written into it, as the agent should report it."""

    def __init__(self, root):
        self.root = root
        self.connects, self.lists, self.trips, self.timings = {}, {}, {}, {}
        self.client_startups, self.server_startups, self.disconnects = [], [], []
        self.dirty = set()
        self.expected = collections.Counter()
        self.ended = set()  # Citrix sessions (by client address) whose end is expected
        self.all_ips = set()
        self.written = []  # (kind, client address, time of the instance), in writing order
        for cls in ("Citrix_Euem_ClientConnect", "Citrix_Euem_ClientStartup",
                    "Citrix_Euem_RoundTrip", "Citrix_Euem_ServerStartup",
                    "Citrix_Euem_ClientDisconnect", "Citrix_Euem_SessionTerminate"):
            write_json(self.path(EUEM, cls), [])
        write_json(self.path(("root", "citrix", "hdx"), "Citrix_Sessions"), [])
        write_json(self.path(("root", "citrix", "Profiles", "Metrics"), "LogonTimings"), [])

    def path(self, ns, cls):
        return os.path.join(self.root, "wmi", *ns, cls + ".json")

    def flush(self, now):
        self.client_startups = [(t, i) for t, i in self.client_startups if t > now]
        self.server_startups = [(t, i) for t, i in self.server_startups if t > now]
        self.disconnects = [(t, i) for t, i in self.disconnects if t > now]
        files = {
            "connect": (EUEM, "Citrix_Euem_ClientConnect", lambda: list(self.connects.values())),
            "list": (("root", "citrix", "hdx"), "Citrix_Sessions",
                     lambda: list(self.lists.values())),
            "trip": (EUEM, "Citrix_Euem_RoundTrip", lambda: list(self.trips.values())),
            "timing": (("root", "citrix", "Profiles", "Metrics"), "LogonTimings",
                       lambda: list(self.timings.values())),
            "client": (EUEM, "Citrix_Euem_ClientStartup",
                       lambda: [i for _, i in self.client_startups]),
            "server": (EUEM, "Citrix_Euem_ServerStartup",
                       lambda: [i for _, i in self.server_startups]),
            "disconnect": (EUEM, "Citrix_Euem_ClientDisconnect",
                           lambda: [i for _, i in self.disconnects]),
        }
        for name in sorted(self.dirty):
            ns, cls, doc = files[name]
            write_json(self.path(ns, cls), doc())
        self.dirty.clear()

    def connect(self, s, t):
        write_json(os.path.join(self.root, "registry", "HKEY_LOCAL_MACHINE", "SOFTWARE", "Citrix",
                                "Ica", "Session", str(s.sid), "Connection.json"),
                   {"ClientName": s.client, "ClientAddress": s.ip, "PublishedName": "Desktop",
                    "UserName": s.user, "CtxSessionKey": "{%s}" % s.guid})
        marks, at = {}, t - 20
        for begin, end, seconds in (("ProfileLoadStart", "ProfileLoaded", 4),
                                    ("GroupPolicyStart", "GroupPolicyComplete", 6),
                                    ("UserInitStart", "UserInitComplete", 2),
                                    ("LogonScriptsStart", "LogonScriptsComplete", 1)):
            marks[begin], marks[end] = wmi_time(at), wmi_time(at + seconds)
            at += seconds
        self.timings[s.sid] = {"SessionId": s.guid, "DesktopReady": wmi_time(at), **marks}
        self.connects[s.sid] = {
            "SessionID": s.sid, "UserName": s.user, "ClientMachineIP": s.ip,
            "ClientMachineName": s.client, "EUEMVersion": 3, "PassthroughClientSessionId": 0,
            "PassthroughClientSessionTimestamp": 0, "WinstationName": "ICA-CGP#%d" % s.sid,
            "Timestamp": wmi_time(t), "InstanceId": s.instance, "ProcessId": str(4000 + s.sid)}
        self.lists[s.sid] = {
            "SessionID": s.sid, "ClientIP": s.ip, "ClientName": s.client, "State": 0,
            "StationName": "ICA-CGP#%d" % s.sid, "PublishedName": "Desktop",
            "SessionKey": s.guid, "IsPublishedApp": False, "Supported": True}
        self.dirty.update(("connect", "list", "timing"))
        self.all_ips.add(s.ip)
        self.expected["sdk sessions"] += 1
        self.expected["logins"] += 1
        self.expected["user identifications"] += 1
        # Session start; login with 4 phases and 11 values; the user identification.
        self.expected["records"] += RECORDS_PER_INSTANCE["connect"]
        self.written.append(("connect", s.ip, t))

    def round_trip(self, s, t, rng):
        self.trips[s.sid] = {
            "SessionID": s.sid, "Timestamp": wmi_time(t), "RoundtripTime": rng.randint(20, 200),
            "NetworkLatency": rng.randint(5, 80), "InputBandwidthUsed": rng.randint(100, 9000),
            "OutputBandwidthUsed": rng.randint(100, 90000), "InputBandwidthAvailable": 0,
            "OutputBandwidthAvailable": 0, "FirstDrawRoundtripDuration": 0,
            "FrameCutRoundtripDuration": 0, "FrameSendRoundtripDuration": 0,
            "TriggerRoundtripDuration": 0, "WDTriggerRoundtripDuration": 0,
            "InstanceId": s.instance, "ProcessId": str(4000 + s.sid)}
        self.dirty.add("trip")
        self.expected["latency actions"] += 2
        self.expected["records"] += RECORDS_PER_INSTANCE["round trip"]
        self.written.append(("round trip", s.ip, t))

    def launch(self, s, t, rng):
        ids = {"InstanceId": s.instance, "ProcessId": str(4000 + s.sid), "SessionID": s.sid}
        metrics = {k: rng.randint(0, 900) for k in (
            "AECD", "BUCC", "CFDCD", "COCD", "IFDCD", "LPWD", "NRCD", "NRWD", "RECD", "REWD",
            "SCCD", "SLCD", "TRWD")}
        self.client_startups.append((t + INSTANCE_LIFETIME, {
            **ids, "ApplicationName": "#App%d#1" % rng.randint(1, 9), "Timestamp": wmi_time(t),
            "ClientSendTimestamp": wmi_time(t), "WflcaTimestamp": wmi_time(t + 0.5),
            "LaunchType": "ICA", "IsSharedSession": False, "SCD": rng.randint(1000, 9000),
            **metrics}))
        self.server_startups.append((t + INSTANCE_LIFETIME, {
            **ids, "Timestamp": wmi_time(t + 1), "StartTime": wmi_time(t + 1),
            "EndTime": wmi_time(t + 3), "SSSD": rng.randint(500, 4000),
            **{k: rng.randint(0, 900) for k in (
                "CASD", "CONSD", "COSD", "DMSD", "LESD", "PCSD", "PLSD", "PNCOSD", "SCSD")}}))
        self.dirty.update(("client", "server"))
        self.expected["launches"] += 2
        self.expected["records"] += (RECORDS_PER_INSTANCE["client startup"] +
                                     RECORDS_PER_INSTANCE["server startup"])
        # A launch starts at the later of the client's two times; a server startup at its own.
        self.written.append(("client startup", s.ip, t + 0.5))
        self.written.append(("server startup", s.ip, t + 1))

    def disconnect(self, s, t):
        self.disconnects.append((t + INSTANCE_LIFETIME, {
            "SessionID": s.sid, "UserName": s.user, "WinstationName": "ICA-CGP#%d" % s.sid,
            "Timestamp": wmi_time(t), "InstanceId": s.instance, "ProcessId": str(4000 + s.sid)}))
        self.dirty.add("disconnect")
        self.ended.add(s.ip)
        self.expected["session ends"] += 1
        self.expected["records"] += RECORDS_PER_INSTANCE["disconnect"]
        self.written.append(("disconnect", s.ip, t))

    def logoff(self, s):
        for table in (self.connects, self.lists, self.trips, self.timings):
            table.pop(s.sid, None)
        self.dirty.update(("connect", "list", "trip", "timing"))


class Schedule:
    """The churn: a time-ordered list of (time, kind, session) that the driver works through."""

    def __init__(self, fixture, sessions, minutes, start, rng,
                 launch_every_minutes=LAUNCH_EVERY_MINUTES):
        self.queue, self.fixture, self.rng = [], fixture, rng
        self.launch_every = launch_every_minutes * 60
        self.end = start + minutes * 60
        self.number = 0
        self.next_sid = 2
        per_minute = max(1, round(sessions * CHURN_PER_MINUTE))
        live = []
        for i in range(sessions):
            s = self.new_session()
            live.append(s)
            # Connected some time in the last half hour; round trips spread over the minute.
            fixture.connect(s, start - rng.uniform(60, 1800))
            self.push(start + 60.0 * i / sessions + rng.uniform(0, 1), "trip", s)
            if rng.random() < 0.5:
                self.push(start + rng.uniform(0, self.launch_every), "launch", s)
        minute = 0
        while start + minute * 60 < self.end:
            for k in range(per_minute):
                at = start + minute * 60 + 60.0 * (k + rng.random()) / per_minute
                if at >= self.end:
                    break
                self.push(at, "new", None)
                leaving = live.pop(rng.randrange(len(live))) if live else None
                if leaving is not None:
                    self.push(at, "disconnect", leaving)
            minute += 1
        self.live = live

    def new_session(self):
        self.number += 1
        sid = self.next_sid
        self.next_sid += 1
        return CitrixSession(self.number, sid)

    def push(self, at, kind, s):
        heapq.heappush(self.queue, (at, self.rng.random(), kind, s))

    def run_until(self, now):
        f, rng = self.fixture, self.rng
        while self.queue and self.queue[0][0] <= now:
            at, _, kind, s = heapq.heappop(self.queue)
            if at >= self.end:
                continue
            if kind == "trip":
                # A session's last round trip comes right before its disconnect (below); none
                # in the 12 s before that one, so that a poll sees each.
                if s.disconnect_at is not None and at > s.disconnect_at - 21:
                    continue
                f.round_trip(s, at, rng)
                self.push(at + 60, "trip", s)
            elif kind == "last trip":
                f.round_trip(s, at, rng)
            elif kind == "launch":
                if s.disconnect_at is None:
                    f.launch(s, at, rng)
                    self.push(at + rng.uniform(0.5, 1.5) * self.launch_every, "launch", s)
            elif kind == "new":
                s = self.new_session()
                f.connect(s, at)
                self.push(at + 5, "launch once", s)
                self.push(at + rng.uniform(15, 75), "trip", s)
            elif kind == "launch once":
                f.launch(s, at, rng)
            elif kind == "disconnect":
                if s.disconnect_at is None:
                    # Half of them report a last round trip in the seconds before: the poll
                    # round that carries the disconnect then carries that round trip too.
                    s.disconnect_at = at + rng.uniform(10, 20)
                    if rng.random() < 0.5:
                        self.push(s.disconnect_at - rng.uniform(1, 9), "last trip", s)
                    self.push(s.disconnect_at, "disconnect", s)
                else:
                    f.disconnect(s, at)
                    self.push(at + LOGOFF_AFTER, "logoff", s)
            elif kind == "logoff":
                f.logoff(s)
        f.flush(now)


def parse_time(text):
    """The collector's time of a beacon, in seconds since the epoch."""
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()
