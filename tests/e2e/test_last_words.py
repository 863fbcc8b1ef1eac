"""The last words before the door drops the line reach the caller whole, and only then
does the line close: the LOCKOUT screen after Alt-L (20,000 bytes, more than every buffer
on the way holds), the TIMEOUT screen and the inactivity line, the time-limit notice, the
report of a run-time error.
Read at the far end of a TCP connection and of a pty, through the UART driver (with and
without a FOSSIL service loaded) and through the FOSSIL driver."""

import errno
import os
import pty
import select
import signal
import tempfile
import time
import tty

import harness
from harness import PtyRun, TcpCaller, check, clean_env, KEOPAGER
from remote_caller import make_host


class PtyLine:
    """The caller on a pty: the door gets the slave; the end of the line is the master's
    read failing once the door's side is closed and everything it wrote was read."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.endpoint = "fd:%d" % self.slave
        self.pass_fds = (self.slave,)
        self.received = bytearray()
        self.closed_by_door = False

    def accept(self):
        os.close(self.slave)
        return self

    def pump(self, timeout=0.05):
        if self.closed_by_door:
            return False
        r, _, _ = select.select([self.master], [], [], timeout)
        if not r:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError as e:
            if e.errno != errno.EIO:
                raise
            data = b""
        if not data:
            self.closed_by_door = True
            return False
        self.received += data
        return True

    def close(self):
        os.close(self.master)


class TcpLine(TcpCaller):
    def __init__(self):
        super().__init__(telnet=False)
        self.pass_fds = ()


# (caller, drop file fields, machine settings)
LINES = [
    (TcpLine, {}, {"VANTOR_FOSSIL": "on"}),
    (TcpLine, {}, {"VANTOR_FOSSIL": "off"}),
    (TcpLine, {"PortDriver": 3}, {}),
    (PtyLine, {}, {"VANTOR_FOSSIL": "on"}),
    (PtyLine, {}, {"VANTOR_FOSSIL": "off"}),
    (PtyLine, {"PortDriver": 3}, {}),
]


def screen_file(size, tag):
    """size bytes of numbered lines, so a cut or a lost piece shows where."""
    out = bytearray()
    n = 0
    while len(out) < size:
        out += b"%s %05d %s\r\n" % (tag, n, b"." * 60)
        n += 1
    return bytes(out[:size - 2]) + b"\r\n"


def call(make_line, fields, settings, screens, clock=None, keys=None, signo=None):
    """Runs the door for one caller with the sysop's screen on a pty, the sysop typing keys
    or the door getting signal signo at the reason prompt; returns the exit code and every
    byte the caller read before the door closed the line."""
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp, **fields)
        for name, data in screens.items():
            with open(os.path.join(host, "TEXT", name), "wb") as f:
                f.write(data)
        line = make_line()
        env = clean_env(PCEXPRESS=host, VANTOR_COM1=line.endpoint, **settings, **(clock or {}))
        local = PtyRun([KEOPAGER, "-N1"], cwd=tmp, env=env, pass_fds=line.pass_fds)
        try:
            line.accept()
            end = time.time() + 15
            while b"Reason:" not in line.received and time.time() < end:
                line.pump(0.02)
                local.pump(0.01)
            check(b"Reason:" in line.received, "no reason prompt for the caller")
            if keys:
                local.send(keys)
            if signo:
                local.proc.send_signal(signo)
            end = time.time() + 30
            while not line.closed_by_door and time.time() < end:
                line.pump(0.05)
                local.pump(0.0)
            check(line.closed_by_door, "the door never closed the line")
            return local.wait_exit(10), bytes(line.received)
        finally:
            local.close()
            line.close()


def label(make_line, fields, settings):
    return "%s %s %s" % (make_line.__name__, fields, settings)


def test_lockout_screen_arrives_whole_before_the_line_closes():
    lockout = screen_file(20000, b"LOCKOUT")
    for make_line, fields, settings in LINES:
        rc, got = call(make_line, fields, settings, {"LOCKOUT.ANS": lockout}, keys="\x1bl")
        what = label(make_line, fields, settings)
        check(rc == 0, "%s: exit code %r" % (what, rc))
        start = got.find(b"LOCKOUT 00000")
        check(start >= 0, "%s: no lockout screen at all" % what)
        check(lockout in got, "%s: lockout screen cut: %d of %d bytes arrived"
              % (what, len(got) - start, len(lockout)))


def test_inactivity_and_time_limit_endings_arrive_whole():
    # The wall clock runs sixty times as fast: 180 s without a key pass in three.
    fast = harness.faketime_env("2026-12-22 12:00:30", FAKETIME="@2026-12-22 12:00:30 x60")
    timeout_screen = screen_file(6000, b"TIMEOUT")
    for make_line, fields, settings in LINES:
        what = label(make_line, fields, settings)
        rc, got = call(make_line, fields, settings, {"TIMEOUT.ANS": timeout_screen}, fast)
        check(rc == 0, "%s: inactivity exit code %r" % (what, rc))
        check(timeout_screen in got, "%s: TIMEOUT screen cut" % what)
        tail = got[got.find(b"VANTOR: Inactivity occured at "):]
        check(tail.startswith(b"VANTOR: Inactivity occured at ") and tail.endswith(b".")
              and b" on " in tail and b", 2026" in tail,
              "%s: inactivity line not whole: %r" % (what, got[-120:]))

        # One minute left at 12:00:30: the time limit ends the call within a second.
        limit_fields = dict(fields, TimeLeft=1)
        rc, got = call(make_line, limit_fields, settings, {}, fast)
        check(rc == 0, "%s: time limit exit code %r" % (what, rc))
        check(got.endswith(b"Your time limit has expired, please call back tomorrow."),
              "%s: time limit notice not whole: %r" % (what, got[-120:]))


def test_error_report_arrives_whole():
    # A division fault is a run-time error: the framed report goes to both screens and the
    # door ends with 0.
    bottom = b"  " + b"\xc4" * 65 + b"\r\n"
    for make_line, fields, settings in LINES:
        what = label(make_line, fields, settings)
        rc, got = call(make_line, fields, settings, {}, signo=signal.SIGFPE)
        check(rc == 0, "%s: exit code %r" % (what, rc))
        report = got[got.find(b"  * VANTOR has trapped a runtime error."):]
        check(report.startswith(b"  * VANTOR") and b"  FATAL ERROR: Division by zero at " in report
              and bottom in report, "%s: report not whole: %r" % (what, got[-200:]))


if __name__ == "__main__":
    harness.run_cases([test_lockout_screen_arrives_whole_before_the_line_closes,
                       test_inactivity_and_time_limit_endings_arrive_whole,
                       test_error_report_arrives_whole])
