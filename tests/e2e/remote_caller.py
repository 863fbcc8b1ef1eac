"""The caller's side of a remote run: a host directory set up for a remote call, a
caller on a pty or on a telnet connection, and a BBS terminal (pyte, with the ANSI-BBS
habits) that renders what the caller received."""

import os
import pty
import select
import socket
import subprocess
import time
import tty

import pyte

import harness
from harness import PCEHOST, KEOPAGER, check, clean_env

# Offset and size of the minutes-left field in the drop file; the rest of the record must
# come back as it was read.
TIME_LEFT_OFFSET = 0x525


def make_host(tmp, **fields):
    """A host directory for node 1 with the caller logged in remotely."""
    host = os.path.join(tmp, "host")
    subprocess.run([PCEHOST, "init", host, "--node", "1"], check=True, capture_output=True)
    sets = ["LocalLogin=0"] + ["%s=%s" % kv for kv in fields.items()]
    subprocess.run([PCEHOST, "set", os.path.join(host, "PCEDOOR.DA1"), *sets], check=True,
                   capture_output=True)
    return host


def read_records(host):
    with open(os.path.join(host, "PCEDOOR.DA1"), "rb") as f:
        drop = f.read()
    with open(os.path.join(host, "EXPRESS.CF1"), "rb") as f:
        cfg = f.read()
    return drop, cfg


def time_left(drop):
    return int.from_bytes(drop[TIME_LEFT_OFFSET:TIME_LEFT_OFFSET + 2], "little", signed=True)


def check_written_back(before, after, host, started, minutes=None):
    """Both records were written back whole: same bytes except the minutes left."""
    drop0, cfg0 = before
    drop1, cfg1 = after
    check(len(drop1) == len(drop0) and len(cfg1) == len(cfg0), "record sizes changed")
    o = TIME_LEFT_OFFSET
    check(drop1[:o] == drop0[:o] and drop1[o + 2:] == drop0[o + 2:],
          "drop file changed outside the minutes left")
    check(cfg1 == cfg0, "configuration changed")
    for name in ("PCEDOOR.DA1", "EXPRESS.CF1"):
        st = os.stat(os.path.join(host, name))
        check(st.st_mtime_ns >= started, "%s was not written back" % name)
    # Without a faked clock a call may run over the end of a minute.
    allowed = (minutes,) if minutes is not None else (time_left(drop0), time_left(drop0) - 1)
    check(time_left(drop1) in allowed, "minutes left %d, want %r" % (time_left(drop1), allowed))


class BbsScreen(pyte.Screen):
    """ANSI-BBS terminals home the cursor when they clear the screen."""

    def erase_in_display(self, how=0, *args, **kwargs):
        super().erase_in_display(how, *args, **kwargs)
        if how == 2:
            self.cursor_position()


class BbsStream(pyte.Stream):
    csi = dict(pyte.Stream.csi, s="save_cursor", u="restore_cursor")


class Terminal:
    """What the caller sees: code page 437 bytes rendered by pyte."""

    def __init__(self, cols=80, rows=23):
        self.screen = BbsScreen(cols, rows)
        self.stream = BbsStream(self.screen)
        self.raw = bytearray()

    def feed(self, data):
        self.raw += data
        self.stream.feed(data.decode("cp437"))

    def lines(self):
        return list(self.screen.display)

    def text(self):
        return "\n".join(self.screen.display)


class PtyCaller:
    """The caller on a pty: the door gets the slave as fd:N."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.term = Terminal()
        self.setting = "fd:%d" % self.slave
        self.pass_fds = (self.slave,)

    def started(self):
        os.close(self.slave)
        self.slave = None

    def pump(self, timeout=0.05):
        if self.master is None:
            return False
        data = harness.read_ready(self.master, timeout)
        if not data:
            return False
        self.term.feed(data)
        return True

    def send(self, data):
        os.write(self.master, data)

    def hang_up(self):
        os.close(self.master)
        self.master = None

    def close(self):
        for fd in (self.master, self.slave):
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self.master = self.slave = None


class TelnetCaller:
    """The caller on TCP loopback with telnet: the test listens, the door connects."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.setting = "tcp:127.0.0.1:%d,telnet" % self.listener.getsockname()[1]
        self.pass_fds = ()
        self.conn = None
        self.term = Terminal()
        self.state = 0  # 0 data, 1 after IAC, 2 option byte, 3 subnegotiation, 4 IAC in it
        self.negotiation = bytearray()

    def started(self):
        self.listener.settimeout(10)
        self.conn, _ = self.listener.accept()
        self.listener.close()

    def _strip(self, data):
        out = bytearray()
        for b in data:
            if self.state == 0:
                if b == 255:
                    self.state = 1
                else:
                    out.append(b)
            elif self.state == 1:
                if b == 255:
                    out.append(255)
                    self.state = 0
                elif b in (251, 252, 253, 254):
                    self.negotiation.append(b)
                    self.state = 2
                elif b == 250:
                    self.state = 3
                else:
                    self.state = 0
            elif self.state == 2:
                self.negotiation.append(b)
                self.state = 0
            elif self.state == 3:
                if b == 255:
                    self.state = 4
            elif self.state == 4:
                self.state = 0 if b == 240 else 3
        return bytes(out)

    def pump(self, timeout=0.05):
        if self.conn is None:
            return False
        r, _, _ = select.select([self.conn], [], [], timeout)
        if not r:
            return False
        try:
            data = self.conn.recv(65536)
        except OSError:
            return False
        if not data:
            return False
        self.term.feed(self._strip(data))
        return True

    def send(self, data):
        # A bare CR goes as CR NUL on a telnet line.
        self.conn.sendall(data.replace(b"\r", b"\r\0"))

    def hang_up(self):
        self.conn.close()
        self.conn = None

    def close(self):
        for s in (self.conn, self.listener):
            if s is not None:
                s.close()
        self.conn = None


class RemoteRun:
    """keopager -N1 for one caller, its local screen headless and dumped at exit."""

    def __init__(self, tmp, host, caller, args=(), wrapper=(), **env):
        self.caller = caller
        self.dump = os.path.join(tmp, "screen.txt")
        env.setdefault("VANTOR_CONSOLE", "headless")
        env.setdefault("VANTOR_SCREEN_DUMP", self.dump)
        # A caller with no setting is named by the host's drop file instead.
        if caller.setting:
            env["VANTOR_COM1"] = caller.setting
        self.env = clean_env(PCEXPRESS=host, **env)
        self.proc = subprocess.Popen(
            [*wrapper, KEOPAGER, "-N1", *args], cwd=tmp, env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            pass_fds=caller.pass_fds, start_new_session=True)
        caller.started()

    def wait_for(self, needle, timeout=10.0):
        end = time.time() + timeout
        while time.time() < end:
            if needle in self.caller.term.text():
                return True
            self.caller.pump(0.05)
            if self.proc.poll() is not None:
                while self.caller.pump(0.05):
                    pass
                break
        return needle in self.caller.term.text()

    def wait_exit(self, timeout=30.0):
        end = time.time() + timeout
        while time.time() < end:
            self.caller.pump(0.05)
            rc = self.proc.poll()
            if rc is not None:
                while self.caller.pump(0.1):
                    pass
                return rc
        self.proc.kill()
        raise AssertionError("door did not end within %.0f s" % timeout)

    def output(self):
        return self.proc.stdout.read().decode("utf-8", "replace")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.caller.close()
