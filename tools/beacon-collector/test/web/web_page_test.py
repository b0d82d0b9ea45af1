#!/usr/bin/env python3
"""The collector's web page in headless Chromium, driven over the DevTools protocol.

  web_page_test.py COLLECTOR SCREENSHOT_DIR [citrix|live|many|hostile ...]

citrix: a recorded Citrix session (login with its four phases, a client startup with its twelve,
a server startup, ICA and network latency, the end) and a recorded demo session are posted; the
page lists both, newest first, each named by its user and published application; a click on the
Citrix session shows its timeline, where the login bar has four child bars whose drawn widths are
in the ratio of their durations, the launch phases say that only their durations are known, and
the demo's TRWD phase, longer than its launch, is flagged. The filter finds a session by user and
by published application. At 800 px nothing of the session view lies beyond the window's width.
axe-core finds no serious or critical violation in the session view or the summary. Screenshots
of both sessions and the summary at 1440 and 800 px.

live: a session of 250 launches, read to its third page; a beacon that arrives while the reader
is scrolled far down changes neither what is at the top of the window nor the pages loaded.

many: 1,000 sessions and one of 10,000 records (2,500 actions); the list shows its first page
and the summary its figures within bounds; the overview of the long session spans all of it.

hostile: an action 9e18 ms into its session and names with bidirectional overrides and 5,000
characters; the page draws within 2 s, shows the overrides escaped and cuts the long name.

Exits 77 (skipped) only when there is no Chromium to run. axe-core comes from AXE_CORE (the file
axe.min.js), which scripts/install-deps installs."""

import base64
import fcntl
import gzip
import json
import os
import re
import select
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
PREFIX = ("vv=3&va=8.217.20300&ap={app}&an=Load Test&vn=1&pt=1&tt=&vi={device}&sn=1"
          "&ip=10.0.{a}.{b}&dl=2&cl=2&vs=1&tx=1797407000000&tv={start}&mp=1")

# Bounds in real time on a busy build machine: Chromium itself starts in a second or two when the
# machine is quiet, the page should draw in well under one.
PAGE_BOUND_S = 10
# What a person waits for at most: the summary of 1,000 sessions, a hostile session.
QUICK_S = 2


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
            left = deadline - time.monotonic()
            check(left > 0, "no answer to %s within %ds" % (method, timeout))
            check(self.proc.poll() is None, "chromium exited with %s" % self.proc.returncode)
            # A page that spins answers nothing: wait no longer than the deadline.
            if not select.select([self.from_browser], [], [], left)[0]:
                continue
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
            if time.monotonic() - start >= timeout:
                seen = self.evaluate("[location.hash, document.body.dataset.updated,"
                                     " document.getElementById('live').innerText]")
                raise AssertionError("timed out after %ds waiting for %s (address, updates and"
                                     " state of the page: %s)" % (timeout, what, seen))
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

    def set_width(self, width):
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": 1000, "deviceScaleFactor": 1, "mobile": False},
                  page=True)

    def fill(self, selector, value):
        """Sets a field as typing would, with the input event the page listens to."""
        self.evaluate("(() => { const e = document.querySelector(%s); e.value = %s;"
                      " e.dispatchEvent(new Event('input', {bubbles: true})); })()"
                      % (json.dumps(selector), json.dumps(value)))

    def updated(self):
        """The count of the page's updates, to wait for the next one."""
        return int(self.evaluate("document.body.dataset.updated || '0'"))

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
    """The bars drawn in the timeline card of `group`: name, depth, duration, drawn width, and
    whether it is flagged as longer than its parent."""
    return browser.evaluate("""(() => {
        const card = [...document.querySelectorAll('section.group')]
            .find(c => c.dataset.name === %s);
        if (!card) return null;
        return [...card.querySelectorAll('rect.bar')].map(b => ({
            name: b.dataset.name, depth: Number(b.dataset.depth),
            duration: Number(b.dataset.duration), width: b.getBoundingClientRect().width,
            longer: b.dataset.longer === '1'}));
    })()""" % json.dumps(group))


def listed(browser):
    return browser.evaluate("[...document.querySelectorAll('#sessions button.session')]"
                            ".map(b => b.innerText)")


