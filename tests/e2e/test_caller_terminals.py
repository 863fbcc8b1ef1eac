"""Callers on the terminals they have: a BBS terminal on a plain line gets exactly the
bytes it always got (kept as a golden stream of the whole paging call); Debian's telnet
and picocom in a tmux window of an ordinary Linux terminal, and a VT terminal (pyte),
see the paging screen as the sysop's screen shows it and edit the reason with their own
Backspace, arrow and End keys; telnet clients that refuse, offer two names or never
answer the terminal type end in their profile within the wait; a small window is noted
once. When a change to what the door sends is meant, VANTOR_UPDATE_GOLDEN=1 rewrites the
golden from this run; review its diff before committing it."""

import difflib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import pyte

import harness
from harness import check, run_cases
from remote_caller import PtyCaller, RemoteRun, make_host

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "golden", "paging_screen.ans")

# The wall clock is fixed so nothing that depends on the date or the minute can move.
FAKETIME_ENV = harness.faketime_env("2026-12-22 12:00:59")
REASON = b"hello sysop\r"


def paging_call(make_caller, **env):
    """One whole call: the reason typed in one go, the bar filled, the door ended.
    Returns the caller (its terminal holds the raw bytes received)."""
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp, UserName="Jo Caller")
        run = RemoteRun(tmp, host, make_caller(), **FAKETIME_ENV, **env)
        try:
            check(run.wait_for("Reason:"), "no reason prompt:\n" + run.caller.term.text())
            run.caller.send(REASON)
            rc = run.wait_exit(30)
            check(rc == 0, "exit code %r, output %r" % (rc, run.output()))
            return run.caller
        finally:
            run.close()


def show_difference(want, got):
    at = next((i for i, (a, b) in enumerate(zip(want, got)) if a != b), min(len(want), len(got)))
    lines = difflib.unified_diff(want.decode("cp437").split("\r\n"),
                                 got.decode("cp437").split("\r\n"), lineterm="", n=1)
    return "first difference at byte %d of %d (got %d):\n%s" % (
        at, len(want), len(got), "\n".join(repr(l) for l in lines))


def test_bbs_terminal_on_a_plain_line_gets_the_golden_stream():
    got = bytes(paging_call(PtyCaller).term.raw)
    if os.environ.get("VANTOR_UPDATE_GOLDEN"):
        with open(GOLDEN, "wb") as f:
            f.write(got)
    with open(GOLDEN, "rb") as f:
        want = f.read()
    check(got == want, show_difference(want, got))


# ---- callers on today's terminals ------------------------------------------------------

BLOCKS = "\u2588" * 36
CORNER = "\u2229"
# The sysop's window is the 23 rows below the two-row status bar; a 25-row caller
# scrolls later, so its screen may show up to two more lines at the top.
WINDOW_TOP, WINDOW_ROWS = 2, 23


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_listening(port):
    check(harness.wait_until(lambda: harness.tcp_listening(port), timeout=20),
          "the door did not listen on %d" % port)


def check_same_as_local(caller_lines, dump):
    """The caller's screen shows the local window cell for cell (lines cut of trailing
    blanks), at the offset a taller screen's later scrolling gives it."""
    text, _ = harness.read_dump(dump)
    window = [l.rstrip() for l in text[WINDOW_TOP:WINDOW_TOP + WINDOW_ROWS]]
    caller = [l.rstrip() for l in caller_lines]
    for top in range(len(caller) - WINDOW_ROWS + 1):
        if caller[top:top + WINDOW_ROWS] == window and not any(caller[top + WINDOW_ROWS:]):
            break
    else:
        raise harness.Fail("caller's screen differs from the local window:\n%s\n---\n%s"
                           % ("\n".join(caller), "\n".join(window)))
    screen = "\n".join(caller)
    check("Reason:hello sysop " in screen, "corrected reason not shown:\n" + screen)
    check(BLOCKS in screen, "bar not full:\n" + screen)
    check(screen.count(CORNER) == 1, "frame corner not shown:\n" + screen)
    check(caller[1].lstrip().startswith("_  _______"), "logo not at the top:\n" + screen)


