"""The sysop watches and drives headless doors from other terminals: `pcehost watch` in
tmux windows shows the door's local screen cell for cell as its screen dump has it, its
keys are the door's local keys, viewers that die or stall harm nothing, other users are
refused, `pcehost nodes` lists the running doors, and the socket goes at every end."""

import os
import re
import signal
import socket
import struct
import subprocess
import tempfile
import time

import harness
from harness import KEOPAGER, PCEHOST, TcpCaller, check, clean_env

FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
# PC colours 0-7 as ANSI colour numbers.
ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def in_chat(host):
    """Whether pcehost nodes lists node 1 of host in a chat."""
    nodes = subprocess.run([PCEHOST, "nodes", host], capture_output=True, text=True)
    return re.search(r"^1 +\d+ .* chat ", nodes.stdout, re.M) is not None


def wait_until(cond, timeout=10.0, what="condition", shown=None):
    end = time.time() + timeout
    while time.time() < end:
        v = cond()
        if v:
            return v
        time.sleep(0.05)
    raise harness.Fail("timed out waiting for " + what + ("; it shows:\n" + shown() if shown else ""))


class Door:
    """A headless door on a node of a host directory with a TCP caller attached."""

    def __init__(self, host, node, extra_env=None, name=None):
        if not os.path.exists(os.path.join(host, "PCEDOOR.DA%d" % node)):
            harness.make_remote_node(host, node)
            if name:
                subprocess.run([PCEHOST, "set", os.path.join(host, "PCEDOOR.DA%d" % node),
                                "UserName=%s" % name], check=True, capture_output=True)
        self.host, self.node = host, node
        self.dump = os.path.join(host, "dump%d.txt" % node)
        self.caller = TcpCaller(telnet=False)
        env = dict(VANTOR_COM1=self.caller.endpoint, PCEXPRESS=harness.dos_dir(host),
                   VANTOR_CONSOLE="headless", VANTOR_SCREEN_DUMP=self.dump)
        if os.path.exists(FAKETIME_LIB):
            # The wall clock starts at a minute's beginning, so the minutes left stay put.
            env.update(LD_PRELOAD=FAKETIME_LIB, FAKETIME="@2026-12-22 10:00:02",
                       FAKETIME_DONT_FAKE_MONOTONIC=1,
                       ASAN_OPTIONS=":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                           "verify_asan_link_order=0"])))
        env.update(extra_env or {})
        self.stderr = os.path.join(host, "stderr%d.txt" % node)
        self.proc = subprocess.Popen([KEOPAGER, "-N%d" % node], cwd=host, env=clean_env(**env),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(self.stderr, "wb"))
        self.caller.accept()
        self.sock = os.path.join(host, ".vantor", "node%d.sock" % node)

    def wait_serving(self):
        wait_until(lambda: os.path.exists(self.sock), what="the door's socket")
        # The socket exists from bind on; wait until the door is at its prompt.
        check(self.caller.wait_for("Reason:"), "the caller never got the paging screen")

    def finish(self, reason="watched"):
        self.caller.send(reason + "\r")
        rc = self.proc.wait(timeout=30)
        self.caller.close()
        return rc

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.caller.close()


class Tmux:
    """A private tmux server; each viewer is a session of its own size whose output is
    also piped to a file, so bells can be counted."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.base = ["tmux", "-f", "/dev/null", "-S", os.path.join(tmp, "tmux.sock")]

    def tmux(self, *args):
        r = subprocess.run(self.base + list(args), capture_output=True, timeout=10,
                           env=clean_env(TERM="xterm"))
        check(r.returncode == 0, "tmux %s: %r" % (args[0], r.stderr))
        return r.stdout.decode("utf-8", "replace")

    def viewer(self, name, cols, rows, *args):
        cmd = " ".join([PCEHOST, "watch", *args])
        self.tmux("new-session", "-d", "-s", name, "-x", str(cols), "-y", str(rows), cmd)
        self.tmux("set-option", "-t", name, "remain-on-exit", "on")
        self.tmux("pipe-pane", "-t", name, "-O", "cat >> " + self.raw_path(name))

    def raw_path(self, name):
        return os.path.join(self.tmp, name + ".raw")

    def keys(self, name, *keys):
        self.tmux("send-keys", "-t", name, *keys)

    def cells(self, name, history=False):
        out = self.tmux("capture-pane", "-p", "-e", "-N", "-t", name, *(["-S", "-"] if history else []))
        # tmux carries the attributes on from one line to the next.
        state = [37, 40, False]
        return [parse_sgr_line(l, state) for l in out.split("\n")[:-1]]

    def ended(self, name):
        """The viewer's process has ended (tmux may keep it unreaped a while)."""
        pid = int(self.tmux("display-message", "-p", "-t", name, "#{pane_pid}").strip())
        try:
            return harness.proc_state(pid) == "Z"
        except OSError:
            return True

    def text(self, name):
        return self.tmux("capture-pane", "-p", "-t", name)

    def close(self):
        subprocess.run(self.base + ["kill-server"], capture_output=True)


def parse_sgr_line(line, state):
    """One captured line as cells (char, fg, bg, blink); colours as SGR numbers. state
    holds the attributes in force, from the line before and for the next."""
    cells = []
    fg, bg, blink = state
    i = 0
    while i < len(line):
        m = re.match(r"\x1b\[([0-9;]*)m", line[i:])
        if m:
            for p in (m.group(1) or "0").split(";"):
                n = int(p or 0)
                if n == 0:
                    fg, bg, blink = 37, 40, False
                elif n == 5:
                    blink = True
                elif n == 25:
                    blink = False
                elif 30 <= n <= 37 or 90 <= n <= 97:
                    fg = n
                elif n == 39:
                    fg = 37
                elif 40 <= n <= 47:
                    bg = n
                elif n == 49:
                    bg = 40
            i += m.end()
            continue
        cells.append((line[i], fg, bg, blink))
        i += 1
    state[:] = [fg, bg, blink]
    return cells


def dump_cells(path):
    """The screen dump as rows of cells (char, fg, bg, blink), colours as SGR numbers."""
    text, attrs = harness.read_dump(path)
    rows = []
    for t, a in zip(text, attrs):
        row = []
        for ch, at in zip(t, a):
            f = at & 15
            row.append((ch, 30 + ANSI[f] if f < 8 else 90 + ANSI[f - 8],
                        40 + ANSI[(at >> 4) & 7], bool(at & 0x80)))
        rows.append(row)
    return rows


def same_cells(want, got):
    """Cell-for-cell equality of the screen rows; a blank cell's colours do not show."""
    def norm(c):
        return (" ", 0, c[2], False) if c[0] == " " else c
    for y, row in enumerate(want):
        g = got[y] if y < len(got) else []
        g = g + [(" ", 37, 40, False)] * (len(row) - len(g))
        for x, c in enumerate(row):
            if norm(c) != norm(g[x]):
                return "row %d col %d: door %r, viewer %r" % (y + 1, x + 1, c, g[x])
    return None


def find_screen(want, captured):
    """Where the door's rows stand in a viewer's history; None when they are not there."""
    for top in range(len(captured) - len(want) + 1):
        if same_cells(want, captured[top:top + len(want)]) is None:
            return top
    return None


def holds_screen(tm, name, want):
    """The viewer's history holds the door's rows (tmux may still be reading the last)."""
    return find_screen(want, [r[:80] for r in tm.cells(name, history=True)]) is not None


def plain(data):
    """The caller's text without its colour sequences (the chat colours every key)."""
    return re.sub(rb"\x1b\[[0-9;]*[A-Za-z]", b"", bytes(data)).decode("latin-1")


def view(tm, name, rows=25):
    return [r[:80] for r in tm.cells(name)[:rows]]


def test_two_viewers_show_and_drive_the_door():
    with tempfile.TemporaryDirectory() as tmp:
        host = os.path.join(tmp, "host")
        tm = Tmux(tmp)
        door = Door(host, 1, name="Jo Caller")
        try:
            door.wait_serving()
            tm.viewer("a", 80, 25, host, "--node", "1")
            tm.viewer("b", 100, 30, door.sock, "--no-bell")

            # Before paging: both show the paging screen with the reason field, alike.
            for v in ("a", "b"):
                wait_until(lambda: "Reason:" in tm.text(v), what="viewer %s's screen" % v)
            wait_until(lambda: same_cells(view(tm, "a"), view(tm, "b")) is None,
                       what="both viewers to show the same screen")

            # A viewer's terminal made smaller than the screen shows the part around the
            # cursor with a one-line notice, and all of it again when it grows back.
            tm.tmux("resize-window", "-t", "b", "-x", "60", "-y", "20")
            wait_until(lambda: "terminal is 60x20, the screen needs 80x25: clipped" in tm.text("b"),
                       what="the clipped notice", shown=lambda: tm.text("b"))
            tm.tmux("resize-window", "-t", "b", "-x", "100", "-y", "30")
            wait_until(lambda: same_cells(view(tm, "a"), view(tm, "b")) is None,
                       what="viewer b whole again", shown=lambda: tm.text("b"))

            # F2 and Shift-Up typed in one viewer change the status bar in both.
            tm.keys("a", "F2")
            for v in ("a", "b"):
                wait_until(lambda: "Min [ 60]" in tm.text(v), what="page 2 in viewer " + v)
            tm.keys("a", "S-Up")
            for v in ("a", "b"):
                wait_until(lambda: "Min [ 61]" in tm.text(v), what="a minute more in " + v)

            # Alt-C chat typed in a viewer reaches the caller; Esc in the viewer ends it.
            mark = len(door.caller.received)
            tm.keys("a", "M-c")
            wait_until(lambda: in_chat(host), what="the chat started")
            tm.keys("a", "-l", "hi sysop")
            def chat_arrived():
                door.caller.pump(0.05)
                return "hi sysop" in plain(door.caller.received[mark:])
            wait_until(chat_arrived, what="the chat typed in a viewer at the caller")
            nodes = subprocess.run([PCEHOST, "nodes", host], capture_output=True, text=True)
            check(re.search(r"^1 +\d+ +Jo Caller +chat +61 .* yes$", nodes.stdout, re.M),
                  "pcehost nodes during the chat:\n" + nodes.stdout)
            tm.keys("a", "Escape")
            wait_until(lambda: not in_chat(host), what="the chat ended")

            # During paging the bar grows in both viewers alike.
            door.caller.send("watched\r")
            wait_until(lambda: re.search(r"^1 +\d+ +Jo Caller +paging ", subprocess.run(
                [PCEHOST, "nodes", host], capture_output=True, text=True).stdout, re.M),
                what="pcehost nodes to say paging")
            bar_row = 2 + 11  # the bar takes two rows above the window

            def partial_bar_alike():
                a, b = view(tm, "a"), view(tm, "b")
                blocks = "".join(c[0] for c in a[bar_row][26:62]).count("\u2588")
                return 0 < blocks < 36 and same_cells(a, b) is None
            wait_until(partial_bar_alike, timeout=8, what="a growing bar in both viewers")

            rc = door.proc.wait(timeout=30)
            check(rc == 0, "door exit code %r" % rc)
            door.caller.close()

            # After: both viewers hold the door's last screen cell for cell, as it dumped it.
            want = dump_cells(door.dump)
            for v in ("a", "b"):
                wait_until(lambda: tm.ended(v), what="viewer %s to end" % v,
                           shown=lambda: tm.text(v))
                wait_until(lambda: holds_screen(tm, v, want), timeout=5,
                           what="viewer %s to hold the dumped screen" % v,
                           shown=lambda: tm.text(v))

            # The tone rang the bell of the viewer that wants one only.
            with open(tm.raw_path("a"), "rb") as f:
                check(b"\x07" in f.read(), "no bell in viewer a")
            with open(tm.raw_path("b"), "rb") as f:
                check(b"\x07" not in f.read(), "a bell in the --no-bell viewer")

            show = subprocess.run([PCEHOST, "show", os.path.join(host, "PCEDOOR.DA1")],
                                  capture_output=True, text=True).stdout
            check(re.search(r"^TimeLeft: 61$", show, re.M), "TimeLeft written back:\n" + show)
            check(not os.path.exists(door.sock), "the socket is left after a normal end")
        finally:
            door.kill()
            tm.close()


class StalledViewer:
    """A viewer that says hello with a small receive buffer and then never reads."""

    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.s.connect(path)
        hello = bytes([1]) + struct.pack("<HH", 80, 25) + bytes([0x7F, 0]) + b"xterm"
        self.s.sendall(b"H" + struct.pack("<H", len(hello)) + hello)


def test_dead_and_stalled_viewers_leave_the_call_alone():
    with tempfile.TemporaryDirectory() as tmp:
        host = os.path.join(tmp, "host")
        tm = Tmux(tmp)
        log = os.path.join(tmp, "door.log")
        door = Door(host, 1, extra_env={"VANTOR_LOG": log})
        try:
            door.wait_serving()
            tm.viewer("a", 80, 25, host)
            stalled = StalledViewer(door.sock)
            killed = harness.PtyRun([PCEHOST, "watch", host, "--node", "1"])
            check(killed.wait_for("Reason:"), "the viewer to be killed never showed the screen")
            os.kill(killed.proc.pid, signal.SIGKILL)
            killed.proc.wait()
            killed.close()
            # Ctrl-] detaches and a termination signal ends a viewer: each puts its
            # terminal back as it found it, and the door goes on.
            for how, want_rc in (("ctrl-]", 0), ("SIGTERM", 128 + signal.SIGTERM),
                                 ("SIGHUP", 128 + signal.SIGHUP)):
                v = harness.PtyRun([PCEHOST, "watch", host])
                try:
                    check(v.wait_for("Reason:"), "viewer for %s never showed the screen" % how)
                    check(v.tty_attrs() != v.saved_attrs, "the viewer's terminal is not raw")
                    if how == "ctrl-]":
                        v.send(b"\x1d")
                    else:
                        v.proc.send_signal(getattr(signal, how))
                    rc = v.wait_exit(10)
                    check(rc == want_rc, "%s: viewer exit %r" % (how, rc))
                    check(v.tty_attrs() == v.saved_attrs, "%s left the terminal raw" % how)
                    if how == "ctrl-]":
                        check("detached" in v.text(), "no word of the detach:\n" + v.text())
                finally:
                    v.close()
            check(door.proc.poll() is None, "the door ended with its viewers")

            # One more stays until the door ends: its terminal is put back then too.
            last = harness.PtyRun([PCEHOST, "watch", host])
            try:
                check(last.wait_for("Reason:"), "the last viewer never showed the screen")
                door.caller.send("still here\r")
                check(door.caller.wait_for("Keo pager", timeout=20), "the call did not go on")
                rc = door.proc.wait(timeout=30)
                check(rc == 0, "door exit code %r" % rc)
                check(last.wait_exit(10) == 0, "the last viewer's exit code at the door's end")
                check(last.tty_attrs() == last.saved_attrs, "the door's end left the viewer raw")
            finally:
                last.close()
            wait_until(lambda: tm.ended("a"), what="viewer a to end",
                       shown=lambda: tm.text("a"))
            wait_until(lambda: holds_screen(tm, "a", dump_cells(door.dump)), timeout=5,
                       what="the remaining viewer to hold the door's last screen",
                       shown=lambda: tm.text("a"))
            stalled.s.close()
            # The log tells each viewer's coming and the killed one's going.
            with open(log) as f:
                lines = f.read().split("\n")
            attached = [l for l in lines if " node 1 pid %d watch: viewer attached" % door.proc.pid in l]
            left = [l for l in lines if "watch: viewer left" in l and "pid %d)" % killed.proc.pid in l]
            check(len(attached) == 7 and len(left) == 1, "log:\n" + "\n".join(lines))
        finally:
            door.kill()
            tm.close()


def test_another_user_is_refused():
    nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    if os.geteuid() != 0:
        print("skipped: needs root to run a viewer as another user")
        return
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o755)
        host = os.path.join(tmp, "host")
        # The default place: the private folder keeps another user from the socket at all.
        door = Door(host, 1)
        try:
            door.wait_serving()
            check(os.stat(os.path.dirname(door.sock)).st_mode & 0o777 == 0o700, "folder mode")
            check(os.stat(door.sock).st_mode & 0o777 == 0o600, "socket mode")
            r = subprocess.run(nobody + [PCEHOST, "watch", door.sock], capture_output=True,
                               text=True, timeout=10)
            check(r.returncode == 1 and "ermission denied" in r.stderr,
                  "a viewer as nobody: %d %r" % (r.returncode, r.stderr))
        finally:
            door.kill()
        # A socket another user can reach (VANTOR_WATCH in an open folder, opened up): the
        # door itself says no, naming the users it serves.
        open_dir = os.path.join(tmp, "open")
        os.mkdir(open_dir)
        os.chmod(open_dir, 0o777)
        path = os.path.join(open_dir, "door.sock")
        door = Door(host, 1, extra_env={"VANTOR_WATCH": path})
        try:
            door.wait_serving = lambda: wait_until(lambda: os.path.exists(path), what="socket")
            door.wait_serving()
            os.chmod(path, 0o666)
            r = subprocess.run(nobody + [PCEHOST, "watch", path, "--any-user"],
                               capture_output=True, text=True, timeout=10)
            check(r.returncode == 1 and "refused" in r.stderr and "uid 65534" in r.stderr,
                  "a viewer as nobody: %d %r" % (r.returncode, r.stderr))
            check(door.proc.poll() is None, "the door ended")
            check(door.finish() == 0, "the door did not end normally")
            check(not os.path.exists(path), "the named socket is left")
        finally:
            door.kill()


