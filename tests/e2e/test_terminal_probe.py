"""auto on a line with no telnet to ask: the door asks the terminal itself where its cursor
is (after a clear, after one UTF-8 character) before the first screen. Debian's telnet in
tmux behind a host that bridges its caller to the door over a plain socket (as a Node.js
BBS runs its doors), on fd:N and on standard I/O, and on a telnet line with a terminal
name that says nothing, gets its UTF-8 VT screen; a BBS
terminal (pyte with the ANSI-BBS habits) that answers cursor reports gets code page 437,
and what it typed while the question was out reaches the door in order, the answers
left out."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading

import pyte

import harness
from harness import check, clean_env
from remote_caller import BbsScreen, BbsStream, make_host
from test_caller_terminals import (FAKETIME_ENV, TMUX_KEYS, DoorWaiting, Tmux,
                                   check_same_as_local, free_port, page_through_in_tmux,
                                   wait_listening)

IAC, DO, WILL, SB, SE = 255, 253, 251, 250, 240
ECHO, SGA = 1, 3


class PlainBridge:
    """The host's side: telnet with its caller, plain bytes with the door, both ways."""

    def __init__(self, caller):
        self.caller = caller
        self.door, self.door_end = socket.socketpair()
        self.state = 0
        threading.Thread(target=self.to_door, daemon=True).start()
        threading.Thread(target=self.to_caller, daemon=True).start()

    def strip(self, data):
        out = bytearray()
        for b in data:
            if self.state == 0:
                if b == IAC:
                    self.state = 1
                elif b == 0 and out[-1:] == b"\r":
                    pass  # the client's CR NUL is the door's CR
                else:
                    out.append(b)
            elif self.state == 1:
                self.state = {IAC: 0, SB: 3}.get(b, 2 if 251 <= b <= 254 else 0)
                if b == IAC:
                    out.append(b)
            elif self.state == 2:
                self.state = 0
            elif self.state == 3:
                self.state = 4 if b == IAC else 3
            else:
                self.state = 0 if b == SE else 3
        return bytes(out)

    def to_door(self):
        try:
            while True:
                data = self.caller.recv(4096)
                if not data:
                    break
                self.door.sendall(self.strip(data))
        except OSError:
            pass
        self.door.close()

    def to_caller(self):
        try:
            while True:
                data = self.door.recv(4096)
                if not data:
                    break
                self.caller.sendall(data.replace(b"\xff", b"\xff\xff"))
        except OSError:
            pass


def start_door(tmp, line, **extra):
    host = make_host(tmp, UserName="Jo Caller")
    log, dump = os.path.join(tmp, "door.log"), os.path.join(tmp, "screen.txt")
    env = clean_env(PCEXPRESS=host, VANTOR_COM1=line, VANTOR_CONSOLE="headless",
                    VANTOR_SCREEN_DUMP=dump, VANTOR_LOG=log, **FAKETIME_ENV)
    return log, dump, env


def test_debian_telnet_behind_a_plain_socket_bridge():
    check(shutil.which("telnet"), "telnet is not installed (Debian package telnet)")
    for how in ("fd:N,auto", "stdio,auto"):
        with tempfile.TemporaryDirectory() as tmp:
            port = free_port()
            listener = socket.create_server(("127.0.0.1", port))
            term = proc = conn = bridge = None
            try:
                term = Tmux(tmp, "telnet 127.0.0.1 %d" % port)
                listener.settimeout(10)
                conn, _ = listener.accept()
                # Character at a time, the host echoing: the BBS's own negotiation.
                conn.sendall(bytes([IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA]))
                bridge = PlainBridge(conn)
                fd = bridge.door_end.fileno()
                line = "stdio,auto" if how.startswith("stdio") else "fd:%d,auto" % fd
                log, dump, env = start_door(tmp, line)
                stdio = (fd, fd) if how.startswith("stdio") else (subprocess.DEVNULL,) * 2
                proc = subprocess.Popen([harness.KEOPAGER, "-N1"], cwd=tmp, env=env,
                                        stdin=stdio[0], stdout=stdio[1],
                                        stderr=subprocess.DEVNULL, pass_fds=(fd,),
                                        start_new_session=True)
                bridge.door_end.close()
                text = page_through_in_tmux(term, proc, log, dump, how)
                check("caller's terminal not told, by its cursor reports: utf8,vt" in text,
                      "%s: the profile chosen:\n%s" % (how, text))
            finally:
                if proc and proc.poll() is None:
                    proc.kill()
                    proc.wait()
                for s in (conn, listener):
                    if s:
                        s.close()
                if term:
                    term.close()