class Tmux:
    """A program in a detached tmux window of 80x25 (no status line), read with
    capture-pane. The window stays after the program ends, showing only what the program
    drew: its standard error (a client's "Connection closed") is left out."""

    def __init__(self, tmp, command, term="xterm-256color", rows=25):
        self.sock = os.path.join(tmp, "tmux.sock")
        self.rows = rows
        conf = os.path.join(tmp, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -sg escape-time 0\n")
        self.run("-f", conf, "new-session", "-d", "-x", "80", "-y", str(rows),
                 "env TERM=%s %s 2>/dev/null; exec sleep 600" % (term, command))

    def run(self, *args):
        return subprocess.run(["tmux", "-S", self.sock, *args], capture_output=True,
                              text=True, timeout=10)

    def lines(self):
        r = self.run("capture-pane", "-p")
        lines = r.stdout.split("\n")[:self.rows]
        return lines + [""] * (self.rows - len(lines))

    def wait_for(self, needle, timeout=10.0):
        return harness.wait_until(lambda: needle in "\n".join(self.lines()), timeout, 0.05)

    def keys(self, *keys):
        for k in keys:
            self.run("send-keys", *(["-l", k[1:]] if k.startswith("=") else [k]))
            time.sleep(0.02)  # one key at a time, as a person types

    def has_open(self, path):
        """The window's program has path open."""
        shell = self.run("list-panes", "-F", "#{pane_pid}").stdout.strip()
        try:
            pid = open("/proc/%s/task/%s/children" % (shell, shell)).read().split()[0]
        except (OSError, IndexError):
            return False
        want = os.path.realpath(path)
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
            return any(os.path.realpath("/proc/%s/fd/%s" % (pid, fd)) == want for fd in fds)
        except OSError:
            return False

    def close(self):
        self.run("kill-server")


# The reason typed with corrections, as tmux key names ("=" types the text): the last
# letter removed with Backspace, a typo overwritten after the arrows and End.
TMUX_KEYS = ("=hellp sysopz", "BSpace", *("Left",) * 7, "=o", "End", "Enter")


def page_through_in_tmux(term, proc, log, dump, how):
    """The caller in tmux types the reason (TMUX_KEYS) at a door running with its log and
    screen dump; the door must end with 0 and the caller's last screen must be the
    sysop's. Gives the log's text."""
    check(term.wait_for("Reason:"), "%s: no reason prompt:\n%s" % (how, "\n".join(term.lines())))
    term.keys(*TMUX_KEYS)
    rc = proc.wait(30)
    text = open(log).read()
    check(rc == 0, "%s: exit code %r:\n%s" % (how, rc, text))
    check(term.wait_for("Keo pager v2.o1"), "%s: no credit line" % how)
    try:
        check_same_as_local(term.lines(), dump)
    except AssertionError as e:
        raise AssertionError("%s: %s" % (how, e))
    return text


class DoorWaiting:
    """keopager for node 1 with its local screen headless and dumped, its line set by
    the test; the output (standard output and error) is kept."""

    def __init__(self, tmp, line, **env):
        self.host = make_host(tmp, UserName="Jo Caller")
        self.dump = os.path.join(tmp, "screen.txt")
        self.proc = subprocess.Popen(
            [harness.KEOPAGER, "-N1"], cwd=tmp, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True,
            env=harness.clean_env(PCEXPRESS=self.host, VANTOR_COM1=line,
                                  VANTOR_CONSOLE="headless", VANTOR_SCREEN_DUMP=self.dump,
                                  **FAKETIME_ENV, **env))

    def wait_exit(self, timeout=30.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise harness.Fail("door did not end within %.0f s" % timeout)

    def output(self):
        return self.proc.stdout.read().decode("utf-8", "replace")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


def tmux_call(tmp, line, command, caller_tty=None):
    """The door on line, the caller's program in tmux; the reason typed with corrections.
    A serial caller is there first (picocom empties the line's input when it opens it);
    a telnet caller dials once the door listens."""
    program = command.split()[0]
    check(shutil.which(program), "%s is not installed (Debian package %s)" % (program, program))
    term = door = None
    try:
        if line.startswith("tty:"):
            term = Tmux(tmp, command)
            check(harness.wait_until(lambda: term.has_open(caller_tty)),
                  "the caller's program did not open " + caller_tty)
        door = DoorWaiting(tmp, line)
        if line.startswith("listen:"):
            wait_listening(int(line.split(":")[2].split(",")[0]))
            term = Tmux(tmp, command)
        check(term.wait_for("Reason:"), "no reason prompt:\n" + "\n".join(term.lines()))
        term.keys(*TMUX_KEYS)
        rc = door.wait_exit(30)
        check(rc == 0, "exit code %r, output %r" % (rc, door.output()))
        check(term.wait_for("Keo pager v2.o1"), "no credit line")
        check_same_as_local(term.lines(), door.dump)
    finally:
        if term:
            term.close()
        if door:
            door.close()


def test_debian_telnet_in_tmux_sees_the_sysops_screen():
    with tempfile.TemporaryDirectory() as tmp:
        port = free_port()
        tmux_call(tmp, "listen:127.0.0.1:%d,telnet" % port, "telnet 127.0.0.1 %d" % port)


def test_picocom_on_a_serial_tty_sees_the_sysops_screen():
    with tempfile.TemporaryDirectory() as tmp:
        door_tty, caller_tty = os.path.join(tmp, "ttyS0"), os.path.join(tmp, "ttyCaller")
        socat = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + door_tty, "pty,raw,echo=0,link=" + caller_tty],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            check(harness.wait_until(lambda: os.path.exists(door_tty) and
                                     os.path.exists(caller_tty)), "socat made no ptys")
            tmux_call(tmp, "tty:%s,utf8,vt" % door_tty,
                      "picocom -q -b 38400 %s" % caller_tty, caller_tty)
        finally:
            socat.kill()
            socat.wait()


class VtCaller:
    """A VT terminal (pyte as it is: clearing does not home the cursor) reading UTF-8, on
    a tcp: line it listens for or a listen: line it dials."""

    def __init__(self, kind):
        self.kind = kind
        self.port = free_port()
        if kind == "tcp":
            self.listener = socket.create_server(("127.0.0.1", self.port))
        self.setting = "%s:127.0.0.1:%d,utf8,vt" % (kind, self.port)
        self.pass_fds = ()
        self.sock = None
        self.term = self
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)

    def started(self):
        if self.kind == "tcp":
            self.listener.settimeout(10)
            self.sock, _ = self.listener.accept()
            self.listener.close()
        else:
            wait_listening(self.port)
            self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=5)

    def pump(self, timeout=0.05):
        data = harness.read_ready(self.sock.fileno(), timeout) if self.sock else b""
        self.stream.feed(data)
        return bool(data)

    def text(self):
        return "\n".join(self.screen.display)

    def send(self, data):
        self.sock.sendall(data)

    def close(self):
        if self.sock:
            self.sock.close()
        if self.kind == "tcp":
            self.listener.close()