def test_nodes_lists_the_running_doors():
    with tempfile.TemporaryDirectory() as tmp:
        host = os.path.join(tmp, "host")
        tm = Tmux(tmp)
        doors = []
        try:
            for node, name in ((1, "Ann One"), (2, "Bob Two"), (3, "Cy Three")):
                harness.make_remote_node(host, node)
                subprocess.run([PCEHOST, "set", os.path.join(host, "PCEDOOR.DA%d" % node),
                                "UserName=%s" % name, "TimeLeft=%d" % (10 * node)],
                               check=True, capture_output=True)
                doors.append(Door(host, node))
            for d in doors:
                d.wait_serving()
            # A socket left by a killed door: not running, not listed.
            stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            stale.bind(os.path.join(host, ".vantor", "node7.sock"))
            stale.close()
            tm.viewer("v", 80, 25, host, "--node", "2")
            wait_until(lambda: "Reason:" in tm.text("v"), what="the viewer of node 2")

            out = subprocess.run([PCEHOST, "nodes", host], capture_output=True, text=True,
                                 timeout=20).stdout
            lines = out.strip().split("\n")
            check(len(lines) == 4 and lines[0].split()[:3] == ["NODE", "PID", "CALLER"],
                  "pcehost nodes:\n" + out)
            for line, d, (name, left, viewer) in zip(lines[1:], doors, (
                    ("Ann One", 10, "no"), ("Bob Two", 20, "yes"), ("Cy Three", 30, "no"))):
                m = re.match(r"(\d+) +(\d+) +(.+?) +at the prompt +(\d+) +(\d+) +(yes|no)$", line)
                check(m and (int(m.group(1)), int(m.group(2)), m.group(3), int(m.group(4)),
                             m.group(6)) == (d.node, d.proc.pid, name, left, viewer),
                      "node %d's line: %r" % (d.node, line))
            for d in doors:
                check(d.finish() == 0, "door %d did not end normally" % d.node)
            out = subprocess.run([PCEHOST, "nodes", host], capture_output=True, text=True).stdout
            check(out.startswith("no door is running"), "after the end:\n" + out)

            # A door on a listening line is awaiting its call until the caller comes.
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                port = s.getsockname()[1]
            listening = subprocess.Popen(
                [KEOPAGER, "-N1"], cwd=host, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                env=clean_env(VANTOR_COM1="listen:127.0.0.1:%d" % port,
                              PCEXPRESS=harness.dos_dir(host), VANTOR_CONSOLE="headless"))

            def doing():
                out = subprocess.run([PCEHOST, "nodes", host], capture_output=True,
                                     text=True).stdout
                m = re.search(r"^1 +%d +Ann One +(.+?) +-?\d+ +\S+ +(yes|no)$" % listening.pid, out,
                              re.M)
                return m.group(1) if m else out
            viewer = None
            try:
                wait_until(lambda: doing() == "awaiting call", what="awaiting call", shown=doing)
                # A viewer sees why, as the door's own terminal would show it, until the call.
                viewer = harness.PtyRun([PCEHOST, "watch", host, "--node", "1"])
                waiting = "waiting for a caller on 127.0.0.1:%d" % port
                check(viewer.wait_for(waiting), "the viewer's screen:\n" + viewer.text())
                caller = socket.create_connection(("127.0.0.1", port), timeout=5)
                wait_until(lambda: doing() == "at the prompt", what="the prompt", shown=doing)
                check(viewer.wait_for("Reason:"), "the viewer's screen:\n" + viewer.text())
                check(waiting not in viewer.text(), "the notice stayed:\n" + viewer.text())
                caller.close()
                check(listening.wait(timeout=20) == 99, "the hung-up door's exit code")
            finally:
                if viewer:
                    viewer.close()
                if listening.poll() is None:
                    listening.kill()
                    listening.wait()
        finally:
            for d in doors:
                d.kill()
            tm.close()


