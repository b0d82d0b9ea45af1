#!/usr/bin/env python3
"""The orderly stop.

Without an option: SIGTERM to the demo agent a few seconds after it recorded a launch, well before
its send interval ran out. The launch and the end of its session reach the collector, and the
agent exits with status 0 within the stop's bound.

--silent: the collector accepts connections and never answers: the agent still exits within the
bound.
--sighup: as without an option, with SIGHUP: the same orderly stop, nothing lost.
--nohup: the agent started with SIGHUP ignored, as under nohup: a SIGHUP leaves it running, and
SIGTERM then stops it in order.
--unreachable: nothing listens at the beacon endpoint from the start. SIGTERM after a launch: the
final sending summary accounts for every record (nothing left in the cache, recorded = delivered
+ dropped + spooled), within the bound, and what was recorded is kept in the spool, not dropped.
--discovery: normal mode with endpoint discovery over six servers that refuse connections;
SIGTERM 3 s into start-up ends it within the bound with "Vantrel stopped" and no fatal entry.
--fifo: config.json is a FIFO: the fatal "Could not read config.json" comes at once.
--sigpipe: demo mode whose standard output reader went away: the agent lives on and still stops
in order on SIGTERM."""

import os
import re
import signal
import socket
import subprocess
import sys
import time

from harness import Run, actions_named, check

ACTION = "Client Startup - Demo Application"
SESSION_END = "19"
BOUND = 15
# Process start-up and scheduling on a loaded machine, beyond the agent's own bound.
SLACK = 3


def read_output(run):
    with open(run.agent_log, errors="replace") as f:
        return f.read()