# The same corrections as a VT terminal sends them: DEL for Backspace, the cursor keys
# in their application form, Home and End as the VT220 keypad sends them.
VT_KEYS = [b"hellp sysopz", b"\x7f", b"\x1b[1~", *(b"\x1bOC",) * 4, b"o", b"\x1b[4~", b"\r"]


def test_vt_terminal_on_utf8_vt_lines_sees_the_sysops_screen():
    for kind in ("tcp", "listen"):
        with tempfile.TemporaryDirectory() as tmp:
            host = make_host(tmp, UserName="Jo Caller")
            run = RemoteRun(tmp, host, VtCaller(kind), **FAKETIME_ENV)
            try:
                check(run.wait_for("Reason:"), "%s: no reason prompt:\n%s" %
                      (kind, run.caller.text()))
                for k in VT_KEYS:
                    run.caller.send(k)
                    run.caller.pump(0.02)
                rc = run.wait_exit(30)
                check(rc == 0, "%s: exit code %r, output %r" % (kind, rc, run.output()))
                try:
                    check_same_as_local(run.caller.screen.display, run.dump)
                except AssertionError as e:
                    raise AssertionError("%s: %s" % (kind, e))
            finally:
                run.close()


# A UTF-8 caller's characters as the door gets them: one code page 437 has (é) arrives as
# itself though the line cuts it in two, one it lacks (€, also cut) leaves no byte behind;
# the VT Delete key deletes under the cursor.
UTF8_KEYS = [b"caf\xc3", b"\xa9\xe2\x82", b"\xac!zz", b"\x1b[D", b"\x1b[3~", b"\x1b[D",
             b"\x1b[3~", b"\r"]


