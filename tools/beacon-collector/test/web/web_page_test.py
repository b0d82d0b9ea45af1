#!/usr/bin/env python3
"""The collector's web page in headless Chromium, driven over the DevTools protocol.

  web_page_test.py COLLECTOR SCREENSHOT_DIR [citrix|many]

citrix: a recorded Citrix session (login with its four phases, a client startup with its twelve,
a server startup, ICA and network latency, the end) and a recorded demo session are posted; the
page must list both, newest first; a click on the Citrix session shows its timeline, where the
login bar has four child bars whose drawn widths are in the ratio of their durations, and the
client startup names its twelve phases. Screenshots of both sessions are saved.

many: 1,000 sessions and one of 10,000 records; the page must show its first page of sessions
and the long session's first page of timeline within a bound, each saying how many more there
are.

Exits 77 (skipped) only when there is no Chromium to run."""

import base64
import fcntl
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.path.dirname(HERE), "data")
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")

LOGIN_PHASES = ["Profile Load", "Group Policy", "User Init", "Logon Script"]
CLIENT_PHASES = [
    "IFDCD - ICA File Download (Client)", "LPWD - Launch Page (Web Server)",
    "NRWD - Name Resolution (Web Server)", "TRWD - Ticket Response (Web Server)",
    "SLCD - Session Look-up (Client)", "SCCD - Session Creation (Client)",
    "AECD - Application Enumeration (Client)", "CFDCD - Configuration File Download (Client)",
    "COCD - Credentials Obtention (Client)", "NRCD - Name Resolution (Client)",
    "RECD - Reconnection Enumeration (Client)", "REWD - Reconnection Enumeration (Web Server)",
]

# Bounds of the large case, in real time on a busy build machine: Chromium itself starts in a
# second or two when the machine is quiet, the page should draw in well under one.
PAGE_BOUND_S = 10


def check(condition, message):
    if not condition:
        raise AssertionError(message)


class Collector:
    def __init__(self, binary, workdir):
        self.proc = subprocess.Popen([binary, "--port", "0", "--quiet"], stdout=subprocess.PIPE,
                                     stderr=open(os.path.join(workdir, "collector.err"), "w"),
                                     text=True)
        line = self.proc.stdout.readline()
        m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        check(m, "the collector did not start: %r" % line)
        self.port = int(m.group(1))
        self.url = "http://127.0.0.1:%d/" % self.port

    def post(self, chunk):
        request = urllib.request.Request(self.url + "mbeacon?type=m&srvid=1&app=web-test",
                                         data=gzip.compress(chunk.encode()), method="POST")
        with urllib.request.urlopen(request, timeout=10) as r:
            check(r.status == 200, "beacon answered %d" % r.status)

    def get(self, path):
        with urllib.request.urlopen(self.url + path.lstrip("/"), timeout=10) as r:
            return json.loads(r.read())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Browser:
    """Headless Chromium with one page, over --remote-debugging-pipe: commands go in on its file
    descriptor 3 and answers come out on 4, each a JSON text ended by a NUL byte."""

    def __init__(self, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def child_pipes():
            # Through descriptors above 4, so that neither end overwrites the other.
            r = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
            w = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
            os.dup2(r, 3)
            os.dup2(w, 4)

        self.proc = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--user-data-dir=" + profile, "--remote-debugging-pipe",
             "--hide-scrollbars", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(3, 4),
            preexec_fn=child_pipes)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        target = self.send("Target.createTarget", {"url": "about:blank"}, timeout=60)
        attached = self.send("Target.attachToTarget",
                             {"targetId": target["targetId"], "flatten": True})
        self.session = attached["sessionId"]
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": 1440, "height": 1000, "deviceScaleFactor": 1, "mobile": False},
                  page=True)

    def send(self, method, params=None, page=False, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if page:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                answer = json.loads(raw)
                if answer.get("id") == self.next_id:
                    check("error" not in answer, "%s failed: %s" % (method, answer.get("error")))
                    return answer.get("result", {})
            check(time.monotonic() < deadline, "no answer to %s within %ds" % (method, timeout))
            check(self.proc.poll() is None, "chromium exited with %s" % self.proc.returncode)
            chunk = os.read(self.from_browser, 1 << 16)
            check(chunk, "chromium closed its pipe")
            self.buffer += chunk

    def navigate(self, url):
        self.send("Page.navigate", {"url": url}, page=True)

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate",
                           {"expression": expression, "returnByValue": True, "awaitPromise": True},
                           page=True)
        check("exceptionDetails" not in result,
              "page script failed: %s" % result.get("exceptionDetails"))
        return result["result"].get("value")

    def wait_for(self, expression, timeout, what):
        """Real time: the page works in the browser's own process. Returns the seconds taken."""
        start = time.monotonic()
        while True:
            if self.evaluate(expression):
                return time.monotonic() - start
            check(time.monotonic() - start < timeout, "timed out after %ds waiting for %s"
                  % (timeout, what))
            time.sleep(0.05)

    def click(self, selector):
        """A real click at the middle of the element, as a person's mouse makes it."""
        box = self.evaluate("(() => { const e = document.querySelector(%s);"
                            " if (!e) return null; e.scrollIntoView({block: 'center'});"
                            " const r = e.getBoundingClientRect();"
                            " return [r.left + r.width / 2, r.top + r.height / 2]; })()"
                            % json.dumps(selector))
        check(box, "nothing to click at %s" % selector)
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent", {"type": kind, "x": box[0], "y": box[1],
                                                   "button": "left", "clickCount": 1}, page=True)

    def screenshot(self, path):
        self.evaluate("window.scrollTo(0, 0)")
        metrics = self.send("Page.getLayoutMetrics", page=True)
        size = metrics["cssContentSize"]
        shot = self.send("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": size["width"],
                     "height": min(size["height"], 4000), "scale": 1}}, page=True)
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        print("screenshot:", path)

    def close(self):
        try:
            self.send("Browser.close", timeout=10)
        except AssertionError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)