def test_socket_is_gone_after_every_end():
    with tempfile.TemporaryDirectory() as tmp:
        host = os.path.join(tmp, "host")
        for how, want_rc in ((signal.SIGTERM, 143), (signal.SIGHUP, 99)):
            door = Door(host, 1)
            try:
                door.wait_serving()
                door.proc.send_signal(how)
                rc = door.proc.wait(timeout=20)
                check(rc == want_rc, "%s: exit %r" % (how.name, rc))
                check(not os.path.exists(os.path.join(host, ".vantor")),
                      "%s left the socket's folder" % how.name)
            finally:
                door.kill()

        # SIGKILL leaves the socket; the next door on the node replaces it and ends clean.
        door = Door(host, 1)
        door.wait_serving()
        door.kill()
        check(os.path.exists(door.sock), "a killed door cannot remove its socket")
        door = Door(host, 1)
        try:
            door.wait_serving()
            out = subprocess.run([PCEHOST, "nodes", host], capture_output=True, text=True).stdout
            check(re.search(r"^1 +%d " % door.proc.pid, out, re.M), "after restart:\n" + out)
            check(door.finish() == 0, "the restarted door did not end normally")
            check(not os.path.exists(door.sock), "the replaced socket is left")
        finally:
            door.kill()

        # What is not a stale socket is never followed nor removed: the door runs unserved.
        target = os.path.join(tmp, "target")
        with open(target, "w") as f:
            f.write("keep")
        vantor = os.path.join(host, ".vantor")
        for plant in ("link", "file"):
            os.makedirs(vantor, mode=0o700, exist_ok=True)
            sock = os.path.join(vantor, "node1.sock")
            if plant == "link":
                os.symlink(target, sock)
            else:
                open(sock, "w").close()
            door = Door(host, 1)
            try:
                check(door.caller.wait_for("Reason:"), "the door did not start")
                check(door.finish() == 0, "the door did not end normally")
                with open(door.stderr) as f:
                    err = f.read()
                check("not served" in err, "no notice of the unserved console: %r" % err)
                check(os.path.lexists(sock) and open(target).read() == "keep",
                      "the planted %s was touched" % plant)
            finally:
                door.kill()
            os.unlink(sock)
        # A link planted in the folder's place is not followed either.
        os.rmdir(vantor)
        elsewhere = os.path.join(tmp, "elsewhere")
        os.mkdir(elsewhere)
        os.symlink(elsewhere, vantor)
        door = Door(host, 1)
        try:
            check(door.caller.wait_for("Reason:"), "the door did not start")
            check(door.finish() == 0, "the door did not end normally")
            check(os.listdir(elsewhere) == [], "the door served through a planted link")
        finally:
            door.kill()
        os.unlink(vantor)

        # VANTOR_WATCH=off: the door serves nothing and no viewer finds it.
        door = Door(host, 1, extra_env={"VANTOR_WATCH": "off"})
        try:
            check(door.caller.wait_for("Reason:"), "the door did not start")
            check(not os.path.lexists(vantor), "a socket's folder made with VANTOR_WATCH=off")
            out = subprocess.run([PCEHOST, "nodes", host], capture_output=True, text=True).stdout
            check(out.startswith("no door is running"), "pcehost nodes:\n" + out)
            r = subprocess.run([PCEHOST, "watch", host, "--node", "1"], capture_output=True,
                               text=True, timeout=10)
            check(r.returncode == 1 and r.stderr.strip(), "pcehost watch: %d %r" %
                  (r.returncode, r.stderr))
            check(door.finish() == 0, "the unserved door did not end normally")
        finally:
            door.kill()