def test_utf8_caller_types_what_code_page_437_has():
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp, UserName="Jo Caller")
        run = RemoteRun(tmp, host, VtCaller("tcp"), **FAKETIME_ENV)
        try:
            check(run.wait_for("Reason:"), "no reason prompt:\n" + run.caller.text())
            for k in UTF8_KEYS:
                run.caller.send(k)
                run.caller.pump(0.05)  # each piece reaches the door on its own
            rc = run.wait_exit(30)
            check(rc == 0, "exit code %r, output %r" % (rc, run.output()))
            text, _ = harness.read_dump(run.dump)
            typed = [l for l in text if "Reason:" in l]
            check(typed and "Reason:café!   " in typed[0], "the reason on the local screen: %r"
                  % typed)
            check("Reason:café!   " in run.caller.text(), "the reason the caller sees:\n" +
                  run.caller.text())
        finally:
            run.close()


def test_vt_terminal_running_the_door_on_its_standard_io():
    # As when the door is the program of an ssh login: the caller's terminal is the
    # door's standard input and output.
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp, UserName="Jo Caller")
        dump = os.path.join(tmp, "screen.txt")
        env = harness.clean_env(PCEXPRESS=host, VANTOR_COM1="stdio,utf8,vt",
                                VANTOR_CONSOLE="headless", VANTOR_SCREEN_DUMP=dump,
                                **FAKETIME_ENV)
        run = harness.PtyRun([harness.KEOPAGER, "-N1"], cwd=tmp, env=env)
        try:
            check(run.wait_for("Reason:"), "no reason prompt:\n" + run.text())
            for k in VT_KEYS:
                run.send(k)
                run.pump(0.02)
            rc = run.wait_exit(30)
            check(rc == 0, "exit code %r:\n%s" % (rc, run.text()))
            check_same_as_local(run.screen.display, dump)
        finally:
            run.close()


# ---- telnet negotiation ----------------------------------------------------------------

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
TTYPE, NAWS = 24, 31