def recorded(name):
    with open(os.path.join(DATA, name)) as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def bars_of(browser, group):
    """The bars drawn in the timeline card of `group`: name, depth, duration and drawn width."""
    return browser.evaluate("""(() => {
        const card = [...document.querySelectorAll('section.group')]
            .find(c => c.dataset.name === %s);
        if (!card) return null;
        return [...card.querySelectorAll('rect.bar')].map(b => ({
            name: b.dataset.name, depth: Number(b.dataset.depth),
            duration: Number(b.dataset.duration), width: b.getBoundingClientRect().width}));
    })()""" % json.dumps(group))


def citrix_case(collector_bin, shots, work):
    collector = Collector(collector_bin, work)
    browser = None
    try:
        for chunk in recorded("citrix_session.txt") + recorded("demo_session.txt"):
            collector.post(chunk)
        sessions = collector.get("/api/sessions")["sessions"]
        check([s["appId"] for s in sessions] == ["vantrel-demo", "vantrel-e2e"],
              "sessions newest first: %s" % [s["appId"] for s in sessions])
        citrix_id = sessions[1]["id"]

        browser = Browser(os.path.join(work, "profile"))
        browser.navigate(collector.url)
        browser.wait_for("document.querySelectorAll('#sessions button.session').length === 2",
                         30, "the session list")
        listed = browser.evaluate("[...document.querySelectorAll('#sessions button.session')]"
                                  ".map(b => b.innerText)")
        check("client 127.0.0.1" in listed[0] and "client 10.1.2.3" in listed[1],
              "the list, newest first: %s" % listed)
        counts = browser.evaluate("document.getElementById('counts').innerText")
        check(re.search(r"Beacons\s*11\b", counts) and re.search(r"Records\s*204\b", counts),
              "the counts at the top: %r" % counts)

        browser.click("#sessions button.session[data-id='%d']" % citrix_id)
        browser.wait_for("[...document.querySelectorAll('section.group')]"
                         ".some(c => c.dataset.name === 'Citrix login')", 30, "the timeline")
        check(browser.evaluate("location.hash") == "#session=%d" % citrix_id,
              "the selection is in the address")

        login = bars_of(browser, "Citrix login")
        top = [b for b in login if b["depth"] == 0]
        phases = [b for b in login if b["depth"] == 1]
        check(len(top) == 1 and top[0]["duration"] == 7000, "the login bar: %s" % top)
        check([b["name"] for b in phases] == LOGIN_PHASES, "the login phases: %s" % phases)
        pixels_per_ms = top[0]["width"] / top[0]["duration"]
        for bar in phases:
            want = bar["duration"] * pixels_per_ms
            check(abs(bar["width"] - want) <= 1,
                  "%s is %.2f px wide, want %.2f (its %d ms at the login bar's scale)"
                  % (bar["name"], bar["width"], want, bar["duration"]))
        widths = [b["width"] for b in phases]
        check(abs(sum(widths) - top[0]["width"]) <= 1, "the phases fill the login bar: %s of %s"
              % (widths, top[0]["width"]))

        startup = bars_of(browser, "Client Startup - Notepad")
        check([b["name"] for b in startup if b["depth"] == 1] == CLIENT_PHASES,
              "the client startup phases: %s" % [b["name"] for b in startup])
        check(len([b for b in bars_of(browser, "SSSD - Server Startup") if b["depth"] == 1]) == 9,
              "the server startup's nine phases")
        text = browser.evaluate("document.getElementById('detail').innerText")
        for shown in ("http://vm:9001/ica_latency", "45 ms", "http://vm:9001/network_latency",
                      "20 ms", "User identified: alice", "Session end", "ClientMachineName",
                      "LAPTOP-7"):
            check(shown in text, "the timeline shows %r" % shown)
        browser.screenshot(os.path.join(shots, "web-view-citrix.png"))

        browser.click("#sessions button.session[data-id='%d']" % sessions[0]["id"])
        browser.wait_for("[...document.querySelectorAll('section.group')]"
                         ".some(c => c.dataset.name === 'Client Startup - Demo Application')",
                         30, "the demo session's timeline")
        browser.screenshot(os.path.join(shots, "web-view-demo.png"))

        # Live: a beacon that arrives while the page is open shows without a reload.
        collector.post(recorded("demo_session.txt")[0].replace("vi=101&", "vi=202&"))
        browser.wait_for("document.querySelectorAll('#sessions button.session').length === 3",
                         15, "the new session in the open page")
    finally:
        if browser:
            browser.close()
        collector.stop()