def check_no_overflow(browser, width, what):
    """Nothing of the page, and no element of the view shown, reaches past the window's width."""
    wide = browser.evaluate("""(() => {
        const width = %d;
        const out = [];
        if (document.documentElement.scrollWidth > width) {
            out.push('the page is ' + document.documentElement.scrollWidth + ' px wide');
        }
        for (const e of document.querySelectorAll('main *')) {
            const box = e.getBoundingClientRect();
            if (box.width > 0 && box.right > width + 1) {
                out.push(e.tagName + '.' + e.getAttribute('class') + ' ends at ' + box.right);
            }
        }
        return out.slice(0, 10);
    })()""" % width)
    check(not wide, "%s at %d px: %s" % (what, width, wide))


def check_accessible(browser, what):
    """axe-core over the page as it stands: no serious or critical violation."""
    axe = os.environ.get("AXE_CORE", "")
    check(os.path.isfile(axe), "no axe-core at %r (AXE_CORE): run scripts/install-deps" % axe)
    if not browser.evaluate("typeof axe !== 'undefined'"):
        with open(axe) as f:
            browser.evaluate(f.read() + ";0")
    found = browser.evaluate("""axe.run(document).then(r => r.violations
        .filter(v => v.impact === 'serious' || v.impact === 'critical')
        .map(v => v.id + ' (' + v.impact + '): ' + v.nodes.slice(0, 3)
            .map(n => n.target.join(' ')).join(', ')))""")
    check(found == [], "accessibility of %s: %s" % (what, found))
    print("axe-core: no serious or critical violation in %s" % what)