class TelnetClient:
    """A telnet client with a scripted answer to the terminal-type question: names to
    offer in turn (the last one repeated), None to refuse, "silent" to never answer.
    It also reports a window size when given one. Records how many names it had offered
    when the door's first data byte came, and everything the door sent."""

    def __init__(self, port, names, window=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.names, self.window = names, window
        self.offered = 0
        self.data = bytearray()
        self.offered_at_first_data = None
        self.state, self.sb = 0, bytearray()

    def reply(self, *b):
        self.sock.sendall(bytes(b))

    def on_command(self, verb, opt):
        if verb == DO and opt == TTYPE:
            if self.names == "silent":
                return
            self.reply(IAC, WILL if self.names else WONT, TTYPE)
        elif verb == DO and opt == NAWS and self.window:
            w, h = self.window
            self.reply(IAC, WILL, NAWS, IAC, SB, NAWS, w >> 8, w & 255, h >> 8, h & 255, IAC, SE)
            # A second report of the same size: still noted once.
            self.reply(IAC, SB, NAWS, w >> 8, w & 255, h >> 8, h & 255, IAC, SE)
        elif verb == DO:
            self.reply(IAC, WONT, opt)

    def on_sb(self, sb):
        if sb[:2] == bytes([TTYPE, 1]) and self.names not in (None, "silent"):
            name = self.names[min(self.offered, len(self.names) - 1)]
            self.offered += 1
            self.sock.sendall(bytes([IAC, SB, TTYPE, 0]) + name.encode() + bytes([IAC, SE]))

    def pump(self, timeout=0.05):
        data = harness.read_ready(self.sock.fileno(), timeout)
        for b in data:
            if self.state == 0:
                if b == IAC:
                    self.state = 1
                else:
                    if self.offered_at_first_data is None:
                        self.offered_at_first_data = self.offered
                    self.data.append(b)
            elif self.state == 1:
                self.state = {SB: 3}.get(b, 2 if b in (WILL, WONT, DO, DONT) else 0)
                self.verb = b
                if b == IAC:
                    self.data.append(b)
            elif self.state == 2:
                self.on_command(self.verb, b)
                self.state = 0
            elif self.state == 3:
                if b == IAC:
                    self.state = 4
                else:
                    self.sb.append(b)
            else:
                if b == SE:
                    self.on_sb(bytes(self.sb))
                    self.sb.clear()
                self.state = 0 if b == SE else 3
        return bool(data)

    def wait_for(self, needle, timeout=10.0):
        end = time.monotonic() + timeout
        while needle not in self.data and time.monotonic() < end:
            self.pump(0.05)
        return needle in self.data


UTF8_CORNER, CP437_CORNER = CORNER.encode(), b"\xef"


def test_telnet_negotiation_ends_in_its_profile_within_the_wait():
    # (client's answer, window, the corner the caller gets, the log's words on the choice,
    # the names offered before the door's first byte: it waits for the deciding answer)
    # A window note goes to the log when there is one, else to standard error.
    cases = [
        ("refuses the terminal type", None, None, CP437_CORNER, "not told: cp437", 0),
        ("never answers", "silent", None, CP437_CORNER, "not told: cp437", 0),
        ("offers an unknown name, then xterm", ["FOOTERM", "XTERM"], None, UTF8_CORNER,
         "XTERM: utf8,vt", 2),
        ("offers SyncTERM, then VT100", ["SYNCTERM", "VT100"], None, CP437_CORNER,
         "SYNCTERM: cp437", 1),
        ("offers one unknown name", ["DUMB"], None, CP437_CORNER, "DUMB: cp437", 1),
        ("xterm in a small window", ["XTERM-256COLOR"], (60, 20), UTF8_CORNER,
         "XTERM-256COLOR: utf8,vt", 1),
        ("VT100 in a small window, no log", ["VT100"], (60, 20), UTF8_CORNER, None, 1),
    ]
    note = "caller's window is 60x20, smaller than the door's 80x25 screen"
    for what, names, window, corner, logged, answers in cases:
        with tempfile.TemporaryDirectory() as tmp:
            port = free_port()
            log = os.path.join(tmp, "door.log")
            env = {"VANTOR_LOG": log} if logged else {}
            door = DoorWaiting(tmp, "listen:127.0.0.1:%d,telnet" % port, **env)
            try:
                wait_listening(port)
                c = TelnetClient(port, names, window)
                check(c.wait_for(b"Reason:"), "%s: no reason prompt: %r" % (what, c.data[-200:]))
                while c.pump(0.3):  # the rest of the prompt's screen, however it was cut
                    pass
                # Nothing of the screen goes before the answer that decides the profile;
                # without one the door goes on when its wait ends (the reason prompt came).
                check(c.offered_at_first_data is not None and c.offered_at_first_data >= answers,
                      "%s: first byte after %r of the names" % (what, c.offered_at_first_data))
                check(corner in c.data, "%s: corner %r not in %r" % (what, corner, c.data[-120:]))
                utf8 = corner == UTF8_CORNER
                check((b"\x1b[2J\x1b[H" in c.data) == utf8, "%s: clear and home" % what)
                check((b"\xdb" in c.data) != utf8, "%s: blocks as %r" % (what, c.data[-200:]))
                c.sock.close()  # the caller hangs up at the prompt
                rc = door.wait_exit(30)
                out = door.output()
                check(rc == 99, "%s: exit code %r, output %r" % (what, rc, out))
                text = open(log).read() if logged else out
                check(text.count(note) == (1 if window else 0),
                      "%s: window notes in %r" % (what, text))
                if logged:
                    check(" caller's terminal %s\n" % logged in text, "%s: log %r" % (what, text))
                    check(note not in out, "%s: noted on standard error too: %r" % (what, out))
            finally:
                door.close()


def test_small_window_noted_on_the_sysops_screen_without_a_log():
    # The door on the sysop's own terminal, no log: the note shows a while on the
    # terminal's last line, then the screen is whole again.
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp, UserName="Jo Caller")
        port = free_port()
        env = harness.clean_env(PCEXPRESS=host, VANTOR_COM1="listen:127.0.0.1:%d,telnet" % port,
                                **FAKETIME_ENV)
        sysop = harness.PtyRun([harness.KEOPAGER, "-N1"], cwd=tmp, env=env)
        try:
            wait_listening(port)
            c = TelnetClient(port, ["XTERM"], (60, 20))
            check(c.wait_for(b"Reason:"), "no reason prompt: %r" % c.data[-200:])
            note = "caller's window is 60x20, smaller than the door's 80x25 screen"
            check(sysop.wait_for(note), "no note on the sysop's screen:\n" + sysop.text())
            check(sysop.screen.display[24].startswith(note), "the note is not on the last line:\n"
                  + sysop.text())
            check(harness.wait_until(lambda: (sysop.pump(0.05), note not in sysop.text())[1],
                                     timeout=20), "the note stays:\n" + sysop.text())
            check("Reason:" in sysop.text(), "the screen is not back:\n" + sysop.text())
            c.sock.close()
            rc = sysop.wait_exit(30)
            check(rc == 99, "exit code %r:\n%s" % (rc, sysop.text()))
            check(sysop.text().count(note) == 0, "noted again:\n" + sysop.text())
        finally:
            sysop.close()


