"""A caller on a serial tty (tty:PATH, a pty here): the door takes the line at the rate and
character format the host set, and leaves both as they were while it runs, through the
UART driver and the FOSSIL driver. A host's serial port passed open (fd:N, or DOOR32.SYS
comm type 1) in its cooked modes is a tty line all the same: raw while the door runs, the
rate and format kept, the modes back as the host left them after."""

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


class CookedPortCaller(TtyCaller):
    """The caller at a pty whose slave the host holds open in its cooked modes (line
    editing, echo, CR to LF) at 1200 bit/s with two stop bits, and passes to the door."""

    def __init__(self):
        super().__init__(termios.B1200, termios.CS8 | termios.CSTOPB)
        attrs = termios.tcgetattr(self.slave)
        attrs[0] |= termios.ICRNL
        attrs[3] |= termios.ICANON | termios.ECHO
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.host_modes = termios.tcgetattr(self.slave)
        self.setting = "fd:%d" % self.slave
        self.pass_fds = (self.slave,)


def door32_serial(handle):
    return ("1\r\n%d\r\n1200\r\nMystic BBS 1.12\r\n7\r\nJo Caller\r\nJoC\r\n50\r\n45\r\n"
            "1\r\n1\r\n" % handle).encode()


def test_a_hosts_serial_port_passed_open_is_a_tty_line():
    for how in ("fd:N", "DOOR32.SYS"):
        with tempfile.TemporaryDirectory() as tmp:
            caller = CookedPortCaller()
            log = os.path.join(tmp, "door.log")
            env = {"VANTOR_LOG": log}
            if how == "fd:N":
                host = make_host(tmp)
            else:
                host = os.path.join(tmp, "bbs")
                os.mkdir(host)
                with open(os.path.join(host, "DOOR32.SYS"), "wb") as f:
                    f.write(door32_serial(caller.slave))
                caller.setting = None  # the drop file names the line
            run = RemoteRun(tmp, host, caller, **env)
            try:
                check(run.wait_for("Reason:"), "%s: no prompt:\n%s" % (how, caller.term.text()))
                during = termios.tcgetattr(caller.slave)
                check(not during[3] & (termios.ICANON | termios.ECHO) and
                      not during[0] & termios.ICRNL, "%s: the port is not raw: %r" % (how, during))
                check(caller.line_settings() == (termios.B1200, termios.B1200,
                                                 termios.CS8 | termios.CSTOPB),
                      "%s: the rate or format changed: %r" % (how, caller.line_settings()))
                start = len(caller.term.raw)
                caller.send(b"hello sysop\r")
                rc = run.wait_exit(30)
                check(rc == 0, "%s: exit code %r: %s" % (how, rc, run.output()))
                echoed = bytes(caller.term.raw[start:])
                check(echoed.count(b"hello sysop") <= 1 and b"hello sysop\r\n" not in echoed,
                      "%s: the port echoed the reason too: %r" % (how, echoed[:200]))
                check("reason typed (11 characters)" in open(log).read(),
                      "%s: the Enter did not end the reason:\n%s" % (how, open(log).read()))
                check(termios.tcgetattr(caller.slave) == caller.host_modes,
                      "%s: the host's modes are not back: %r" % (how, termios.tcgetattr(caller.slave)))
            finally:
                run.close()


if __name__ == "__main__":
    harness.run_cases([test_host_line_settings_stay_while_the_door_runs,
                       test_a_hosts_serial_port_passed_open_is_a_tty_line])