def citrix_case(collector_bin, shots, work):
    collector = Collector(collector_bin, work)
    browser = None
    try:
        for chunk in recorded("citrix_session.txt") + recorded("demo_session.txt"):
            collector.post(chunk)
        sessions = collector.get("/api/sessions")["sessions"]
        check([s["appId"] for s in sessions] == ["vantrel-demo", "vantrel-e2e"],
              "sessions newest first: %s" % [s["appId"] for s in sessions])
        citrix_id, demo_id = sessions[1]["id"], sessions[0]["id"]

        browser = Browser(os.path.join(work, "profile"))
        browser.navigate(collector.url)
        browser.wait_for("document.querySelectorAll('#sessions button.session').length === 2",
                         30, "the session list")
        rows = listed(browser)
        check("Demo Application" in rows[0] and "client 127.0.0.1" in rows[0] and
              "alice · Notepad" in rows[1] and "client LAPTOP-7" in rows[1] and
              "host vm" in rows[1] and "Citrix session 5" in rows[1] and
              "logon 7.00 s" in rows[1] and "1 launch" in rows[1],
              "the list, newest first, each by user and application: %s" % rows)
        browser.wait_for("document.getElementById('counts').innerText.includes('Beacons')", 10,
                         "the counts at the top")
        counts = browser.evaluate("document.getElementById('counts').innerText")
        check(re.search(r"Beacons\s*11\b", counts) and re.search(r"Records\s*204\b", counts),
              "the counts at the top: %r" % counts)

        # Found by user and by published application, and by neither when it matches neither.
        for text, want in (("alice", ["alice · Notepad"]), ("notepad", ["alice · Notepad"]),
                           ("Demo Application", ["Demo Application"]), ("nobody", [])):
            browser.fill("#filter", text)
            try:
                browser.wait_for("""(() => {
                    const rows = [...document.querySelectorAll('#sessions button.session')];
                    const want = %s;
                    return document.getElementById('total').innerText === want.length +
                        ' of 2 sessions match' && rows.length === want.length &&
                        want.every((w, i) => rows[i].innerText.includes(w));
                })()""" % json.dumps(want), 10, "the list filtered by %r" % text)
            except AssertionError:
                raise AssertionError("%r finds %s" % (text, listed(browser)))
        browser.fill("#filter", "")
        browser.wait_for("document.querySelectorAll('#sessions button.session').length === 2",
                         10, "the whole list again")

        browser.click("#sessions button.session[data-id='%d']" % citrix_id)
        browser.wait_for("[...document.querySelectorAll('section.group')]"
                         ".some(c => c.dataset.name === 'Citrix login')", 30, "the timeline")
        check(browser.evaluate("location.hash") == "#session=%d" % citrix_id,
              "the selection is in the address")
        head = browser.evaluate("document.getElementById('head').innerText")
        for fact in ("alice · Notepad", "LAPTOP-7", "10.1.2.3", "Citrix session\n5", "7.00 s",
                     "Device id -6162839472417393372 · SDK session 1239351378"):
            check(fact in head, "the session's header shows %r: %r" % (fact, head))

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
        # One scale for every card: the 3 s launch is drawn 3/7 as wide as the 7 s login.
        launch = [b for b in startup if b["depth"] == 0][0]
        check(abs(launch["width"] - 3000 * pixels_per_ms) <= 1,
              "the launch and the login share a scale: %s" % launch)
        check(not any(b["longer"] for b in startup), "no Notepad phase outlasts its launch")
        check(len([b for b in bars_of(browser, "SSSD - Server Startup") if b["depth"] == 1]) == 9,
              "the server startup's nine phases")
        text = browser.evaluate("document.getElementById('detail').innerText")
        for shown in ("http://vm:9001/ica_latency", "45 ms", "http://vm:9001/network_latency",
                      "20 ms", "User identified: alice", "Session end", "ClientMachineName",
                      "LAPTOP-7", "Only durations are reported for these phases"):
            check(shown in text, "the timeline shows %r" % shown)
        check(text.count("ClientMachineIP") == 1, "the client's address once under the login")
        check(browser.evaluate("document.querySelectorAll('svg.trips polyline').length") == 2,
              "ICA and network round trips as lines")
        check_accessible(browser, "the Citrix session")
        browser.screenshot(os.path.join(shots, "web-view-citrix-1440.png"))

        browser.click("#sessions button.session[data-id='%d']" % demo_id)
        browser.wait_for("[...document.querySelectorAll('section.group')]"
                         ".some(c => c.dataset.name === 'Client Startup - Demo Application')",
                         30, "the demo session's timeline")
        # TRWD 1.40 s and SLCD 1.30 s under a launch of 1.20 s.
        demo = bars_of(browser, "Client Startup - Demo Application")
        longer = sorted({b["name"] for b in demo if b["longer"]})
        check(longer == ["SLCD - Session Look-up (Client)", "TRWD - Ticket Response (Web Server)"],
              "the phases longer than their launch are flagged: %s" % longer)
        notes = browser.evaluate("[...document.querySelectorAll('section.group .note.over')]"
                                 ".map(n => n.innerText)")
        check(any("TRWD - Ticket Response (Web Server) (1.40 s) is longer than Client Startup - "
                  "Demo Application (1.20 s)" in n for n in notes), "the flag says so: %s" % notes)
        browser.screenshot(os.path.join(shots, "web-view-demo-1440.png"))

        browser.set_width(800)
        for session, name in ((demo_id, "demo"), (citrix_id, "citrix")):
            browser.navigate(collector.url + "#session=%d" % session)
            browser.wait_for("document.querySelectorAll('section.group').length > 1"
                             " && document.getElementById('head').innerText.length > 0"
                             " && document.querySelector('svg.overview').getAttribute('width')"
                             " < 800", 30, "the %s session at 800 px" % name)
            check_no_overflow(browser, 800, "the %s session" % name)
            browser.screenshot(os.path.join(shots, "web-view-%s-800.png" % name))
        browser.click("#to-summary")
        browser.wait_for("document.getElementById('summary').dataset.sessions === '2'", 30,
                         "the summary")
        check_no_overflow(browser, 800, "the summary")
        browser.screenshot(os.path.join(shots, "web-view-summary-800.png"))
        browser.set_width(1440)
        browser.wait_for("document.querySelector('#summary svg.ica').getAttribute('width') > 800",
                         30, "the summary redrawn at 1440 px")
        summary = browser.evaluate("document.getElementById('summary').textContent")
        for shown in ("Whole logon", "Profile Load", "Notepad", "Demo Application", "vm",
                      "Export these sessions"):
            check(shown in summary, "the summary shows %r" % shown)
        check_accessible(browser, "the summary")
        browser.screenshot(os.path.join(shots, "web-view-summary-1440.png"))

        # Live: a beacon that arrives while the page is open shows without a reload.
        collector.post(recorded("demo_session.txt")[0].replace("vi=101&", "vi=202&"))
        browser.wait_for("document.querySelectorAll('#sessions button.session').length === 3",
                         15, "the new session in the open page")
    finally:
        if browser:
            browser.close()
        collector.stop()


def launches(first, count, action_base=1):
    """`count` top-level launches with three phases each, from launch `first` on, as records."""
    records = []
    for n in range(first, first + count):
        action = action_base + n * 4
        for k in range(3):
            records.append("&et=1&it=1&na=Phase %d&ca=%d&pa=%d&s0=%d&t0=%d&s1=%d&t1=100"
                           % (k + 1, action + k + 1, action, action * 10 + k, n * 400,
                              action * 10 + k))
        records.append("&et=1&it=1&na=Step %d&ca=%d&pa=0&s0=%d&t0=%d&s1=%d&t1=300"
                       % (n + 1, action, action * 10 - 1, n * 400 + 300, action * 10 + 5))
    return records


