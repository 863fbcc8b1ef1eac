"""The watch point under attack, from the far ends: a fake door serving a socket (another
user's, or one of this user that sends hostile sequences) gets neither the sysop's
terminal nor keys; sixteen silent connections cannot lock the sysop out; a viewer flooding
Backspace cannot hold up the caller's echo. The caller of the real door is served
throughout."""

import os
import re
import select
import socket
import struct
import subprocess
import tempfile
import threading

import harness
from harness import KEOPAGER, PCEHOST, PtyRun, TcpCaller, check, clean_env

NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]

# What a hostile door sends a viewer: a title, a clipboard write, a clear with the
# scrollback, the alternate screen, a mouse mode, a C1 CSI and raw controls, around text.
HOSTILE = (b"\x1b]0;PWNED-TITLE\x07\x1b]52;c;cm0gLXJmIH4=\x07\x1b[2J\x1b[3J\x1b[?1049h"
           b"\x1b[?1000h\x1b[5;10HFAKE DOOR SCREEN\x1bP+q544e\x1b\\\x1b[7;1H\x0e\xc2\x9b2J\x1b[6;10Hend")
SEQUENCES = [b"\x1b]0;", b"\x1b]52", b"\x1b[3J", b"\x1b[?1049h", b"\x1b[?1000h", b"\x1bP",
             b"\x0e", b"\xc2\x9b", b"PWNED"]
STATUS = ("node=1\tpid=4242\tviewers=0\tcaller=Evil\x1b]0;T\x07Name\x1b[2J\x07\tdoing=at the "
          "\x1b[31mprompt\xc2\x9b\xff\tleft=5\tidle=1\n")  # C1 CSI as UTF-8, a stray byte

FAKE_DOOR = r"""
import os, socket, sys
path, record, status = sys.argv[1], sys.argv[2], bytes.fromhex(sys.argv[3])
hostile = bytes.fromhex(sys.argv[4])
os.makedirs(os.path.dirname(path), exist_ok=True)
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(path)
os.chmod(path, 0o777)
s.listen(8)
def serve(c):
    c.sendall(b"+vantor-watch 1 node 1\n")
    data = c.recv(4096)
    with open(record, "ab") as f:
        f.write(data)
    if data[:1] == b"Q":
        c.sendall(status)
        c.close()
    elif data[:1] == b"H":
        c.sendall(hostile)
        while True:
            more = c.recv(4096)
            if not more:
                break
            with open(record, "ab") as f:
                f.write(more)
        c.close()
    else:
        c.close()
while True:
    c, _ = s.accept()
    try:
        serve(c)
    except OSError:
        c.close()
"""


class FakeDoor:
    """A process serving host/.vantor/node1.sock as a door would, but hostile."""

    def __init__(self, host, as_user=()):
        self.sock = os.path.join(host, ".vantor", "node1.sock")
        self.record = os.path.join(os.path.dirname(host), "fake-door-got")
        open(self.record, "wb").close()
        os.chmod(self.record, 0o666)
        self.proc = subprocess.Popen(list(as_user) + ["/usr/bin/python3", "-c", FAKE_DOOR, self.sock,
                                                      self.record, STATUS.encode("latin-1").hex(),
                                                      HOSTILE.hex()])
        check(harness.wait_until(lambda: os.path.exists(self.sock)), "the fake door's socket")

    def got(self):
        with open(self.record, "rb") as f:
            return f.read()

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class RealDoor:
    """A headless door on a node with a TCP caller at its prompt."""

    def __init__(self, host, node, **settings):
        harness.make_remote_node(host, node)
        self.caller = TcpCaller(telnet=False)
        self.proc = subprocess.Popen(
            [KEOPAGER, "-N%d" % node], cwd=host, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=clean_env(VANTOR_COM1=self.caller.endpoint, PCEXPRESS=harness.dos_dir(host),
                          VANTOR_CONSOLE="headless", **settings))
        self.caller.accept()
        check(self.caller.wait_for("Reason:"), "the caller got no paging screen")
        self.sock = os.path.join(host, ".vantor", "node%d.sock" % node)
        # The watch point opens once the door rests at its prompt.
        check(harness.wait_until(lambda: os.path.exists(self.sock)), "the door's socket is missing")

    def echoes(self, text):
        mark = len(self.caller.received)
        self.caller.send(text)
        return self.caller.wait_for(text, start=mark, timeout=20)

    def finish(self):
        self.caller.send(b"\r")
        rc = self.proc.wait(timeout=30)
        self.caller.close()
        return rc

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.caller.close()


def nodes(*args):
    return subprocess.run([PCEHOST, "nodes", *args], capture_output=True, text=True,
                          errors="replace", timeout=30)


