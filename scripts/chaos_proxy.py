"""A fault-injecting HTTP/1.1 proxy on 127.0.0.1 in front of the beacon collector, for the faults
the collector cannot make itself: refused connections, a connection reset, an answer held back
past the client's request timeout, a 2xx answer with an oversized body and a body dribbled out
byte by byte.

Every request it forwards carries the header "X-Chaos-Request: N", which the collector keeps in
its JSON lines, and the proxy keeps a log entry for every request: whether the collector got it
and whether the client got the whole answer in time (of an oversized 2xx answer, its head: the
client reads 1 MiB of a body and closes). A beacon whose answer the client did not get may still
have reached the collector; the log tells those apart."""

import http.client
import select
import socket
import struct
import threading
import time

REQUEST_HEADER = "X-Chaos-Request"
HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "te",
              "trailer", "upgrade", "content-length", "expect", "host"}
MAX_HEAD = 64 * 1024
OVERSIZED_BODY = 1536 * 1024  # beyond the 1 MiB a client reads of an answer
SEND_BUFFER = 64 * 1024
# More than the client's receive buffer (128 KiB by default on Linux, grown only as the client
# reads) and our send buffer (twice SEND_BUFFER) can hold together, well below the 1 MiB a client
# reads before it closes.
READ_PROOF = 512 * 1024


class Entry:
    """What became of one request."""

    def __init__(self, number, method, target):
        self.number, self.method, self.target = number, method, target
        self.time = time.time()
        self.beacon = method == "POST"
        self.fault = None       # the proxy's fault applied to it, if any
        self.forwarded = False  # the collector got the whole request
        self.status = None      # the collector's answer code
        self.answered = False   # the client got the whole answer (the head of an oversized 2xx
                                # one), unchanged and in time


class Proxy:
    """Listens on a port of its own; `upstream` is the collector's port."""

    def __init__(self, upstream):
        self.upstream = upstream
        self.lock = threading.Lock()
        self.entries = []
        self.pending = []  # one-shot faults for the next beacons, in order
        self.refuse_until = 0.0
        self.stopping = False
        self.listener = self.bind(0)
        self.port = self.listener.getsockname()[1]
        self.listener.listen(64)
        self.reservation = None
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    @staticmethod
    def bind(port):
        # SO_REUSEPORT lets a bound socket that does not listen hold the port while connections
        # are refused, and a new listener take it back with no moment in between.
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        s.bind(("127.0.0.1", port))
        return s

    # Faults, set by the driver.

    def refuse(self, seconds):
        """Connections are refused for `seconds`; open ones are left as they are."""
        with self.lock:
            self.refuse_until = time.time() + seconds
            if self.reservation is None:
                self.reservation = self.bind(self.port)
                # A shutdown stops the listening at once; a close alone would wait for the
                # accepting thread's select() to return.
                self.listener.shutdown(socket.SHUT_RDWR)
                self.listener.close()
                self.listener = None

    def next_beacon(self, fault, **options):
        """`fault` for the next beacon post: "reset" (options: after_forward), "delay"
        (seconds), "oversized" or "slow body" (seconds_per_byte)."""
        with self.lock:
            self.pending.append((fault, options))

    def drop_faults(self):
        """Drops the one-shot faults no beacon has met; returns how many."""
        with self.lock:
            count = len(self.pending)
            self.pending.clear()
            return count

    def close(self):
        self.stopping = True
        self.thread.join(timeout=2)

    # Serving.

    def serve(self):
        while not self.stopping:
            with self.lock:
                if self.reservation is not None and time.time() >= self.refuse_until:
                    self.listener = self.bind(self.port)
                    self.listener.listen(64)
                    self.reservation.close()
                    self.reservation = None
                listener = self.listener
            if listener is None:
                time.sleep(0.05)
                continue
            try:
                ready, _, _ = select.select([listener], [], [], 0.1)
                if not ready:
                    continue
                conn, _ = listener.accept()
            except (OSError, ValueError):
                continue  # closed for a refused window meanwhile
            threading.Thread(target=self.connection, args=(conn,), daemon=True).start()
        with self.lock:
            for s in (self.listener, self.reservation):
                if s is not None:
                    s.close()

    def connection(self, conn):
        upstream = http.client.HTTPConnection("127.0.0.1", self.upstream, timeout=120)
        reader = conn.makefile("rb")
        try:
            while not self.stopping:
                request = read_request(reader, conn)
                if request is None:
                    return
                if not self.exchange(conn, upstream, *request):
                    return
        except (OSError, ValueError, http.client.HTTPException):
            return
        finally:
            upstream.close()
            reader.close()
            conn.close()

    def exchange(self, conn, upstream, method, target, headers, body):
        """One request; returns whether the connection stays open."""
        with self.lock:
            entry = Entry(len(self.entries) + 1, method, target)
            self.entries.append(entry)
            fault, options = (None, {})
            if entry.beacon and self.pending:
                fault, options = self.pending.pop(0)
        entry.fault = fault
        if fault == "reset" and not options.get("after_forward"):
            reset(conn)
            return False

        sent = {k: v for k, v in headers if k.lower() not in HOP_BY_HOP}
        sent[REQUEST_HEADER] = str(entry.number)
        sent["Host"] = "127.0.0.1:%d" % self.upstream
        upstream.request(method, target, body=body, headers=sent)
        answer = upstream.getresponse()
        answer_body = answer.read()
        entry.forwarded = True
        entry.status = answer.status
        keep = [(k, v) for k, v in answer.getheaders() if k.lower() not in HOP_BY_HOP]

        if fault == "reset":
            reset(conn)
            return False
        if fault == "delay":
            time.sleep(options["seconds"])
            return False  # the client gave up long ago; its connection is closed, not answered
        oversized = fault == "oversized" and 200 <= answer.status < 300
        if oversized:
            answer_body += b"&pad=" + b"0" * OVERSIZED_BODY
        head = "HTTP/1.1 %d %s\r\n" % (answer.status, answer.reason or "")
        head += "".join("%s: %s\r\n" % (k, v) for k, v in keep)
        head += "Content-Length: %d\r\n\r\n" % len(answer_body)
        if oversized:
            # The status line decides, whatever the body: the answer counts as given once the
            # client has read its head. It stops reading after 1 MiB of the body and closes.
            entry.answered = send_oversized(conn, head.encode("latin-1"), answer_body)
            return False
        try:
            if fault == "slow body":
                conn.sendall(head.encode("latin-1"))
                for i in range(len(answer_body)):
                    time.sleep(options["seconds_per_byte"])
                    conn.sendall(answer_body[i:i + 1])
                return False
            conn.sendall(head.encode("latin-1") + answer_body)
        except OSError:
            return False
        # An "oversized" fault that met a non-2xx answer left it as it was.
        entry.answered = fault in (None, "oversized")
        return fault is None