def live_case(collector_bin, shots, work):
    collector = Collector(collector_bin, work)
    browser = None
    try:
        prefix = PREFIX.format(app="live", device=7, a=0, b=7, start=1797409000000)
        collector.post(prefix + "".join(launches(0, 250)))
        browser = Browser(os.path.join(work, "profile"))
        browser.navigate(collector.url + "#session=1")
        groups = "document.querySelectorAll('section.group').length"
        browser.wait_for("%s === 100" % groups, 30, "the first page of the timeline")
        check(browser.evaluate("document.getElementById('order').getAttribute('aria-pressed')")
              == "true", "a long session shows the newest first")
        for pages in (200, 250):
            browser.click("#groups-more button")
            browser.wait_for("%s === %d" % (groups, pages), 30, "%d groups loaded" % pages)

        browser.evaluate("window.scrollTo(0, 1800)")
        place = """(() => {
            const g = [...document.querySelectorAll('#groups > *')]
                .find(n => n.getBoundingClientRect().bottom > 0);
            return [g.dataset.key, g.getBoundingClientRect().top, window.scrollY];
        })()"""
        key, top, scrolled = browser.evaluate(place)
        check(scrolled == 1800, "scrolled to 1800: %s" % scrolled)
        before = browser.updated()
        collector.post(prefix + "".join(launches(250, 5)))
        browser.wait_for("%s === 255" % groups, 15, "the new launches in the open timeline")
        check(browser.updated() > before, "the page updated")
        key_after, top_after, scrolled_after = browser.evaluate(place)
        check(key_after == key and abs(top_after - top) <= 2,
              "the reader's place: group %s at %.0f px, then group %s at %.0f px (scrolled %s)"
              % (key, top, key_after, top_after, scrolled_after))
        first_groups = browser.evaluate("[...document.querySelectorAll('#groups > *')]"
                                        ".slice(0, 6).map(n => n.dataset.name)")
        check(scrolled_after > scrolled, "the new launches came above: %s, the first groups %s"
              % (scrolled_after, first_groups))
        more = browser.evaluate("document.getElementById('groups-more').innerText")
        check(more == "", "all 255 still loaded: %r" % more)
    finally:
        if browser:
            browser.close()
        collector.stop()


