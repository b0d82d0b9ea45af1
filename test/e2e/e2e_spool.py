#!/usr/bin/env python3
"""Restarts while the backend does not take data: what waits goes to spool/ beside the agent,
the next run sends it, and the watchers' memory keeps the new run from reporting anything again.

--stop 503|refused: a Citrix session over the fixture tree; its login reaches the collector, then
the collector answers 503 (or refuses connections) while the launch, the server startup and a
round trip come in one poll, and the agent is stopped (SIGTERM) right after that poll, before the
spool's own write: the stop's flush spools them, and the watchers' memory written at the stop
must cover that poll. Its final sending summary shows them spooled. The round trip's instance
vanishes while no agent runs. Started again over the same folder once the collector answers, the
agent sends what the spool holds: every record of the session arrives exactly once, in the
session the first run opened, and the new run handles only the round trip's deletion; its
recoveredFromSpool is what the first run spooled.

--kill: as --stop 503, but the agent is killed (SIGKILL) more than one poll round (10 s) after the
launch, server startup and round trip were handled. The spool writes what waits within a round,
so all of it arrives in the first run's session once the agent runs again and the collector
answers. The new run may report again what the killed one had not yet marked as processed in its
memory; that is printed, in a session of its own.

--files: demo mode. A first run stopped while nothing listens leaves its records in the spool.
Before the second run, bad copies of its oldest file are put in front of it (a byte changed in
the head, a byte changed in the records' check, the file cut short), together with a chunk file
of a foreign name and a file that is no chunk. The bad files and the foreign chunk go to
spool/corrupt/, the bad files' records counted as droppedSpoolCorrupt; the file that is no chunk
stays where it is; the good file's records arrive once, and new launches too."""

import os
import signal
import sys
import time

from e2e_citrix import TOP, log_lines, prepare, script, verify, wait_for_event
from e2e_faults import launches_made
from e2e_stop import closed_port, final_summary
from harness import Run, actions_named, check, sessions

ROUND = 10           # seconds between two polls of the watchers
KILL_SLACK = 2       # seconds past a round before the kill: the round's own work
REFUSE_SECONDS = 30  # the refused window of --stop refused; the stop comes well within it
DEMO_ACTION = "Client Startup - Demo Application"


def spool_dir(run):
    return os.path.join(run.dir, "agent", "spool")


def chunk_files(run):
    folder = spool_dir(run)
    if not os.path.isdir(folder):
        return []
    return sorted(n for n in os.listdir(folder) if n.endswith(".chunk"))


def check_identity(summary, which):
    """What a run recorded and found in the spool is delivered, dropped or spooled: nothing waits
    after its stop."""
    check(summary["waiting"] == 0 and summary["cacheBytes"] == 0,
          "%s: still waiting after the stop: %s" % (which, summary))
    check(summary["recorded"] + summary["recoveredFromSpool"]
          == summary["delivered"] + summary["dropped"] + summary["spooled"],
          "%s: recorded + recoveredFromSpool != delivered + dropped + spooled: %s"
          % (which, summary))


def stop(run):
    run.agent.send_signal(signal.SIGTERM)
    status = run.agent.wait(timeout=20)
    check(status == 0, "the agent's stop ended with %s" % status)


def arrived(found, name):
    return sum(len(actions_named(s["records"], name)) for s in found.values())


def everything_arrived(found):
    return all(arrived(found, name) for name in TOP)


def citrix_outage(run, kind):
    """The first run of --stop and --kill: the session's login arrives, then the backend stops
    taking data and the rest of the session is handled. Returns when the outage ends (refused)
    or None (503, until reset)."""
    run.start_collector()
    root, fixture = prepare(run)
    run.start_agent(env_extra={"VANTREL_PLATFORM_ROOT": root})
    window = {}

    def outage():
        run.wait_for(lambda found: arrived(found, "Citrix login"), 30, "the login")
        if kind == "refused":
            window["until"] = time.monotonic() + REFUSE_SECONDS
            run.control("refuse-ms=%d" % (REFUSE_SECONDS * 1000))
        else:
            run.control("fail-ms=600000&code=503")

    script(run, fixture, outage, end=False, together=True)
    found = run.sessions_now()
    check(not arrived(found, "Client Startup - Notepad"), "the launch arrived during the outage")
    return root, fixture, window.get("until")