def test_tall_screen_reaches_every_viewer():
    """Shift-End typed in a viewer turns the door's screen to 50 lines: a viewer attached
    then gets all of them at once, as one watching since before has them, and a 25-line
    viewer shows its part with the notice."""
    with tempfile.TemporaryDirectory() as tmp:
        host = os.path.join(tmp, "host")
        tm = Tmux(tmp)
        door = Door(host, 1, name="Jo Caller")
        try:
            door.wait_serving()
            tm.viewer("small", 80, 25, host)
            tm.viewer("before", 100, 60, host)
            for v in ("small", "before"):
                wait_until(lambda: "Reason:" in tm.text(v), what="viewer %s's screen" % v)
            tm.keys("small", "S-End")
            wait_until(lambda: "the screen needs 80x50: clipped" in tm.text("small"),
                       what="the clipped notice", shown=lambda: tm.text("small"))
            # A chat down to the bottom rows fills the tall screen.
            tm.keys("small", "M-c")
            wait_until(lambda: in_chat(host), what="the chat started")
            for i in range(44):
                tm.keys("small", "-l", "row%02d" % i)
                tm.keys("small", "Enter")
            wait_until(lambda: "row43" in tm.text("before"), what="the chat's last row",
                       shown=lambda: tm.text("before"))
            tm.viewer("after", 80, 50, host)
            # More rows than 25 at once: the first chat rows are still there with the last.
            wait_until(lambda: "row43" in tm.text("after") and "row05" in tm.text("after"),
                       what="the tall screen at attach", shown=lambda: tm.text("after"))
            wait_until(lambda: same_cells(view(tm, "before", 50), view(tm, "after", 50)) is None,
                       what="the same 50 rows in both viewers",
                       shown=lambda: same_cells(view(tm, "before", 50), view(tm, "after", 50)))
            check(view(tm, "before", 60)[50:] == [[]] * 10 or
                  all(c[0] == " " for r in view(tm, "before", 60)[50:] for c in r),
                  "drawing below the 50 rows:\n" + tm.text("before"))
            check("row43" in tm.text("small"), "the small viewer lost the cursor's rows:\n" +
                  tm.text("small"))
            tm.keys("small", "Escape")
            wait_until(lambda: not in_chat(host), what="the chat ended")
            check(door.finish() == 0, "the door did not end normally")
        finally:
            door.kill()
            tm.close()