def test_bad_profile_settings_stop_the_door():
    for setting, reason in (("fd:0,auto,vt", "option vt does not go with auto"),
                            ("listen:127.0.0.1:1,telnet,utf8,cp437", "option cp437 does not go with utf8"),
                            ("fd:0,ebcdic", "unknown option \"ebcdic\"")):
        with tempfile.TemporaryDirectory() as tmp:
            door = DoorWaiting(tmp, setting)
            try:
                rc = door.wait_exit(20)
                out = door.output()
                check(rc == 78, "%s: exit code %r" % (setting, rc))
                check("VANTOR_COM1=%s: %s" % (setting, reason) in out,
                      "%s: output %r" % (setting, out))
            finally:
                door.close()


if __name__ == "__main__":
    run_cases([test_bbs_terminal_on_a_plain_line_gets_the_golden_stream,
               test_debian_telnet_in_tmux_sees_the_sysops_screen,
               test_picocom_on_a_serial_tty_sees_the_sysops_screen,
               test_vt_terminal_on_utf8_vt_lines_sees_the_sysops_screen,
               test_utf8_caller_types_what_code_page_437_has,
               test_vt_terminal_running_the_door_on_its_standard_io,
               test_telnet_negotiation_ends_in_its_profile_within_the_wait,
               test_small_window_noted_on_the_sysops_screen_without_a_log,
               test_bad_profile_settings_stop_the_door])
