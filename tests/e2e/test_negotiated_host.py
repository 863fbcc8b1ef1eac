"""A telnet BBS host that negotiates with its caller before it runs the door: it answers
the call from Debian's telnet (in tmux, TERM=xterm-256color, a window of 80x24), turns on
echo and go-ahead suppression, learns the terminal type and window size itself, and only
then hands the connection to the door: as the DOOR32.SYS socket handle, as fd:N,telnet,
and as the door's standard I/O. The client has the options on already and does not
answer the door's requests again; the door still gets the xterm's UTF-8 VT screen (the
sysop's window cell for cell) and knows the window's size."""

import os
import shutil
import socket
import subprocess
import tempfile
import time

import harness
from harness import check, clean_env
from remote_caller import make_host
from test_caller_terminals import FAKETIME_ENV, Tmux, free_port, page_through_in_tmux

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, SGA, TTYPE, NAWS = 1, 3, 24, 31


class NegotiatingHost:
    """The BBS's side of the call before the door: its own negotiation, read to the end."""

    def __init__(self, conn):
        self.conn = conn
        self.buf = bytearray()
        self.terminal = None
        self.window = None

    def read_until(self, done, timeout=10.0):
        self.conn.settimeout(0.1)
        end = time.time() + timeout
        while not done() and time.time() < end:
            try:
                data = self.conn.recv(4096)
            except socket.timeout:
                continue
            if not data:
                break
            self.buf += data
            self.parse()
        self.conn.settimeout(None)
        return done()

    def parse(self):
        while True:
            start = self.buf.find(bytes([IAC, SB]))
            end = self.buf.find(bytes([IAC, SE]), start + 2)
            if start < 0 or end < 0:
                return
            sb = bytes(self.buf[start + 2:end])
            del self.buf[start:end + 2]
            if sb[:2] == bytes([TTYPE, 0]):
                self.terminal = sb[2:].decode("ascii")
            elif sb[:1] == bytes([NAWS]) and len(sb) == 5:
                self.window = (sb[1] << 8 | sb[2], sb[3] << 8 | sb[4])

    def negotiate(self):
        self.conn.sendall(bytes([IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA,
                                 IAC, DO, TTYPE, IAC, DO, NAWS]))
        check(self.read_until(lambda: bytes([IAC, WILL, TTYPE]) in self.buf and
                              self.window is not None),
              "the client did not agree to the terminal type and window size: %r" % self.buf)
        self.conn.sendall(bytes([IAC, SB, TTYPE, 1, IAC, SE]))
        check(self.read_until(lambda: self.terminal is not None),
              "the client did not tell its terminal type: %r" % self.buf)
        # What else the client said is the host's to keep: the door gets a quiet line.
        self.read_until(lambda: False, timeout=0.3)


def door32(handle):
    return ("2\r\n%d\r\n38400\r\nMystic BBS 1.12\r\n7\r\nJo Caller\r\nJoC\r\n50\r\n45\r\n"
            "1\r\n1\r\n" % handle).encode()


def hand_over(tmp, conn, how):
    """Starts the door with the negotiated connection; returns it and its log and dump."""
    log, dump = os.path.join(tmp, "door.log"), os.path.join(tmp, "screen.txt")
    env = dict(VANTOR_CONSOLE="headless", VANTOR_SCREEN_DUMP=dump, VANTOR_LOG=log,
               **FAKETIME_ENV)
    stdio = subprocess.DEVNULL, subprocess.DEVNULL
    if how == "DOOR32.SYS":
        host = os.path.join(tmp, "bbs")
        os.mkdir(host)
        with open(os.path.join(host, "DOOR32.SYS"), "wb") as f:
            f.write(door32(conn.fileno()))
    else:
        host = make_host(tmp, UserName="Jo Caller")
        if how == "stdio":
            env["VANTOR_COM1"] = "stdio,telnet"
            stdio = conn.fileno(), conn.fileno()
        else:
            env["VANTOR_COM1"] = "fd:%d,telnet" % conn.fileno()
    proc = subprocess.Popen([harness.KEOPAGER, "-N1"], cwd=tmp, env=clean_env(PCEXPRESS=host, **env),
                            stdin=stdio[0], stdout=stdio[1], stderr=subprocess.DEVNULL,
                            pass_fds=(conn.fileno(),), start_new_session=True)
    return proc, log, dump


def test_door_after_a_host_that_negotiated_first():
    check(shutil.which("telnet"), "telnet is not installed (Debian package telnet)")
    for how in ("DOOR32.SYS", "fd:N,telnet", "stdio"):
        with tempfile.TemporaryDirectory() as tmp:
            port = free_port()
            listener = socket.create_server(("127.0.0.1", port))
            term = proc = conn = None
            try:
                term = Tmux(tmp, "telnet 127.0.0.1 %d" % port, rows=24)
                listener.settimeout(10)
                conn, _ = listener.accept()
                host = NegotiatingHost(conn)
                host.negotiate()
                check(host.terminal.lower() == "xterm-256color" and host.window == (80, 24),
                      "%s: the host learned %r %r" % (how, host.terminal, host.window))
                proc, log, dump = hand_over(tmp, conn, how)
                text = page_through_in_tmux(term, proc, log, dump, how)
                check("caller's terminal %s: utf8,vt" % host.terminal in text,
                      "%s: the profile chosen:\n%s" % (how, text))
                check("caller's window is 80x24" in text, "%s: the window is not known:\n%s"
                      % (how, text))
            finally:
                if proc and proc.poll() is None:
                    proc.kill()
                    proc.wait()
                for s in (conn, listener):
                    if s:
                        s.close()
                if term:
                    term.close()


if __name__ == "__main__":
    harness.run_cases([test_door_after_a_host_that_negotiated_first])