def test_telnet_with_a_terminal_name_that_says_nothing():
    # The terminal type is told but unknown: the cursor reports back it up.
    check(shutil.which("telnet"), "telnet is not installed (Debian package telnet)")
    with tempfile.TemporaryDirectory() as tmp:
        port = free_port()
        log = os.path.join(tmp, "door.log")
        door = DoorWaiting(tmp, "listen:127.0.0.1:%d,telnet" % port, VANTOR_LOG=log)
        term = None
        try:
            wait_listening(port)
            term = Tmux(tmp, "telnet 127.0.0.1 %d" % port, term="frobterm")
            check(term.wait_for("Reason:"), "no reason prompt:\n" + "\n".join(term.lines()))
            term.keys(*TMUX_KEYS)
            rc = door.wait_exit(30)
            text = open(log).read()
            check(rc == 0, "exit code %r:\n%s" % (rc, text))
            check(term.wait_for("Keo pager v2.o1"), "no credit line")
            check_same_as_local(term.lines(), door.dump)
            check(re.search(r"caller's terminal frobterm, by its cursor reports: utf8,vt$", text,
                            re.I | re.M), "the profile chosen:\n" + text)
        finally:
            if term:
                term.close()
            door.close()


class ReportingBbsTerminal(BbsScreen):
    """A BBS terminal that answers cursor position requests, as SyncTERM and the like do."""

    def __init__(self, *args):
        super().__init__(*args)
        self.answers = []

    def write_process_input(self, data):
        self.answers.append(data.encode("latin-1"))


def test_bbs_terminal_answering_cursor_reports_gets_cp437():
    with tempfile.TemporaryDirectory() as tmp:
        port = free_port()
        listener = socket.create_server(("127.0.0.1", port))
        log, dump, env = start_door(tmp, "tcp:127.0.0.1:%d,auto" % port)
        proc = subprocess.Popen([harness.KEOPAGER, "-N1"], cwd=tmp, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        screen = ReportingBbsTerminal(80, 25)
        stream = BbsStream(screen)
        raw = bytearray()
        try:
            listener.settimeout(10)
            sock, _ = listener.accept()

            def pump(timeout=0.05):
                data = harness.read_ready(sock.fileno(), timeout)
                raw.extend(data)
                stream.feed(data.decode("cp437"))
                return bool(data)

            check(harness.wait_until(lambda: (pump(), len(screen.answers) >= 2)[1]),
                  "the door asked no cursor reports: %r" % bytes(raw))
            # Keys typed while the question was out, before, between and after the answers.
            sock.sendall(b"hel" + screen.answers[0] + b"lo" + screen.answers[1] + b" sy")
            check(harness.wait_until(lambda: (pump(), "Reason:" in "\n".join(screen.display))[1]),
                  "no reason prompt:\n" + "\n".join(screen.display))
            sock.sendall(b"sop\r")
            rc = proc.wait(30)
            while pump(0.1):
                pass
            text = open(log).read()
            check(rc == 0, "exit code %r:\n%s" % (rc, text))
            check("caller's terminal not told, by its cursor reports: cp437" in text,
                  "the profile chosen:\n" + text)
            # The log has the reason's length only; the screen shows its keys in order.
            check("reason typed (11 characters)" in text, "the keys the door got:\n" + text)
            shown = "\n".join(screen.display)
            check("\u2588" * 36 in shown and "Reason:hello sysop" in shown,
                  "the caller's screen:\n" + shown)
            local, _ = harness.read_dump(dump)
            check("\u251c\u2310" not in "\n".join(local), "the probe reached the local screen")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            listener.close()


if __name__ == "__main__":
    harness.run_cases([test_debian_telnet_behind_a_plain_socket_bridge,
                       test_telnet_with_a_terminal_name_that_says_nothing,
                       test_bbs_terminal_answering_cursor_reports_gets_cp437])
