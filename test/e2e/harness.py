"""Runs the beacon collector and a copy of the agent as separate processes on loopback, and reads
back the beacons the collector recorded (one JSON line per beacon)."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time


class Run:
    """A temporary folder with a collector and an agent copy; cleaned up on exit."""

    def __init__(self, agent, collector, capture_user_data=True):
        self.agent_src = agent
        self.collector_bin = collector
        self.capture_user_data = capture_user_data
        self.dir = tempfile.mkdtemp(prefix="vantrel-e2e.")
        self.beacons = os.path.join(self.dir, "beacons.jsonl")
        self.procs = []
        self.port = None
        self.agent = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        if exc[0] is not None:
            self.dump_logs()
        shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def start_collector(self, *args):
        proc = subprocess.Popen(
            [self.collector_bin, "--port", "0", "--out", self.beacons, "--quiet", *args],
            stdout=subprocess.PIPE, stderr=open(os.path.join(self.dir, "collector.err"), "w"),
            text=True)
        self.procs.append(proc)
        line = proc.stdout.readline()
        m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not m:
            raise RuntimeError("collector did not start: %r" % line)
        self.port = int(m.group(1))
        return self.port

    def start_agent(self, *args, env_extra=None, config_extra=None, before_start=None,
                    stdout=None, ignore_sighup=False):
        """Copies the agent into the run's folder with a config.json (plus `config_extra`), calls
        `before_start(agent_dir)` if given, and starts it. Its output goes to agent.log, or
        only its standard error when `stdout` is given (a subprocess stdout argument). SIGHUP
        reaches it as it would from a terminal, or is ignored from its start, as under nohup,
        with `ignore_sighup`, whatever the tests' runner does with it."""
        agent_dir = os.path.join(self.dir, "agent")
        os.makedirs(os.path.join(agent_dir, "config"), exist_ok=True)
        binary = os.path.join(agent_dir, os.path.basename(self.agent_src))
        shutil.copy2(self.agent_src, binary)
        config = {
            "orvane_beacon_url": "http://127.0.0.1:%d/mbeacon" % self.port,
            "orvane_application_id": "vantrel-e2e",
            "orvane_verify_certificates": False,
            "orvane_capture_user_data": self.capture_user_data,
            "log_level": "debug",
        }
        config.update(config_extra or {})
        with open(os.path.join(agent_dir, "config", "config.json"), "w") as f:
            json.dump(config, f)
        if before_start is not None:
            before_start(agent_dir)
        env = dict(os.environ)
        # The agent's temporary files stay in the run's folder (its single-instance lock lies in
        # its own folder).
        env["TMPDIR"] = self.dir
        env.update(env_extra or {})
        self.agent_log = os.path.join(self.dir, "agent.log")
        # The Windows build runs under Wine, in whatever WINEPREFIX the caller set up.
        if binary.endswith(".exe"):
            command = ["wine", binary]
        else:
            hangup = "--ignore-signal=HUP" if ignore_sighup else "--default-signal=HUP"
            command = ["env", hangup, binary]
        log = open(self.agent_log, "w")
        proc = subprocess.Popen([*command, *args], cwd=agent_dir, env=env,
                                stdout=log if stdout is None else stdout,
                                stderr=subprocess.STDOUT if stdout is None else log)
        self.procs.append(proc)
        self.agent = proc
        return proc

    def control(self, query):
        import urllib.request
        request = urllib.request.Request("http://127.0.0.1:%d/control?%s" % (self.port, query),
                                         data=b"", method="POST")
        with urllib.request.urlopen(request, timeout=5) as r:
            return json.loads(r.read())

    def stop(self):
        # The agent first, while the collector still answers.
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.procs = []
        if self.agent_src.endswith(".exe"):
            # Ending the Wine loader does not always end the Windows process behind it.
            subprocess.run(["wineserver", "-k"], check=False)

    def dump_logs(self):
        for name in ("agent.log", "collector.err"):
            path = os.path.join(self.dir, name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    print("---- %s (last 60 lines)" % name)
                    print("".join(f.readlines()[-60:]))

    def lines(self):
        if not os.path.exists(self.beacons):
            return []
        out = []
        with open(self.beacons) as f:
            for raw in f:
                raw = raw.strip()
                if raw:
                    try:
                        out.append(json.loads(raw))
                    except ValueError:
                        pass  # a line still being written
        return out

    def sessions_now(self):
        return sessions(self.lines())

    def wait_for(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.agent is not None and self.agent.poll() is not None:
                raise AssertionError("the agent exited with %s while waiting for %s"
                                     % (self.agent.returncode, what))
            result = predicate(sessions(self.lines()))
            if result:
                return result
            time.sleep(0.5)
        raise AssertionError("timed out after %ds waiting for %s" % (timeout, what))


def sessions(lines):
    """Groups records by session (application, device, session number, start) in beacon order."""
    out = {}
    for line in lines:
        p = line.get("prefix", {})
        key = (p.get("ap"), p.get("vi"), p.get("sn"), p.get("tv"))
        s = out.setdefault(key, {"prefix": p, "records": []})
        s["records"].extend(line.get("records", []))
    return out


def num(record, key, default=None):
    v = record.get(key)
    return default if v is None else int(v)


def actions_named(records, name):
    return [r for r in records if r.get("et") == "1" and r.get("na") == name]


def children(records, action):
    ca = action["ca"]
    return [r for r in records if r.get("pa") == ca and r is not action]


def check(condition, message):
    if not condition:
        raise AssertionError(message)