def many_case(collector_bin, shots, work):
    collector = Collector(collector_bin, work)
    browser = None
    try:
        for i in range(1000):
            login = 4000 + i * 7 % 3000
            collector.post(
                PREFIX.format(app="load", device=1000 + i, a=i // 250, b=i % 250,
                              start=1797400000000 + i * 1000) +
                "&et=18&it=1&pa=0&s0=1&t0=0"
                "&et=60&it=1&na=user%d&pa=0&s0=20&t0=0" % i +
                "&et=11&it=1&na=Hostname&pa=3&s0=3&t0=0&vl=vda%02d" % (i % 7) +
                "&et=11&it=1&na=ApplicationName&pa=3&s0=4&t0=0&vl=App %d" % (i % 5) +
                "&et=1&it=1&na=Profile Load&ca=2&pa=1&s0=5&t0=900&s1=6&t1=%d" % (login - 1000) +
                "&et=1&it=1&na=Group Policy&ca=4&pa=1&s0=7&t0=900&s1=8&t1=1000"
                "&et=1&it=1&na=Citrix login&ca=1&pa=0&s0=2&t0=900&s1=9&t1=%d" % login +
                "&et=1&it=1&na=Client Startup - App %d&ca=3&pa=0&s0=10&t0=900&s1=11&t1=%d"
                % (i % 5, 900 + i % 11 * 100) +
                "&et=30&it=1&na=http://vda:9001/ica_latency&pa=5&s0=12&t0=%d&s1=13&t1=%d"
                % (i * 60000, 20 + i % 50) +
                "&et=1&it=1&na=ICA Latency Measurement&ca=5&pa=0&s0=14&t0=1000&s1=15&t1=45")
        # One long session: 2,500 actions with three phases each, posted as the SDK would, in
        # chunks of a few hundred records.
        records = launches(0, 2500)
        long_prefix = PREFIX.format(app="load", device=99999, a=9, b=9, start=1797409000000)
        for i in range(0, len(records), 500):
            collector.post(long_prefix + "".join(records[i:i + 500]))
        summary = collector.get("/api/summary")
        check(summary["kept"]["sessions"] == 1001 and summary["kept"]["records"] == 20000,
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
        browser.click("#to-summary")
        browser.wait_for("document.getElementById('summary').dataset.sessions === '1001'"
                         " && document.querySelectorAll('#summary table.figures').length === 3"
                         " && document.querySelector('#summary svg polyline') !== null",
                         30, "the summary of 1,001 sessions")
        took = time.monotonic() - start
        print("1,001 sessions: the summary showed in %.2f s" % took)
        check(took < QUICK_S, "the summary took %.1f s, more than %d s" % (took, QUICK_S))
        figures = browser.evaluate("document.getElementById('summary').textContent")
        for shown in ("1,001 sessions", "Whole logon", "App 4", "vda06", "ICA round trip"):
            check(shown in figures, "the summary shows %r" % shown)
        browser.click("#to-sessions")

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
        # The overview spans the whole session, the last actions included, not just the page.
        drawn = browser.evaluate("""(() => {
            const svg = document.querySelector('svg.overview');
            const box = svg.getBoundingClientRect();
            const marks = [...svg.querySelectorAll('.mark rect')]
                .map(r => r.getBoundingClientRect());
            return [box.width, Math.min(...marks.map(r => r.left - box.left)),
                    Math.max(...marks.map(r => r.right - box.left))];
        })()""")
        width, first, last = drawn
        check(first < 0.05 * width and last > 0.95 * width,
              "the overview's marks run from %.0f to %.0f px of %.0f" % (first, last, width))
        browser.click("#groups-more button")
        browser.wait_for("document.querySelectorAll('section.group').length > %d" % shown, 30,
                         "the next page of the timeline")
        browser.screenshot(os.path.join(shots, "web-view-many.png"))
    finally:
        if browser:
            browser.close()
        collector.stop()


def hostile_case(collector_bin, shots, work):
    collector = Collector(collector_bin, work)
    browser = None
    try:
        long_name = "L" * 5000
        collector.post(
            PREFIX.format(app="hostile", device=66, a=6, b=6, start=1797409000000) +
            "&et=60&it=1&na=\u202eevil&pa=0&s0=1&t0=0" +
            "&et=1&it=1&na=%s&ca=2&pa=0&s0=2&t0=100&s1=3&t1=10" % long_name +
            "&et=1&it=1&na=Far&ca=1&pa=0&s0=4&t0=9000000000000000000&s1=5&t1=5")
        browser = Browser(os.path.join(work, "profile"))
        browser.navigate(collector.url)
        browser.wait_for("document.querySelectorAll('#sessions button.session').length === 1", 30,
                         "the session list")
        start = time.monotonic()
        browser.click("#sessions button.session")
        browser.wait_for("document.querySelectorAll('section.group').length === 2", 30,
                         "the hostile session")
        took = time.monotonic() - start
        print("a session 9e18 ms long: drawn in %.2f s" % took)
        check(took < QUICK_S, "it took %.1f s, more than %d s" % (took, QUICK_S))
        title = browser.evaluate("document.querySelector('#sessions .title').innerText")
        check(title.startswith("\\u202Eevil"), "the override is shown escaped: %r" % title)
        heading = browser.evaluate("[...document.querySelectorAll('section.group h3')]"
                                   ".map(h => [h.innerText, h.title])")
        cut = [h for h in heading if h[0].startswith("LLL")]
        check(cut and len(cut[0][0]) < 100 and cut[0][0].endswith("…") and
              cut[0][1] == long_name[:1999] + "…",
              "the long name is cut, with more of it on hover: %s" % [h[0][:20] for h in cut])
    finally:
        if browser:
            browser.close()
        collector.stop()


CASES = {"citrix": citrix_case, "live": live_case, "many": many_case, "hostile": hostile_case}


def main(collector_bin, shots, cases):
    if CHROMIUM is None:
        print("skipped: no chromium (scripts/install-deps installs it)")
        return 77
    os.makedirs(shots, exist_ok=True)
    for case in cases:
        work = tempfile.mkdtemp(prefix="vantrel-web.")
        try:
            CASES[case](collector_bin, shots, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        print("%s: ok" % case)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:] or list(CASES)))