def sleeping(arg):
    """Whether a `sleep ARG` process runs."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if f.read() == b"sleep\0" + arg.encode() + b"\0":
                    return True
        except OSError:
            pass
    return False


def test_shell_through_a_viewer():
    """Alt-J typed in a viewer of a headless door gives that viewer the shell, with its
    own Ctrl-C; a viewer joining meanwhile sees the shell's screen at once; when the shell
    ends the viewer shows the door's screen again."""
    with tempfile.TemporaryDirectory() as tmp:
        host = os.path.join(tmp, "host")
        tm = Tmux(tmp)
        door = Door(host, 1, name="Jo Caller", extra_env={"COMSPEC": "C:\\bin\\sh"})
        try:
            door.wait_serving()
            tm.viewer("v", 80, 25, host)
            wait_until(lambda: "Reason:" in tm.text("v"), what="the viewer's screen")
            tm.keys("v", "M-j")
            wait_until(lambda: 'Type "exit"' in tm.text("v"), what="the shell in the viewer",
                       shown=lambda: tm.text("v"))
            out = subprocess.run([PCEHOST, "nodes", host], capture_output=True, text=True).stdout
            check(re.search(r"^1 +\d+ +Jo Caller +shell ", out, re.M), "pcehost nodes:\n" + out)
            # The shell holds the viewer's terminal as its own: Ctrl-C ends what it runs.
            tm.keys("v", "-l", "sleep 61; echo slept")
            tm.keys("v", "Enter")
            wait_until(lambda: sleeping("61"), what="the shell to run the sleep")
            tm.keys("v", "C-c")
            tm.keys("v", "-l", "echo $((6*7))")
            tm.keys("v", "Enter")
            wait_until(lambda: "\n42\n" in tm.text("v"), timeout=10,
                       what="the shell's answer after Ctrl-C", shown=lambda: tm.text("v"))
            check("slept" not in tm.text("v").replace("echo slept", ""), "Ctrl-C did not reach it")
            # A viewer who joins the running shell is drawn its screen as it stands.
            tm.viewer("w", 80, 25, host)
            rows = lambda name: [l.rstrip() for l in tm.text(name).split("\n")]
            wait_until(lambda: rows("w") == rows("v"), timeout=10,
                       what="the joining viewer to show the shell's screen",
                       shown=lambda: tm.text("w") + "---\n" + tm.text("v"))
            check('Type "exit"' in tm.text("w") and "\n42\n" in tm.text("w"),
                  "the joining viewer:\n" + tm.text("w"))
            # Its programs are told the viewer's terminal type, not the door's.
            term = tm.tmux("show-options", "-gv", "default-terminal").strip()
            tm.keys("v", "-l", "echo T=$TERM.")
            tm.keys("v", "Enter")
            wait_until(lambda: "\nT=%s.\n" % term in tm.text("v"), what="TERM=" + term,
                       shown=lambda: tm.text("v"))
            tm.keys("v", "-l", "exit")
            tm.keys("v", "Enter")
            wait_until(lambda: "Reason:" in tm.text("v") and "42" not in tm.text("v"),
                       what="the door's screen back in the viewer", shown=lambda: tm.text("v"))
            wait_until(lambda: re.search(r"^1 +\d+ +Jo Caller +at the prompt ", subprocess.run(
                [PCEHOST, "nodes", host], capture_output=True, text=True).stdout, re.M),
                what="the door back at its prompt")
            check(door.finish() == 0, "the door did not end normally")
            wait_until(lambda: tm.ended("v"), what="the viewer to end", shown=lambda: tm.text("v"))
            wait_until(lambda: holds_screen(tm, "v", dump_cells(door.dump)), timeout=5,
                       what="the viewer to hold the dumped screen", shown=lambda: tm.text("v"))
        finally:
            door.kill()
            tm.close()