def wait_for_output(run, text, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        check(run.agent.poll() is None, "the agent exited with %s" % run.agent.returncode)
        if text in read_output(run):
            return
        time.sleep(0.2)
    raise AssertionError("no %r in the agent's output within %ds" % (text, timeout))


def stop(run, sig=signal.SIGTERM):
    """Sends `sig`; returns the exit status and the seconds the stop took."""
    start = time.monotonic()
    run.agent.send_signal(sig)
    try:
        status = run.agent.wait(timeout=BOUND + SLACK)
    except subprocess.TimeoutExpired:
        raise AssertionError("the agent did not exit within %ds of the signal" % (BOUND + SLACK))
    took = time.monotonic() - start
    print("stop took %.1fs, status %d" % (took, status))
    return status, took


def check_stopped_in_order(output, reason):
    check("Stopping Vantrel reason=%s" % reason in output, "no stop entry in the agent's output")
    last = output.rstrip("\n").rsplit("\n", 1)[-1]
    check("Vantrel stopped reason=%s" % reason in last, "the final entry is %r" % last)
    check(" FATAL " not in output, "a fatal entry in the agent's output")


def final_summary(output):
    """The fields of the last "Orvane sending summary" after the stop began."""
    stopping = output.find("Stopping Vantrel")
    lines = [l for l in output[stopping:].splitlines() if "Orvane sending summary" in l]
    check(lines, "no sending summary after the stop began")
    return {k: int(v) for k, v in re.findall(r" (\w+)=(-?\d+)", lines[-1])}


def closed_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def launch_then_stop(agent, collector, silent=False, sig=signal.SIGTERM):
    reason = signal.Signals(sig).name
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

        status, _ = stop(run, sig)
        check(status == 0, "the agent exited with status %d" % status)
        check_stopped_in_order(read_output(run), reason)
        if not silent:
            found = run.sessions_now()
            launches = [s for s in found.values() if actions_named(s["records"], ACTION)]
            check(len(launches) == 1, "%d sessions carry the launch" % len(launches))
            ends = [r for r in launches[0]["records"] if r.get("et") == SESSION_END]
            check(len(ends) == 1, "%d session end records in the launch's session" % len(ends))


def nohup(agent, collector):
    with Run(agent, collector) as run:
        run.start_collector()
        run.start_agent("--demo", ignore_sighup=True)
        wait_for_output(run, "Starting Demo Threads", 20)
        run.agent.send_signal(signal.SIGHUP)
        time.sleep(2)
        check(run.agent.poll() is None, "SIGHUP ended the agent: %s" % run.agent.returncode)
        check("Stopping Vantrel" not in read_output(run), "SIGHUP began a stop")
        status, _ = stop(run)
        check(status == 0, "the agent exited with status %d" % status)
        check_stopped_in_order(read_output(run), "SIGTERM")


def unreachable(agent, collector):
    with Run(agent, collector) as run:
        run.port = closed_port()
        run.start_agent("--demo")
        wait_for_output(run, "Starting a new action", 20)
        time.sleep(2)
        status, _ = stop(run)
        output = read_output(run)
        check_stopped_in_order(output, "SIGTERM")
        summary = final_summary(output)
        print("final summary: %s" % summary)
        check(summary["recorded"] > 0, "nothing recorded before the stop")
        check(summary["cacheBytes"] == 0, "%d bytes left in the cache" % summary["cacheBytes"])
        check(summary["recorded"] == summary["delivered"] + summary["dropped"] + summary["spooled"],
              "recorded %d != delivered %d + dropped %d + spooled %d"
              % (summary["recorded"], summary["delivered"], summary["dropped"], summary["spooled"]))
        check(summary["spooled"] == summary["recorded"],
              "%d of %d records spooled" % (summary["spooled"], summary["recorded"]))
        check(status == 0, "the agent exited with status %d" % status)


def discovery(agent, collector):
    with Run(agent, collector) as run:
        port = run.port = closed_port()
        program_data = os.path.join(run.dir, "programdata")
        conf = os.path.join(program_data, "quillon", "halyard", "agent", "config")
        os.makedirs(conf)
        servers = ";".join("http://127.0.0.1:%d/communication" % port for _ in range(6))
        with open(os.path.join(conf, "deployment.conf"), "w") as f:
            f.write("Server={%s}\nTenant=e2e\n" % servers)
        run.start_agent(config_extra={"orvane_use_halyard_endpoints": True},
                        env_extra={"PROGRAMDATA": program_data,
                                   "VANTREL_PLATFORM_ROOT": os.path.join(run.dir, "platform")})
        wait_for_output(run, "Attempting to initialize orvane", 10)
        time.sleep(3)
        status, _ = stop(run)
        # In normal mode the log has a file of its own; standard error gets the fatal entries.
        with open(os.path.join(run.dir, "agent", "log", "vantrel.log"), errors="replace") as f:
            check_stopped_in_order(f.read(), "SIGTERM")
        check("Could not connect to orvane" not in read_output(run),
              "discovery ended with its fatal entry")
        check(status == 0, "the agent exited with status %d" % status)


def fifo(agent, collector):
    def config_fifo(agent_dir):
        path = os.path.join(agent_dir, "config", "config.json")
        os.remove(path)
        os.mkfifo(path)

    with Run(agent, collector) as run:
        run.port = closed_port()
        start = time.monotonic()
        run.start_agent(before_start=config_fifo)
        try:
            status = run.agent.wait(timeout=5)
        except subprocess.TimeoutExpired:
            raise AssertionError("the agent waits on a FIFO as config.json")
        print("exited after %.1fs, status %d" % (time.monotonic() - start, status))
        check(status == 1, "the agent exited with status %d" % status)
        output = read_output(run)
        check("Could not read config.json" in output, "no fatal entry: %r" % output[-500:])


def sigpipe(agent, collector):
    with Run(agent, collector) as run:
        run.start_collector("--response", "type=m&cp=1&si=120")
        run.start_agent("--demo", stdout=subprocess.PIPE)
        check(run.agent.stdout.readline().startswith(b"Initializing in demo mode"),
              "no banner on standard output")
        run.agent.stdout.close()
        # Every demo tick writes log lines to the closed pipe.
        time.sleep(12)
        check(run.agent.poll() is None,
              "the agent ended with %s when its output reader went away" % run.agent.returncode)
        status, _ = stop(run)
        check(status == 0, "the agent exited with status %d" % status)


def main(agent, collector, option):
    cases = {
        None: lambda: launch_then_stop(agent, collector),
        "--silent": lambda: launch_then_stop(agent, collector, silent=True),
        "--sighup": lambda: launch_then_stop(agent, collector, sig=signal.SIGHUP),
        "--nohup": lambda: nohup(agent, collector),
        "--unreachable": lambda: unreachable(agent, collector),
        "--discovery": lambda: discovery(agent, collector),
        "--fifo": lambda: fifo(agent, collector),
        "--sigpipe": lambda: sigpipe(agent, collector),
    }
    cases[option]()
    print("stop%s: ok" % ("" if option is None else " " + option))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None))