def test_a_door_of_this_user_reaches_the_terminal_only_as_cells():
    with tempfile.TemporaryDirectory() as tmp:
        host = os.path.join(tmp, "host")
        fake = FakeDoor(host)
        try:
            viewer = PtyRun([PCEHOST, "watch", fake.sock])
            try:
                check(viewer.wait_for("FAKE DOOR SCREEN") and viewer.wait_for("end"),
                      "the door's text is not shown:\n" + viewer.text())
                viewer.send(b"\x1d")
                check(viewer.wait_exit(10) == 0, "the viewer's exit")
                for seq in SEQUENCES:
                    check(seq not in viewer.raw, "%r reached the terminal" % seq)
                # The text where the door put it: row 5, column 10.
                check(viewer.screen.display[4][9:25] == "FAKE DOOR SCREEN",
                      "row 5: %r" % viewer.screen.display[4])
            finally:
                viewer.close()
            # A node file as a door on another machine keeps it, as hostile.
            with open(os.path.join(host, ".vantor", "node5.json"), "wb") as f:
                f.write(b'{"node": 5, "machine": "far\xc2\x9b2J", "pid": 77, "caller": '
                        b'"Far\x1b[2J\xc2\x9d0;T\x07Away", "doing": "chat", "left": 3, '
                        b'"lease": 600}')
            out = nodes(host)
            check(out.returncode == 0 and "\x1b" not in out.stdout and "\x07" not in out.stdout
                  and "\x9b" not in out.stdout and "\x9d" not in out.stdout,
                  "control characters listed: %r" % out.stdout)
            check(re.search(r"^5 +77 +Far\S* +chat +3 +far$", out.stdout, re.M),
                  "the other machine's line: %r" % out.stdout)
            check(re.search(r"^1 +4242 +EvilName +at the prompt +5 +1 +no$", out.stdout, re.M),
                  "the fake door's line: %r" % out.stdout)
        finally:
            fake.stop()


def test_a_door_of_another_user_is_not_trusted():
    if os.geteuid() != 0:
        print("skipped: needs root to serve a socket as another user")
        return
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o755)
        host = os.path.join(tmp, "host")
        real = RealDoor(host, 2)
        os.chmod(host, 0o777)
        os.chmod(os.path.dirname(real.sock), 0o777)  # another user can put a socket there
        fake = FakeDoor(host, NOBODY)
        try:
            viewer = PtyRun([PCEHOST, "watch", host, "--node", "1"])
            try:
                rc = viewer.wait_exit(10)
                check(rc == 1 and "served by uid 65534" in viewer.text() and
                      "not trusted" in viewer.text(), "root's viewer: %r\n%s" % (rc, viewer.text()))
                for seq in SEQUENCES + [b"FAKE DOOR"]:
                    check(seq not in viewer.raw, "%r reached root's terminal" % seq)
            finally:
                viewer.close()
            out = nodes(host)
            check(re.search(r"^2 +%d " % real.proc.pid, out.stdout, re.M) and
                  not re.search(r"^1 ", out.stdout, re.M) and "Evil" not in out.stdout and
                  "served by uid 65534" in out.stderr, "pcehost nodes: %r %r" %
                  (out.stdout, out.stderr))
            check(fake.got() == b"", "the fake door got bytes from root: %r" % fake.got())
            check(real.echoes(b"typed"), "the real door's caller was not served")

            # Asked for, the other user's door is watched: as cells, never its sequences.
            viewer = PtyRun([PCEHOST, "watch", fake.sock, "--any-user"])
            try:
                check(viewer.wait_for("FAKE DOOR SCREEN"), "--any-user:\n" + viewer.text())
                viewer.send(b"\x1d")
                check(viewer.wait_exit(10) == 0, "the --any-user viewer's exit")
                for seq in SEQUENCES:
                    check(seq not in viewer.raw, "%r reached root's terminal" % seq)
            finally:
                viewer.close()
            out = nodes(host, "--any-user")
            check(re.search(r"^1 +4242 +EvilName +at the prompt ", out.stdout, re.M) and
                  "\x1b" not in out.stdout, "pcehost nodes --any-user: %r" % out.stdout)
            check(real.finish() == 0, "the real door did not end normally")
        finally:
            fake.stop()
            real.kill()


def connect_silently(sock, count, into):
    """count connections to the door's socket that never greet, added to into (the caller
    closes them, also when a connection fails midway)."""
    for _ in range(count):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        into.append(s)
        s.connect(sock)