def test_local_terminal_works_beside_a_viewer():
    """A door on the sysop's own terminal is served too (local mode, the host directory
    the current one); keys from either side act on both screens, and both show the whole
    screen alike."""
    with tempfile.TemporaryDirectory() as tmp:
        tm = Tmux(tmp)
        dump = os.path.join(tmp, "screen.txt")
        p = harness.PtyRun([KEOPAGER], cwd=tmp, env=clean_env(VANTOR_SCREEN_DUMP=dump))
        try:
            check(p.wait_for("Reason:"), "the local door did not start")
            sock = os.path.join(tmp, ".vantor", "node0.sock")
            wait_until(lambda: os.path.exists(sock), what="the local door's socket")
            tm.viewer("v", 80, 25, tmp)
            wait_until(lambda: "Reason:" in tm.text("v"), what="the viewer's screen")
            p.send("\x1bOQ")  # F2 on the local terminal
            wait_until(lambda: "Kill User" in tm.text("v"), what="page 2 in the viewer")
            tm.keys("v", "F5")  # and a page chosen in the viewer shows locally
            check(p.wait_for("[C]hat") or p.wait_for("Chat"), "page 5 on the local terminal")
            tm.keys("v", "-l", "both")
            # The viewer's cursor stands where the local terminal's does, in the field.
            check(p.wait_for("Reason:both"), "the viewer's typing on the local terminal")

            def cursors():
                p.pump(0.05)
                x, y = tm.tmux("display-message", "-p", "-t", "v",
                               "#{cursor_x} #{cursor_y}").split()
                return (int(x), int(y)), (p.screen.cursor.x, p.screen.cursor.y)
            wait_until(lambda: cursors()[0] == cursors()[1], what="the same cursor",
                       shown=lambda: repr(cursors()))

            # Each side draws the door's changes by its own record of what it showed: both
            # show the whole screen alike, neither having taken the other's changes.
            def local_rows():
                p.pump(0.05)
                return [line.rstrip() for line in p.screen.display]

            def viewer_rows():
                return [line.rstrip() for line in tm.text("v").split("\n")[:25]]
            wait_until(lambda: local_rows() == viewer_rows(), what="the same screen on both",
                       shown=lambda: "\n".join(local_rows()) + "\n--- viewer ---\n" +
                       "\n".join(viewer_rows()))
            p.send("!\r")
            check(p.wait_exit(20) == 0, "the local door did not end normally")
            wait_until(lambda: holds_screen(tm, "v", dump_cells(dump)), timeout=5,
                       what="the viewer to hold the dumped screen", shown=lambda: tm.text("v"))
            text, _ = harness.read_dump(dump)
            check(any("Reason:both!" in line for line in text), "the typing of both sides")
            check(not os.path.exists(os.path.join(tmp, ".vantor")), "the socket's folder is left")
        finally:
            p.close()
            tm.close()


if __name__ == "__main__":
    harness.run_cases([
        test_two_viewers_show_and_drive_the_door,
        test_dead_and_stalled_viewers_leave_the_call_alone,
        test_another_user_is_refused,
        test_nodes_lists_the_running_doors,
        test_socket_is_gone_after_every_end,
        test_tall_screen_reaches_every_viewer,
        test_shell_through_a_viewer,
        test_local_terminal_works_beside_a_viewer,
    ])
