"""A headless chromium driven through its DevTools protocol over --remote-debugging-pipe
(file descriptors 3 and 4, messages ended by a NUL), with Python's standard library only."""

import base64
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

from harness import Fail, check

# DevTools key modifiers.
ALT, CTRL, SHIFT = 1, 2, 8


def find_chromium():
    exe = os.environ.get("VANTOR_CHROMIUM") or shutil.which("chromium") or shutil.which(
        "chromium-browser")
    check(exe is not None, "chromium is not installed (Debian: chromium); or set VANTOR_CHROMIUM")
    return exe


class Browser:
    def __init__(self, width=1400, height=1000):
        self.profile = tempfile.mkdtemp(prefix="chromium-")
        to_r, self._to_w = os.pipe()
        self._from_r, from_w = os.pipe()
        args = [find_chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + self.profile, "--remote-debugging-pipe",
                "--window-size=%d,%d" % (width, height), "about:blank"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # chromium's sandbox will not run as root

        def fds():
            os.dup2(to_r, 3)
            os.dup2(from_w, 4)
        self.proc = subprocess.Popen(args, preexec_fn=fds, close_fds=False,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.profile, "stderr"), "wb"))
        os.close(to_r)
        os.close(from_w)
        self._next = 0
        self._replies = {}
        self._cv = threading.Condition()
        self.events = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for domain in ("Page", "Runtime"):
            self.call(domain + ".enable", session=True)
        self.call("Emulation.setDeviceMetricsOverride", session=True, width=width, height=height,
                  deviceScaleFactor=1, mobile=False)

    def _read(self):
        buf = b""
        while True:
            try:
                chunk = os.read(self._from_r, 1 << 16)
            except OSError:
                chunk = b""
            if not chunk:
                with self._cv:
                    self._replies[None] = True
                    self._cv.notify_all()
                return
            buf += chunk
            while b"\0" in buf:
                raw, buf = buf.split(b"\0", 1)
                m = json.loads(raw)
                if "id" in m:
                    with self._cv:
                        self._replies[m["id"]] = m
                        self._cv.notify_all()
                else:
                    self.events.put(m)

    def call(self, method, session=False, timeout=30, **params):
        with self._cv:
            self._next += 1
            mid = self._next
        m = {"id": mid, "method": method, "params": params}
        if session:
            m["sessionId"] = self.session
        os.write(self._to_w, json.dumps(m).encode() + b"\0")
        end = time.time() + timeout
        with self._cv:
            while mid not in self._replies:
                if None in self._replies:
                    raise Fail("chromium ended during " + method)
                left = end - time.time()
                if left <= 0:
                    raise Fail("chromium did not answer " + method)
                self._cv.wait(left)
            r = self._replies.pop(mid)
        if "error" in r:
            raise Fail("%s: %s" % (method, r["error"]))
        return r.get("result", {})

    def go(self, url):
        self.call("Page.navigate", session=True, url=url)

    def js(self, expression):
        """The value of a JavaScript expression in the page (promises awaited)."""
        r = self.call("Runtime.evaluate", session=True, expression=expression, returnByValue=True,
                      awaitPromise=True)
        if "exceptionDetails" in r:
            raise Fail("script failed: %s" % r["exceptionDetails"].get("exception", {}).get(
                "description", r["exceptionDetails"]))
        return r["result"].get("value")

    def key(self, key, code, vk, modifiers=0, text=None):
        """A key pressed and let go, as the keyboard makes it."""
        down = dict(type="keyDown" if text else "rawKeyDown", key=key, code=code,
                    windowsVirtualKeyCode=vk, modifiers=modifiers)
        if text:
            down["text"] = text
        self.call("Input.dispatchKeyEvent", session=True, **down)
        self.call("Input.dispatchKeyEvent", session=True, type="keyUp", key=key, code=code,
                  windowsVirtualKeyCode=vk, modifiers=modifiers)

    def type(self, text):
        for ch in text:
            if ch.isalpha():
                code = "Key" + ch.upper()
            elif ch.isdigit():
                code = "Digit" + ch
            elif ch == " ":
                code = "Space"
            else:
                code = ""
            self.key(ch, code, ord(ch.upper()), SHIFT if ch.isupper() else 0, text=ch)

    def click(self, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", session=True, type=kind, x=x, y=y,
                      button="left", clickCount=1)

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", session=True, format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except Fail:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self._to_w)
        shutil.rmtree(self.profile, ignore_errors=True)