def send_oversized(conn, head, body):
    """Sends an answer that the client reads only in part; returns whether the client read its
    head. Bytes taken by the kernel are no proof of that: the client's receive buffer and ours
    hold some hundreds of KiB unread. With our send buffer kept small, the bytes sent beyond
    READ_PROOF are: the client must have read part of the body, and so the head before it. A
    client that reads nothing leaves the send blocked until it closes (its request timeout)."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, SEND_BUFFER)
    data = memoryview(head + body)
    sent = 0
    try:
        while sent < len(data):
            sent += conn.send(data[sent:sent + SEND_BUFFER])
    except OSError:
        pass  # the client closed after the part it reads
    return sent >= len(head) + READ_PROOF


def reset(conn):
    # A linger time of zero makes close() send a reset instead of an orderly end.
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def read_request(reader, conn):
    """(method, target, headers, body) of the next request, or None at the connection's end."""
    line = reader.readline(MAX_HEAD)
    if not line:
        return None
    parts = line.decode("latin-1").split()
    if len(parts) != 3:
        return None
    method, target, _ = parts
    headers = []
    size = len(line)
    while True:
        line = reader.readline(MAX_HEAD)
        size += len(line)
        if not line or size > MAX_HEAD:
            return None
        if line in (b"\r\n", b"\n"):
            break
        name, _, value = line.decode("latin-1").partition(":")
        headers.append((name.strip(), value.strip()))
    fields = {k.lower(): v for k, v in headers}
    if fields.get("expect", "").lower() == "100-continue":
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    if "chunked" in fields.get("transfer-encoding", "").lower():
        body = b""
        while True:
            size_line = reader.readline(MAX_HEAD)
            length = int(size_line.split(b";")[0].strip() or b"0", 16)
            if length == 0:
                while reader.readline(MAX_HEAD) not in (b"\r\n", b"\n", b""):
                    pass
                break
            body += reader.read(length)
            reader.readline(MAX_HEAD)
    else:
        body = reader.read(int(fields.get("content-length", "0") or 0))
    return method, target, headers, body
