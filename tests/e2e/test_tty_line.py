"""A caller on a serial tty (tty:PATH, a pty here): the door takes the line at the rate and
character format the host set, and leaves both as they were while it runs, through the
UART driver and the FOSSIL driver."""

import os
import pty
import tempfile
import termios
import time

import harness
from harness import check, clean_env, KEOPAGER
from remote_caller import RemoteRun, Terminal, make_host

FORMAT = termios.CSIZE | termios.CSTOPB | termios.PARENB | termios.PARODD


class TtyCaller:
    """The caller at the master of a pty whose slave the door opens by its path."""

    def __init__(self, speed, cflags):
        self.master, self.slave = pty.openpty()
        attrs = termios.tcgetattr(self.slave)
        attrs[2] = (attrs[2] & ~FORMAT) | cflags
        attrs[4] = attrs[5] = speed
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.setting = "tty:" + os.ttyname(self.slave)
        self.pass_fds = ()
        self.term = Terminal()

    def started(self):
        pass

    def pump(self, timeout=0.05):
        data = harness.read_ready(self.master, timeout)
        if not data:
            return False
        self.term.feed(data)
        return True

    def send(self, data):
        os.write(self.master, data)

    def line_settings(self):
        attrs = termios.tcgetattr(self.slave)
        return attrs[4], attrs[5], attrs[2] & FORMAT

    def close(self):
        for fd in (self.master, self.slave):
            os.close(fd)


# (what the host set, speed, character format bits). A pty holds only eight data bits
# without parity; the other formats are kept the same way (see the UART model's tests).
LINE_SETTINGS = [
    ("stty 1200 cstopb", termios.B1200, termios.CS8 | termios.CSTOPB),
    ("stty 300 -cstopb", termios.B300, termios.CS8),
]


def test_host_line_settings_stay_while_the_door_runs():
    for name, speed, cflags in LINE_SETTINGS:
        for fields in ({}, {"PortDriver": 3}):
            what = "%s %r" % (name, fields)
            with tempfile.TemporaryDirectory() as tmp:
                host = make_host(tmp, **fields)
                caller = TtyCaller(speed, cflags)
                run = RemoteRun(tmp, host, caller)
                try:
                    check(run.wait_for("Reason:"), "%s: no prompt:\n%s" % (what, caller.term.text()))
                    got = caller.line_settings()
                    check(got == (speed, speed, cflags),
                          "%s: the line runs at %r, the host set %r" % (what, got, (speed, speed, cflags)))
                    caller.send(b"hi\r")
                    rc = run.wait_exit(30)
                    check(rc == 0, "%s: exit code %r: %s" % (what, rc, run.output()))
                finally:
                    run.close()


if __name__ == "__main__":
    harness.run_cases([test_host_line_settings_stay_while_the_door_runs])