def restart_after_stop(agent, collector, kind):
    with Run(agent, collector) as run:
        root, fixture, until = citrix_outage(run, kind)
        stop(run)
        check(until is None or time.monotonic() < until, "the outage ended before the stop")
        first = final_summary("".join(log_lines(run)))
        print("first run: %s" % first)
        check_identity(first, "the first run")
        check(first["spooled"] > 0, "the first run spooled nothing at its stop")
        check(first["dropped"] == 0, "the first run dropped records at its stop: %s" % first)
        print("spool after the stop: %s" % chunk_files(run))
        check(chunk_files(run), "no chunk file in spool/ after the stop")

        # The round trip's instance vanishes while no agent runs.
        fixture.write(os.path.join(fixture.euem, "Citrix_Euem_RoundTrip.json"), [])
        if until is not None:
            time.sleep(max(0.0, until - time.monotonic()) + 0.5)
        else:
            run.control("reset=1")
        before = len(log_lines(run))
        run.start_agent(env_extra={"VANTREL_PLATFORM_ROOT": root})
        wait_for_event(run, "Citrix_Euem_RoundTrip", "__InstanceDeletionEvent", after=before)
        run.wait_for(everything_arrived, 30, "every action of the session")
        time.sleep(4)  # anything sent twice would arrive within a send interval
        verify(sessions(run.lines()))
        new = log_lines(run)[before:]
        handled = [line for line in new if "Handling generic event" in line]
        check(len(handled) == 1, "the new run handled %d events, want only the round trip's "
              "deletion:\n%s" % (len(handled), "".join(handled)))
        stop(run)
        second = final_summary("".join(log_lines(run)[before:]))
        print("second run: %s" % second)
        check_identity(second, "the second run")
        check(second["recoveredFromSpool"] == first["spooled"],
              "the second run recovered %d records, the first spooled %d"
              % (second["recoveredFromSpool"], first["spooled"]))
        check(second["dropped"] == 0 and second["spooled"] == 0,
              "the second run did not deliver everything: %s" % second)
        check(not chunk_files(run), "chunk files left in spool/: %s" % chunk_files(run))


def restart_after_kill(agent, collector):
    with Run(agent, collector) as run:
        root, fixture, _ = citrix_outage(run, "503")
        # The spool writes what waits within a round of its being recorded.
        time.sleep(ROUND + KILL_SLACK)
        spooled = chunk_files(run)
        check(spooled, "nothing in spool/ a round after the records were made")
        run.agent.kill()
        run.agent.wait()
        print("killed with %d chunk files in spool/" % len(spooled))

        run.control("reset=1")
        before = len(log_lines(run))
        run.start_agent(env_extra={"VANTREL_PLATFORM_ROOT": root})
        first_key = next(iter(run.sessions_now()))
        run.wait_for(lambda found: everything_arrived({first_key: found[first_key]}), 30,
                     "every action of the killed run's session")
        time.sleep(4)  # anything sent twice would arrive within a send interval
        found = sessions(run.lines())
        verify({first_key: found[first_key]}, ended=False)
        again = {k: s for k, s in found.items() if k != first_key}
        if again:
            # The memory of the killed run did not yet hold what it had spooled: allowed after a
            # kill, as a repeat in a session of the new run, never as a loss.
            print("reported again by the new run (allowed after a kill): %s" % {
                k: sorted({r.get("na") for r in s["records"] if r.get("pa") == "0"})
                for k, s in again.items()})
        else:
            print("nothing reported again by the new run")
        stop(run)
        second = final_summary("".join(log_lines(run)[before:]))
        print("second run: %s" % second)
        check_identity(second, "the second run")
        check(second["recoveredFromSpool"] > 0, "the second run found nothing in the spool")


def flip(data, at):
    return data[:at] + bytes([data[at] ^ 0xFF]) + data[at + 1:]