def test_silent_connections_cannot_lock_the_sysop_out():
    with tempfile.TemporaryDirectory() as tmp:
        host = os.path.join(tmp, "host")
        door = RealDoor(host, 1)
        silent = []
        try:
            connect_silently(door.sock, 16, silent)
            out = nodes(host)
            check(re.search(r"^1 +- +- +busy ", out.stdout, re.M), "pcehost nodes: %r" % out.stdout)
            r = subprocess.run([PCEHOST, "watch", host, "--node", "1"], capture_output=True,
                               text=True, timeout=20)
            check(r.returncode == 1 and "busy: node 1 has 16 connections already" in r.stderr,
                  "a viewer while every slot is taken: %d %r" % (r.returncode, r.stderr))
            check(door.echoes(b"still"), "the caller was not served beside the silent connections")

            # The door closes connections that never greet: each sees its end.
            def closed(s):
                while select.select([s], [], [], 0)[0]:
                    try:
                        if not s.recv(4096):  # past the greeting: the end
                            return True
                    except ConnectionResetError:
                        return True
                return False
            check(harness.wait_until(lambda: all(closed(s) for s in silent), timeout=60),
                  "the silent connections were not closed")
            viewer = PtyRun([PCEHOST, "watch", host, "--node", "1"])
            try:
                check(viewer.wait_for("Reason:"), "the sysop could not watch after:\n" +
                      viewer.text())
                check(re.search(r"^1 +%d +.* at the prompt .* yes$" % door.proc.pid,
                                nodes(host).stdout, re.M), "not listed as watched")
            finally:
                viewer.close()
            check(door.echoes(b" too"), "the caller was not served after")
            check(door.finish() == 0, "the door did not end normally")
        finally:
            for s in silent:
                s.close()
            door.kill()


def test_the_connection_limit_is_the_sysops_setting():
    """With VANTOR_WATCH_CONNECTIONS=3 the fourth connection is answered busy, and a slot
    given up is a viewer's again."""
    with tempfile.TemporaryDirectory() as tmp:
        host = os.path.join(tmp, "host")
        door = RealDoor(host, 1, VANTOR_WATCH_CONNECTIONS="3")
        silent = []
        try:
            connect_silently(door.sock, 3, silent)
            r = subprocess.run([PCEHOST, "watch", host, "--node", "1"], capture_output=True,
                               text=True, timeout=20)
            check(r.returncode == 1 and "busy: node 1 has 3 connections already" in r.stderr,
                  "the fourth connection: %d %r" % (r.returncode, r.stderr))
            silent.pop().close()
            viewer = PtyRun([PCEHOST, "watch", host, "--node", "1"])
            try:
                check(viewer.wait_for("Reason:"), "no viewer in the slot given up:\n" +
                      viewer.text())
            finally:
                viewer.close()
            check(door.echoes(b"limit"), "the caller was not served")
            check(door.finish() == 0, "the door did not end normally")
        finally:
            for s in silent:
                s.close()
            door.kill()


def test_a_backspace_flood_from_a_viewer_does_not_hold_up_the_callers_echo():
    with tempfile.TemporaryDirectory() as tmp:
        host = os.path.join(tmp, "host")
        door = RealDoor(host, 1)
        stop = threading.Event()
        v = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            v.connect(door.sock)
            hello = bytes([1]) + struct.pack("<HH", 80, 25) + bytes([0x7F, 0]) + b"xterm"
            v.sendall(b"H" + struct.pack("<H", len(hello)) + hello)
            keys = b"x\x7f" * 500  # a key and Backspace, as fast as the door takes them
            frame = b"K" + struct.pack("<H", len(keys)) + keys

            def flood():
                try:
                    while not stop.is_set():
                        v.sendall(frame)
                except OSError:
                    pass

            def drain():  # the viewer reads its screen, so it is never dropped for a backlog
                try:
                    while not stop.is_set() and v.recv(65536):
                        pass
                except OSError:
                    pass
            threads = [threading.Thread(target=flood), threading.Thread(target=drain)]
            for t in threads:
                t.start()
            caller = door.caller
            def flooding():
                caller.pump(0.01)
                return caller.received.count(b"x") > 5000
            check(harness.wait_until(flooding, timeout=30),
                  "the viewer's keys did not reach the door")
            # Between the caller's key and its echo only a pass's worth of the viewer's keys
            # is taken (16); a door that read the viewer first took thousands.
            while caller.pump(0):
                pass
            for letter in (b"Q", b"R", b"S"):
                mark = len(caller.received)
                caller.send(letter)
                check(caller.wait_for(letter, start=mark, timeout=60),
                      "the caller's %r was never echoed" % letter)
                between = caller.received[mark:caller.received.index(letter, mark)]
                check(between.count(b"x") < 300, "%d of the viewer's keys went before the "
                      "caller's %r" % (between.count(b"x"), letter))
            stop.set()
            v.shutdown(socket.SHUT_RDWR)
            for t in threads:
                t.join(10)
            check(door.echoes(b"done"), "the caller was not served after the flood")
            check(door.finish() == 0, "the door did not end normally")
        finally:
            stop.set()
            v.close()
            door.kill()


if __name__ == "__main__":
    harness.run_cases([test_a_door_of_this_user_reaches_the_terminal_only_as_cells,
                       test_a_door_of_another_user_is_not_trusted,
                       test_silent_connections_cannot_lock_the_sysop_out,
                       test_the_connection_limit_is_the_sysops_setting,
                       test_a_backspace_flood_from_a_viewer_does_not_hold_up_the_callers_echo])