def many_case(collector_bin, shots, work):
    collector = Collector(collector_bin, work)
    browser = None
    try:
        prefix = ("vv=3&va=8.217.20300&ap=load&an=Load Test&vn=1&pt=1&tt=&vi={device}&sn=1"
                  "&ip=10.0.{a}.{b}&dl=2&cl=2&vs=1&tx=1797407000000&tv={start}&mp=1")
        for i in range(1000):
            collector.post(prefix.format(device=1000 + i, a=i // 250, b=i % 250,
                                         start=1797400000000 + i * 1000) +
                           "&et=18&it=1&pa=0&s0=1&t0=0"
                           "&et=11&it=1&na=Hostname&pa=1&s0=3&t0=0&vl=vda01"
                           "&et=1&it=1&na=Client Startup - Notepad&ca=1&pa=0&s0=2&t0=900&s1=4"
                           "&t1=900")
        # One long session: 2,500 actions with three phases each, posted as the SDK would, in
        # chunks of a few hundred records.
        records = []
        for n in range(2500):
            action = 1 + n * 4
            for k in range(3):
                records.append("&et=1&it=1&na=Phase %d&ca=%d&pa=%d&s0=%d&t0=%d&s1=%d&t1=100"
                               % (k + 1, action + k + 1, action, action * 10 + k, n * 400,
                                  action * 10 + k))
            records.append("&et=1&it=1&na=Step %d&ca=%d&pa=0&s0=%d&t0=%d&s1=%d&t1=300"
                           % (n + 1, action, action * 10 - 1, n * 400 + 300, action * 10 + 5))
        long_prefix = prefix.format(device=99999, a=9, b=9, start=1797409000000)
        for i in range(0, len(records), 500):
            collector.post(long_prefix + "".join(records[i:i + 500]))
        summary = collector.get("/api/summary")
        check(summary["kept"]["sessions"] == 1001 and summary["kept"]["records"] == 13000,
              "kept: %s" % summary["kept"])
        long_id = collector.get("/api/sessions?limit=1")["sessions"][0]["id"]

        browser = Browser(os.path.join(work, "profile"))
        browser.navigate(collector.url)
        took = browser.wait_for("document.querySelectorAll('#sessions button.session').length"
                                " === 100", 60, "the first page of 1,001 sessions")
        print("1,001 sessions: the list showed in %.2f s" % took)
        check(took < PAGE_BOUND_S, "the list took %.1f s, more than %d s" % (took, PAGE_BOUND_S))
        total = browser.evaluate("document.getElementById('total').innerText")
        more = browser.evaluate("document.getElementById('more-sessions').innerText")
        check("1,001 sessions" in total and "901 more" in more, "%r / %r" % (total, more))

        start = time.monotonic()
        browser.click("#sessions button.session[data-id='%d']" % long_id)
        browser.wait_for("document.querySelectorAll('section.group').length > 0", 60,
                         "the long session's timeline")
        took = time.monotonic() - start
        print("10,000 records: the timeline showed in %.2f s" % took)
        check(took < PAGE_BOUND_S, "the timeline took %.1f s, more than %d s"
              % (took, PAGE_BOUND_S))
        shown = browser.evaluate("document.querySelectorAll('section.group').length")
        button = browser.evaluate("document.querySelector('#groups-more button').innerText")
        check(0 < shown < 2500 and "%s more" % format(2500 - shown, ",") in button,
              "%d groups shown, then %r" % (shown, button))
        browser.click("#groups-more button")
        browser.wait_for("document.querySelectorAll('section.group').length > %d" % shown, 30,
                         "the next page of the timeline")
        browser.screenshot(os.path.join(shots, "web-view-many.png"))
    finally:
        if browser:
            browser.close()
        collector.stop()


def main(collector_bin, shots, cases):
    if CHROMIUM is None:
        print("skipped: no chromium (scripts/install-deps installs it)")
        return 77
    os.makedirs(shots, exist_ok=True)
    for case in cases:
        work = tempfile.mkdtemp(prefix="vantrel-web.")
        try:
            {"citrix": citrix_case, "many": many_case}[case](collector_bin, shots, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        print("%s: ok" % case)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:] or ["citrix", "many"]))
