"""Runs the real programs on a pseudo-terminal and reads what a reference terminal
emulator (pyte) shows, the screen dump and the WAV file they leave."""

import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import tempfile
import termios
import time
import wave

import pyte

BUILD = os.environ.get("VANTOR_BUILD_DIR") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build")
KEOPAGER = os.path.join(BUILD, "keopager")
PCEHOST = os.path.join(BUILD, "pcehost")


class Fail(AssertionError):
    pass


def check(cond, msg):
    if not cond:
        raise Fail(msg)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VANTOR_")}
    env.pop("PCEXPRESS", None)
    env["VANTOR_SPEAKER"] = "none"
    env["TERM"] = "xterm"
    env.update({k: str(v) for k, v in extra.items()})
    return env


class PtyRun:
    """A program on a pty of cols x rows, its output fed into a pyte screen."""

    def __init__(self, args, cwd=None, env=None, cols=80, rows=25):
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.saved_attrs = termios.tcgetattr(self.slave)
        self.proc = subprocess.Popen(
            args, stdin=self.slave, stdout=self.slave, stderr=self.slave, cwd=cwd,
            env=env if env is not None else clean_env(), start_new_session=True,
            preexec_fn=self._ctty)
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = bytearray()

    def _ctty(self):
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    def pump(self, timeout=0.05):
        r, _, _ = select.select([self.master], [], [], timeout)
        if not r:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        if not data:
            return False
        self.raw += data
        self.stream.feed(data)
        return True

    def text(self):
        return "\n".join(self.screen.display)

    def wait_for(self, needle, timeout=10.0):
        end = time.time() + timeout
        while time.time() < end:
            if needle in self.text():
                return True
            self.pump(0.05)
            if self.proc.poll() is not None:
                while self.pump(0.05):
                    pass
                return needle in self.text()
        return needle in self.text()

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        os.write(self.master, data)

    def wait_exit(self, timeout=20.0):
        end = time.time() + timeout
        while time.time() < end:
            self.pump(0.05)
            rc = self.proc.poll()
            if rc is not None:
                while self.pump(0.05):
                    pass
                return rc
        self.proc.kill()
        raise Fail("program did not end within %.0f s" % timeout)

    def tty_attrs(self):
        return termios.tcgetattr(self.slave)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def read_dump(path):
    """The screen dump: R text lines, then R lines of hex attributes."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    rows = len(lines) // 2
    text = lines[:rows]
    attrs = [bytes.fromhex(l) for l in lines[rows:]]
    return text, attrs


def wav_tone(path):
    """Returns (rate, [(start_s, length_s, hz)]) for the square-wave bursts in a WAV."""
    with wave.open(path) as w:
        rate = w.getframerate()
        n = w.getnframes()
        raw = w.readframes(n)
    samples = struct.unpack("<%dh" % (len(raw) // 2), raw)
    bursts = []
    i = 0
    gap = rate // 100  # 10 ms of silence ends a burst
    while i < len(samples):
        if samples[i] == 0:
            i += 1
            continue
        start = i
        last_nonzero = i
        crossings = 0
        prev = samples[i] > 0
        while i < len(samples) and i - last_nonzero < gap:
            s = samples[i]
            if s != 0:
                last_nonzero = i
                pos = s > 0
                if pos != prev:
                    crossings += 1
                    prev = pos
            i += 1
        length = (last_nonzero - start + 1) / rate
        hz = crossings / 2 / length if length else 0
        bursts.append((start / rate, length, hz))
    return rate, bursts


def run_cases(cases):
    failed = 0
    for fn in cases:
        name = fn.__name__
        try:
            fn()
            print("ok   %s" % name)
        except Exception as e:  # report every case, then fail the run
            failed += 1
            print("FAIL %s: %s" % (name, e))
    passed = len(cases) - failed
    print("%d passed, %d failed" % (passed, failed))
    raise SystemExit(1 if failed else 0)
