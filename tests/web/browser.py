"""Drives Debian's chromium, headless with its software WebGL 2, over the
DevTools protocol, for the web build's tests: serves the site, opens pages,
waits for what the page reports, sends touches, takes screenshots. Loopback
only; every wait is bounded.
"""
import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

# WebGL 2 through ANGLE on Mesa's llvmpipe over surfaceless EGL: about seven
# times the frame rate of chromium's own SwiftShader on two cores (the
# driving scene: 15-22 fps against 2-3), and no X server needed.
CHROMIUM_FLAGS = ["--headless=new", "--no-sandbox", "--use-gl=angle", "--use-angle=gl-egl", "--ignore-gpu-blocklist",
                  "--no-first-run", "--no-default-browser-check", "--disable-gpu-sandbox", "--mute-audio",
                  "--autoplay-policy=no-user-gesture-required", "--window-size=1280,720"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = check()
        if v:
            return v
        time.sleep(0.05)
    raise TimeoutError(f"gave up waiting for {what} after {timeout} s")


class WebSocket:
    """The small part of RFC 6455 a DevTools client needs: text frames, masked."""

    def __init__(self, host, port, path):
        self.sock = socket.create_connection((host, port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("DevTools closed the connection during the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ConnectionError("DevTools refused the WebSocket: " + head.split(b"\r\n", 1)[0].decode())
        self.buffer = head.split(b"\r\n\r\n", 1)[1]

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        header = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n)
                                  if n < 65536 else bytes([0x80 | 127]) + struct.pack(">Q", n))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _take(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError("DevTools closed the connection")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def receive(self, timeout):
        self.sock.settimeout(timeout)
        message = b""
        while True:
            b0, b1 = self._take(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._take(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._take(8))[0]
            payload = self._take(n)
            if b0 & 0x0F == 8:
                raise ConnectionError("DevTools closed the WebSocket")
            message += payload
            if b0 & 0x80:
                return message.decode()


class Page:
    def __init__(self, ws):
        self.ws = ws
        self.next_id = 0
        self.console = []  # every console line of the page, in order

    def call(self, method, timeout=60, **params):
        self.next_id += 1
        mine = self.next_id
        self.ws.send(json.dumps({"id": mine, "method": method, "params": params}))
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"{method}: no answer in {timeout} s")
            msg = json.loads(self.ws.receive(left))
            if msg.get("id") == mine:
                if "error" in msg:
                    raise RuntimeError(f"{method}: {msg['error']}")
                return msg.get("result", {})
            self._event(msg)

    def _event(self, msg):
        if msg.get("method") == "Runtime.consoleAPICalled":
            args = msg["params"].get("args", [])
            self.console.append(" ".join(str(a.get("value", a.get("description", ""))) for a in args))
        elif msg.get("method") == "Runtime.exceptionThrown":
            d = msg["params"]["exceptionDetails"]
            self.console.append("Uncaught: " + d.get("exception", {}).get("description", d.get("text", "")))

    def pump(self, seconds):
        """Reads events (console lines) for up to that long."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            try:
                self._event(json.loads(self.ws.receive(left)))
            except (socket.timeout, TimeoutError):
                return

    def evaluate(self, expression, timeout=60):
        r = self.call("Runtime.evaluate", timeout=timeout, expression=expression, returnByValue=True,
                      awaitPromise=True)
        if "exceptionDetails" in r:
            raise RuntimeError(f"{expression}: {r['exceptionDetails'].get('text')}")
        return r.get("result", {}).get("value")

    def wait_for(self, what, expression, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            v = self.evaluate(expression)
            if v:
                return v
            self.pump(0.1)
        raise TimeoutError(f"gave up waiting for {what} after {timeout} s; console:\n" + "\n".join(self.console[-40:]))

    def navigate(self, url):
        self.call("Page.navigate", url=url)

    def screenshot(self, file):
        r = self.call("Page.captureScreenshot", format="png")
        with open(file, "wb") as f:
            f.write(base64.b64decode(r["data"]))

    def touch(self, kind, points):
        """kind: touchStart, touchMove, touchEnd; points: [(x, y, id)] in CSS pixels."""
        self.call("Input.dispatchTouchEvent", type=kind,
                  touchPoints=[{"x": x, "y": y, "id": i, "radiusX": 4, "radiusY": 4, "force": 1}
                               for x, y, i in points])


class Browser:
    """chromium and the site's server; a profile folder of its own that lasts
    until close() (so a page reopened in it finds what the last one kept)."""

    def __init__(self, site, extras=(), width=1280, height=720, cpus=None):
        here = os.path.dirname(os.path.abspath(__file__))
        root = os.path.normpath(os.path.join(here, "..", ".."))
        self.port = free_port()
        args = [sys.executable, os.path.join(root, "scripts", "serve-web"), site, "--port", str(self.port)]
        for prefix, folder in extras:
            args += ["--extra", f"{prefix}={folder}"]
        self.server = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        line = self.server.stdout.readline()
        if "http://" not in line:
            raise RuntimeError("serve-web did not start")
        self.base = f"http://127.0.0.1:{self.port}"
        self.profile = tempfile.mkdtemp(prefix="vantorel-chromium-")
        pin = ["taskset", "-c", cpus] if cpus else []
        self.chromium = subprocess.Popen(
            [*pin, "chromium", *CHROMIUM_FLAGS, f"--window-size={width},{height}", "--remote-debugging-port=0",
             f"--user-data-dir={self.profile}", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        active = os.path.join(self.profile, "DevToolsActivePort")
        self.devtools = int(wait_for("chromium's DevTools port",
                                     lambda: os.path.isfile(active) and open(active).read().split("\n")[0], 30))

    def page(self):
        # The one tab chromium opened.
        import urllib.request
        targets = json.loads(urllib.request.urlopen(f"http://127.0.0.1:{self.devtools}/json/list", timeout=10).read())
        target = next(t for t in targets if t.get("type") == "page")
        path = target["webSocketDebuggerUrl"].split(str(self.devtools), 1)[1]
        p = Page(WebSocket("127.0.0.1", self.devtools, path))
        p.call("Runtime.enable")
        p.call("Page.enable")
        return p

    def close(self):
        for proc in (self.chromium, self.server):
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)
