"""A minimal client of WebKitGTK's remote inspector over its HTTP server
(WEBKIT_INSPECTOR_HTTP_SERVER=host:port), enough to run a line of script in
the application's page: the window tests use it to open a route of the page
that no button leads to."""

import base64
import json
import os
import re
import socket
import struct
import time


def _page_list(connect, host, port):
    """The inspector's page listing, over a connection made by `connect`."""
    with connect((host, port), 5) as s:
        s.sendall(f"GET / HTTP/1.0\r\nHost: {host}:{port}\r\n\r\n".encode())
        page = b""
        while chunk := s.recv(65536):
            page += chunk
    return page.decode(errors="replace")


class Inspector:
    """`connect(address, timeout)` makes the TCP connections (a test that runs
    the application in a network namespace opens them there)."""

    def __init__(self, host, port, timeout=30, connect=socket.create_connection):
        self.host, self.port = host, port
        deadline = time.monotonic() + timeout
        path = None
        while time.monotonic() < deadline:
            try:
                found = re.findall(r"/socket/(\d+)/(\d+)/WebPage", _page_list(connect, host, port))
                if found:
                    path = "/socket/%s/%s/WebPage" % found[-1]
                    break
            except OSError:
                pass
            time.sleep(0.2)
        if not path:
            raise RuntimeError("no inspectable page")
        self.sock = connect((host, port), 10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("inspector closed the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise RuntimeError("inspector refused the websocket: " + head.split(b"\r\n", 1)[0].decode())
        self.buf = head.split(b"\r\n\r\n", 1)[1]
        self.next_id = 1
        self.target = None

    def _send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        header = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else
                                  bytes([0x80 | 126]) + struct.pack(">H", n) if n < 65536 else
                                  bytes([0x80 | 127]) + struct.pack(">Q", n))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _need(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("inspector closed the connection")
            self.buf += chunk

    def _recv(self):
        message = b""
        while True:
            self._need(2)
            b0, b1 = self.buf[0], self.buf[1]
            n, at = b1 & 0x7F, 2
            if n == 126:
                self._need(4)
                n, at = struct.unpack(">H", self.buf[2:4])[0], 4
            elif n == 127:
                self._need(10)
                n, at = struct.unpack(">Q", self.buf[2:10])[0], 10
            self._need(at + n)
            payload, self.buf = self.buf[at:at + n], self.buf[at + n:]
            if b0 & 0x0F == 0x8:
                raise RuntimeError("inspector closed the connection")
            if b0 & 0x0F in (0x1, 0x0, 0x2):
                message += payload
                if b0 & 0x80:
                    return json.loads(message.decode())

    def _note(self, m):
        """Follows the page's current target: a navigation replaces it."""
        if m.get("method") == "Target.targetCreated":
            info = m["params"]["targetInfo"]
            if info.get("type") == "page":
                self.target = info["targetId"]
                return True
        return False

    def _page_target(self, timeout):
        deadline = time.monotonic() + timeout
        while self.target is None and time.monotonic() < deadline:
            self._note(self._recv())
        if self.target is None:
            raise RuntimeError("the page target did not show up")

    def _ask(self, expression):
        inner_id = self.next_id
        self.next_id += 1
        inner = json.dumps({"id": inner_id, "method": "Runtime.evaluate",
                            "params": {"expression": expression, "returnByValue": True}})
        self._send(json.dumps({"id": self.next_id, "method": "Target.sendMessageToTarget",
                               "params": {"targetId": self.target, "message": inner}}))
        self.next_id += 1
        return inner_id

    def evaluate(self, expression, timeout=20):
        """Runs `expression` in the page; returns its JSON-able value."""
        self._page_target(timeout)
        inner_id = self._ask(expression)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            m = self._recv()
            if self._note(m):
                inner_id = self._ask(expression)  # asked of a page that went away
                continue
            if m.get("method") == "Target.dispatchMessageFromTarget":
                reply = json.loads(m["params"]["message"])
                if reply.get("id") == inner_id:
                    result = reply.get("result", {})
                    if "error" in reply or result.get("wasThrown"):
                        raise RuntimeError("page script failed: " + json.dumps(reply)[:400])
                    return result.get("result", {}).get("value")
        raise RuntimeError("no answer from the page")

    def _tell(self, method, params=None):
        """Sends a command to the page without waiting for its answer."""
        inner = json.dumps({"id": self.next_id, "method": method, "params": params or {}})
        self.next_id += 1
        self._send(json.dumps({"id": self.next_id, "method": "Target.sendMessageToTarget",
                               "params": {"targetId": self.target, "message": inner}}))
        self.next_id += 1

    def timeline(self, seconds):
        """The engine's timeline records (top level, children inside) over
        `seconds`: script, timers, animation frames and paints with their
        clip quads."""
        self._page_target(20)
        self._tell("Timeline.enable")
        self._tell("Timeline.start")
        records, deadline = [], time.monotonic() + seconds
        self.sock.settimeout(0.2)
        try:
            while time.monotonic() < deadline:
                try:
                    m = self._recv()
                except (socket.timeout, BlockingIOError):
                    continue
                if m.get("method") == "Target.dispatchMessageFromTarget":
                    inner = json.loads(m["params"]["message"])
                    if inner.get("method") == "Timeline.eventRecorded":
                        records.append(inner["params"]["record"])
        finally:
            self.sock.settimeout(None)
        self._tell("Timeline.stop")
        return records

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
