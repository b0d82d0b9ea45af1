#!/usr/bin/env python3
"""The collector's resident memory while large sessions arrive, against its bound of records.

  measure_memory.py COLLECTOR [--bound-mib 256] [--sessions 30] [--records 100000]
                    [--per-beacon 100000] [--clients 8]

Starts COLLECTOR with --max-records-mib, then CLIENTS clients post SESSIONS sessions of RECORDS
records each (launches as the agent records them: a client startup with its twelve phases and its
ten values), PER_BEACON records to a beacon, and the collector's resident memory is sampled
throughout. Prints the peak and its ratio to the bound. Posts go to 127.0.0.1 only and the run
ends by itself."""

import argparse
import gzip
import re
import subprocess
import threading
import time
import urllib.request

PHASES = ["IFDCD - ICA File Download (Client)", "LPWD - Launch Page (Web Server)",
          "NRWD - Name Resolution (Web Server)", "TRWD - Ticket Response (Web Server)",
          "SLCD - Session Look-up (Client)", "SCCD - Session Creation (Client)",
          "AECD - Application Enumeration (Client)", "CFDCD - Configuration File Download (Client)",
          "COCD - Credentials Obtention (Client)", "NRCD - Name Resolution (Client)",
          "RECD - Reconnection Enumeration (Client)", "REWD - Reconnection Enumeration (Web Server)"]
VALUES = [("ApplicationName", "Notepad"), ("InstanceId", "inst-1"), ("ProcessId", "4242"),
          ("LaunchType", "ICA"), ("Timestamp", "2026-12-16 07:42:54.964754 +0000 UTC"),
          ("SessionID", "5"), ("IsSharedSession", "false"),
          ("ClientSendTimestamp", "2026-12-16 07:42:54.964754 +0000 UTC"),
          ("WflcaTimestamp", "2026-12-16 07:42:54.964754 +0000 UTC"), ("Hostname", "vda01")]


def session_records(count):
    records = []
    launch = 0
    while len(records) < count:
        launch += 1
        action, start = launch * 30, launch * 10000
        for i, (name, value) in enumerate(VALUES):
            records.append("et=11&it=1&na=%s&pa=%d&s0=%d&t0=%d&vl=%s"
                           % (name, action, action * 100 + 50 + i, start, value))
        for i, phase in enumerate(PHASES):
            records.append("et=1&it=1&na=%s&ca=%d&pa=%d&s0=%d&t0=%d&s1=%d&t1=%d"
                           % (phase, action + 1 + i, action, action * 100 + 2 * i, start + 5000,
                              action * 100 + 2 * i + 1, 100 + i * 50))
        records.append("et=1&it=1&na=Client Startup - Notepad&ca=%d&pa=0&s0=%d&t0=%d&s1=%d&t1=5000"
                       % (action, action * 100 - 1, start + 5000, action * 100 + 99))
    return records[:count]


def resident(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)) << 10


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("collector")
    parser.add_argument("--bound-mib", type=int, default=256)
    parser.add_argument("--sessions", type=int, default=30)
    parser.add_argument("--records", type=int, default=100000)
    parser.add_argument("--per-beacon", type=int, default=100000)
    parser.add_argument("--clients", type=int, default=8)
    args = parser.parse_args()

    proc = subprocess.Popen([args.collector, "--port", "0", "--quiet",
                             "--max-records-mib", str(args.bound_mib)],
                            stdout=subprocess.PIPE, text=True)
    try:
        port = int(re.search(r"127\.0\.0\.1:(\d+)", proc.stdout.readline()).group(1))
        records = session_records(args.records)
        beacons = ["&" + "&".join(records[i:i + args.per_beacon])
                   for i in range(0, len(records), args.per_beacon)]
        print("%d sessions of %d records (%.1f MB of text each), %d per beacon, %d clients"
              % (args.sessions, args.records, sum(map(len, beacons)) / 1e6, args.per_beacon,
                 args.clients))
        idle = resident(proc.pid)
        peak = [idle]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], resident(proc.pid))
                time.sleep(0.05)

        sessions = iter(range(args.sessions))
        lock = threading.Lock()

        def client():
            while True:
                with lock:
                    session = next(sessions, None)
                if session is None:
                    return
                prefix = ("vv=3&va=8.217.20300&ap=vantrel&an=Vantrel&vn=1&pt=1&tt=&vi=%d&sn=1"
                          "&ip=10.0.0.1&dl=2&cl=2&vs=1&tx=1797407000000&tv=1797400000000&mp=1"
                          % (1000 + session))
                for beacon in beacons:
                    request = urllib.request.Request(
                        "http://127.0.0.1:%d/mbeacon?type=m&srvid=1&app=measure" % port,
                        data=gzip.compress((prefix + beacon).encode(), 1), method="POST")
                    with urllib.request.urlopen(request, timeout=300) as answer:
                        answer.read()

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        started = time.monotonic()
        clients = [threading.Thread(target=client) for _ in range(args.clients)]
        for c in clients:
            c.start()
        for c in clients:
            c.join()
        done.set()
        sampler.join()
        peak[0] = max(peak[0], resident(proc.pid))
        with urllib.request.urlopen("http://127.0.0.1:%d/api/summary" % port) as answer:
            kept = re.search(r'"kept":(\{[^}]*\})', answer.read().decode()).group(1)
        mib = 1 << 20
        print("posted in %.0f s; kept %s" % (time.monotonic() - started, kept))
        print("resident: %.0f MiB idle, %.0f MiB at the end, %.0f MiB at the peak: %.2f times the "
              "bound of %d MiB" % (idle / mib, resident(proc.pid) / mib, peak[0] / mib,
                                   peak[0] / mib / args.bound_mib, args.bound_mib))
    finally:
        proc.terminate()
        proc.wait()


if __name__ == "__main__":
    main()