# The bad copies put in front of the spool's oldest file: (what, how its bytes are made).
BAD_FILES = [
    ("a byte changed in the head", lambda data: flip(data, 6)),
    ("a byte changed in the records' check", lambda data: flip(data, len(data) - 6)),
    ("cut short", lambda data: data[:len(data) // 2]),
]
FOREIGN_CHUNK = "copy of a chunk.chunk"  # a chunk file's suffix, not its name: set aside
NOT_A_CHUNK = "notes.txt"                # not the spool's: left alone


def spool_files(agent, collector):
    with Run(agent, collector) as run:
        run.port = closed_port()
        run.start_agent("--demo")
        deadline = time.monotonic() + 30
        while len(launches_made(run)) < 2:
            check(time.monotonic() < deadline, "the demo made no two launches within 30 s")
            time.sleep(0.3)
        stop(run)
        launches = len(launches_made(run))
        first = final_summary(open(run.agent_log, errors="replace").read())
        print("first run: %s" % first)
        check(first["spooled"] > 0, "the first run spooled nothing")
        good = chunk_files(run)
        check(good, "no chunk file in spool/ after the stop")
        print("spool after the stop: %s" % good)

        folder = spool_dir(run)
        oldest = good[0]
        with open(os.path.join(folder, oldest), "rb") as f:
            data = f.read()
        written, serial, session, records, mark = oldest[:-len(".chunk")].split("-")
        bad = []
        for i, (what, make) in enumerate(BAD_FILES):
            name = "%013d-%d-%s-%s-%s.chunk" % (int(written) - len(BAD_FILES) + i,
                                                  900000 + i, session, records, mark)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(make(data))
            bad.append((name, what))
        for name in (FOREIGN_CHUNK, NOT_A_CHUNK):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data[:40])

        run.start_collector()
        run.start_agent("--demo")
        run.wait_for(lambda found: arrived(found, DEMO_ACTION) > launches, 40,
                     "the first run's %d launches and a new one" % launches)
        time.sleep(4)
        stop(run)
        output = open(run.agent_log, errors="replace").read()
        second = final_summary(output)
        print("second run: %s" % second)
        check_identity(second, "the second run")
        bad_records = int(records) * len(BAD_FILES)
        check(second["recoveredFromSpool"] == first["spooled"] + bad_records,
              "recovered %d, want the %d spooled and the %d of the bad files"
              % (second["recoveredFromSpool"], first["spooled"], bad_records))
        check(second["droppedSpoolCorrupt"] == bad_records == second["dropped"],
              "droppedSpoolCorrupt=%d dropped=%d, want %d"
              % (second["droppedSpoolCorrupt"], second["dropped"], bad_records))
        check(second["spooled"] == 0, "the second run left records in the spool: %s" % second)
        corrupt = sorted(os.listdir(os.path.join(folder, "corrupt")))
        for name, what in bad:
            check(name in corrupt, "the file with %s is not in spool/corrupt/: %s"
                  % (what, corrupt))
        check(FOREIGN_CHUNK in corrupt, "the chunk file of a foreign name is not set aside")
        check(os.path.isfile(os.path.join(folder, NOT_A_CHUNK)) and NOT_A_CHUNK not in corrupt,
              "the file that is no chunk was not left alone")
        set_aside = [line for line in output.splitlines() if "Set aside a spool file" in line]
        check(len(set_aside) == len(bad) + 1, "%d entries for set-aside files, want %d:\n%s"
              % (len(set_aside), len(bad) + 1, "\n".join(set_aside)))
        check(not chunk_files(run), "chunk files left in spool/: %s" % chunk_files(run))

        found = sessions(run.lines())
        seen = {}
        for key, s in found.items():
            for r in s["records"]:
                seen.setdefault((key, r.get("s0")), []).append(r)
        dups = [k for k, v in seen.items() if len(v) > 1]
        check(not dups, "records that arrived twice: %s" % dups)


def main(agent, collector, args):
    if args[:1] == ["--stop"] and args[1:2] in (["503"], ["refused"]):
        restart_after_stop(agent, collector, args[1])
    elif args == ["--kill"]:
        restart_after_kill(agent, collector)
    elif args == ["--files"]:
        spool_files(agent, collector)
    else:
        raise SystemExit("usage: e2e_spool.py AGENT COLLECTOR --stop 503|refused | --kill | "
                         "--files")
    print("spool %s: ok" % " ".join(args))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
