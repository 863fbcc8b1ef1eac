"""Calls as today's hosts make them, from the far end: a loopback host that accepts a telnet
caller and passes the socket in DOOR32.SYS, one that writes DOOR.SYS and gives the socket as
standard I/O. The log's start line says who calls from where and on which line, a UTF-8 name
arrives whole, the node comes from the drop file, one door serves a node, the sysop's page
command runs without holding the door up, node sockets gather in one folder, the kit's
screens and the More prompt work without the door's own configuration, sysop actions the
host cannot read back are logged, and the caller goes back to the host in a clean terminal
state."""

import os
import re
import signal
import socket
import subprocess
import tempfile
import time

import harness
from harness import KEOPAGER, PCEHOST, check, clean_env, run_cases, wait_until
from remote_caller import BbsScreen, BbsStream, Terminal


class CallerScreen(BbsScreen):
    """ESC [ s and ESC [ u (the More prompt's) as a BBS terminal takes them, parameters and all."""

    def save_cursor(self, *_):
        super().save_cursor()

    def restore_cursor(self, *_):
        super().restore_cursor()


class CallerTerminal(Terminal):
    def __init__(self):
        super().__init__()
        self.screen = CallerScreen(80, 23)
        self.stream = BbsStream(self.screen)


def door32(handle, name="J\u00f6rg", node=12, comm=2):
    return ("%d\r\n%d\r\n0\r\nMystic BBS 1.12\r\n7\r\n%s\r\nJoe\r\n50\r\n45\r\n1\r\n%d\r\n"
            % (comm, handle, name, node)).encode("utf-8")


def door_sys(node=4, name="Sam Sample"):
    lines = [""] * 53
    lines[1:6] = ["COM1:", "38400", "8", str(node), "38400"]
    lines[10], lines[11], lines[14] = name, "Springfield", "hunter2"
    lines[15], lines[18], lines[19], lines[20], lines[21] = "30", "1800", "30", "GR", "24"
    lines[26] = "42"
    return "".join(l + "\r\n" for l in lines[1:]).encode()


class Caller:
    """A telnet caller on TCP loopback: refuses every option but the window size, which it
    tells when given rows; renders what it gets."""

    def __init__(self, port, rows=None):
        self.rows = rows
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.term = CallerTerminal()
        self.state = 0
        self.closed = False

    def _strip(self, data):
        out, reply = bytearray(), bytearray()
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
                    self.verb, self.state = b, 2
                elif b == 250:
                    self.state = 3
                else:
                    self.state = 0
            elif self.state == 2:
                if self.verb == 253 and b == 31 and self.rows:  # DO NAWS: 80 x rows
                    reply += bytes([255, 251, 31, 255, 250, 31, 0, 80, 0, self.rows, 255, 240])
                elif self.verb == 253:  # DO: won't
                    reply += bytes([255, 252, b])
                self.state = 0
            elif self.state == 3:
                if b == 255:
                    self.state = 4
            else:
                self.state = 0 if b == 240 else 3
        if reply:
            self.sock.sendall(bytes(reply))
        return bytes(out)

    def pump(self, timeout=0.05):
        if self.closed:
            return False
        import select
        r, _, _ = select.select([self.sock], [], [], timeout)
        if not r:
            return False
        data = self.sock.recv(65536)
        if not data:
            self.closed = True
            return False
        self.term.feed(self._strip(data))
        return True

    def wait_for(self, needle, timeout=15):
        end = time.time() + timeout
        while needle not in self.term.text():
            if time.time() > end or self.closed:
                return False
            self.pump(0.05)
        return True

    def send(self, data):
        self.sock.sendall(data.replace(b"\r", b"\r\0"))

    def close(self):
        self.sock.close()


class Door32Host:
    """A BBS host on loopback: it answers one telnet caller, writes DOOR32.SYS naming the
    connection's descriptor, runs the door with that descriptor passed, and keeps the
    connection when the door ends."""

    def __init__(self, host_dir, env, drop=door32, args=(), **drop_args):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.caller = Caller(self.listener.getsockname()[1])
        self.conn, self.peer = self.listener.accept()
        self.listener.close()
        with open(os.path.join(host_dir, "DOOR32.SYS"), "wb") as f:
            f.write(drop(self.conn.fileno(), **drop_args))
        self.proc = subprocess.Popen([KEOPAGER, *args], cwd=host_dir, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, pass_fds=(self.conn.fileno(),),
                                     start_new_session=True)

    def finish(self, reason=b"need help\r", timeout=40):
        check(self.caller.wait_for("Reason:"), "no reason prompt:\n" + self.caller.term.text())
        self.caller.send(reason)
        end = time.time() + timeout
        while self.proc.poll() is None and time.time() < end:
            self.caller.pump(0.1)
        check(self.proc.poll() is not None, "the door did not end")
        while self.caller.pump(0.2):
            pass
        return self.proc.returncode

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.conn.close()
        self.caller.close()


def log_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def words_of(line):
    return line.split(" ", 5)[5]


RECORDER = """#!/bin/sh
env | grep '^VANTOR_PAGE_' | sort > "$0.env"
echo "paged node $VANTOR_PAGE_NODE"
"""

HANGER = """#!/bin/sh
echo $$ > "$0.pid"
exec sleep 600
"""


def script(tmp, name, text):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path


def test_door32_call_start_line_page_command_and_the_callers_terminal_after():
    with tempfile.TemporaryDirectory() as tmp:
        host_dir = os.path.join(tmp, "node12")
        os.mkdir(host_dir)
        logf = os.path.join(tmp, "door.log")
        rec = script(tmp, "on-page", RECORDER)
        env = clean_env(PCEXPRESS=host_dir, VANTOR_CONSOLE="headless", VANTOR_LOG=logf,
                        VANTOR_ON_PAGE=rec + " token=s3cr3t")
        host = Door32Host(host_dir, env)
        try:
            check(host.caller.wait_for("Reason:"), "no reason prompt")
            # Node 12 from the drop file, listed with the caller's name as UTF-8.
            nodes = subprocess.run([PCEHOST, "nodes", host_dir], capture_output=True,
                                   text=True, timeout=10).stdout
            check(re.search(r"^12 +%d +J\u00f6rg " % host.proc.pid, nodes, re.M), nodes)
            rc = host.finish(b"secret words\r")
            check(rc == 0, "exit %r:\n%s" % (rc, host.caller.term.text()))
            lines = log_lines(logf)
            check(all(" node 12 pid %d " % host.proc.pid in l for l in lines), lines)
            start = words_of(lines[0])
            fd = host.conn.fileno()
            want = ('start: caller "J\u00f6rg" user 7 from 127.0.0.1:%d, line COM1 fd:%d,telnet '
                    'profile auto; DOOR32.SYS comm type 2, handle %d' % (host.peer[1], fd, fd))
            check(start == want, "start line %r, want %r" % (start, want))
            text = "\n".join(lines)
            check("secret" not in text and "reason typed (12 characters)" in text, lines)
            check("page command: paged node 12" in text, lines)
            # The command's words after the program may hold a token: never logged.
            check("page command %s started" % rec in text and "s3cr3t" not in text, lines)
            # The command got who and where, never the reason.
            check(wait_until(lambda: os.path.exists(rec + ".env"), 10), "the command did not run")
            got = open(rec + ".env", encoding="utf-8").read().splitlines()
            check(got == ["VANTOR_PAGE_CALLER=J\u00f6rg", "VANTOR_PAGE_NODE=12",
                          "VANTOR_PAGE_PEER=127.0.0.1:%d" % host.peer[1], "VANTOR_PAGE_USER=7"],
                  got)
            # Back at the host: default attributes and a visible cursor, then the host's own
            # text in its own colours.
            cursor = host.caller.term.screen.cursor
            check(not cursor.hidden, "the cursor is left hidden")
            a = cursor.attrs
            check((a.fg, a.bg, a.bold, a.reverse) == ("default", "default", False, False),
                  "the caller's terminal is left in %r" % (a,))
            host.conn.sendall(b"back at the BBS")
            check(host.caller.wait_for("back at the BBS", 5), "the host lost its caller")
        finally:
            host.close()


def test_a_hung_page_command_is_killed_and_does_not_hold_the_bar():
    with tempfile.TemporaryDirectory() as tmp:
        host_dir = os.path.join(tmp, "bbs")
        os.mkdir(host_dir)
        hang = script(tmp, "hang", HANGER)
        logf = os.path.join(tmp, "door.log")
        host = Door32Host(host_dir, clean_env(PCEXPRESS=host_dir, VANTOR_CONSOLE="headless",
                                              VANTOR_LOG=logf, VANTOR_ON_PAGE=hang))
        try:
            check(host.caller.wait_for("Reason:"), "no reason prompt")
            host.caller.send(b"x\r")
            check(host.caller.wait_for("\u2588" * 3), "the bar did not start")
            check(wait_until(lambda: os.path.exists(hang + ".pid"), 5), "the command did not run")
            pid = int(open(hang + ".pid").read())
            # The bar fills while the command still hangs.
            check(os.path.exists("/proc/%d" % pid), "the command ended before the bar went on")
            rc = host.finish(b"", 40)
            check(rc == 0, "exit %r" % rc)

            def gone():
                try:
                    with open("/proc/%d/stat" % pid) as f:
                        return f.read().split()[2] == "Z"
                except OSError:
                    return True
            check(wait_until(gone, 20), "the hung command was never killed")
        finally:
            host.close()


def test_standard_io_hosts_with_door_sys_and_door32_sys():
    """A host that gives the caller's socket as the door's standard I/O: with DOOR.SYS, and
    with a DOOR32.SYS that names no descriptor (handle -1) or says comm type 0, as such
    hosts write it. VANTOR_COM1=stdio,telnet serves the call whatever the file says, and the
    start line tells both."""
    cases = [
        ("DOOR.SYS", door_sys(node=4), 'caller "Sam Sample" user 42', "DOOR.SYS port COM1:"),
        ("DOOR32.SYS", door32(-1, name="Sam Sample", node=4), 'caller "Sam Sample" user 7',
         "DOOR32.SYS comm type 2, handle -1"),
        ("DOOR32.SYS", door32(0, name="Sam Sample", node=4, comm=0),
         'caller "Sam Sample" user 7', "DOOR32.SYS comm type 0, handle 0"),
    ]
    for name, content, who, said in cases:
        with tempfile.TemporaryDirectory() as tmp:
            host_dir = os.path.join(tmp, "bbs")
            os.mkdir(host_dir)
            with open(os.path.join(host_dir, name), "wb") as f:
                f.write(content)
            logf = os.path.join(tmp, "door.log")
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            caller = Caller(listener.getsockname()[1])
            conn, peer = listener.accept()
            listener.close()
            proc = subprocess.Popen([KEOPAGER], cwd=host_dir, stdin=conn, stdout=conn,
                                    stderr=subprocess.DEVNULL, start_new_session=True,
                                    env=clean_env(PCEXPRESS=host_dir, VANTOR_LOG=logf,
                                                  VANTOR_COM1="stdio,telnet"))
            conn.close()
            try:
                check(caller.wait_for("Reason:"), "%s %s: no reason prompt:\n%s" % (
                    name, said, caller.term.text()))
                caller.send(b"hi\r")
                check(proc.wait(40) == 0, "%s: exit %r" % (said, proc.returncode))
                lines = log_lines(logf)
                want = ("start: %s from 127.0.0.1:%d, line COM1 stdio,telnet profile auto "
                        "(VANTOR_COM1); %s" % (who, peer[1], said))
                check(words_of(lines[0]) == want, "start line %r, want %r" % (lines[0], want))
                check(" node 4 pid " in lines[0], lines)
            finally:
                if proc.poll() is None:
                    proc.kill()
                caller.close()


def test_a_second_door_on_a_node_is_refused_and_the_first_goes_on():
    with tempfile.TemporaryDirectory() as tmp:
        host_dir = os.path.join(tmp, "bbs")
        os.mkdir(host_dir)
        env = clean_env(PCEXPRESS=host_dir, VANTOR_CONSOLE="headless")
        first = Door32Host(host_dir, env)
        second = None
        try:
            check(first.caller.wait_for("Reason:"), "the first door did not start")
            sock = os.path.join(host_dir, ".vantor", "node12.sock")
            before = os.stat(sock).st_ino
            first.caller.send(b"ab")
            second = Door32Host(host_dir, env)
            rc = second.proc.wait(15)
            err = second.proc.stderr.read().decode("utf-8", "replace").splitlines()
            check(rc == 78, "second door: exit %r" % rc)
            check(len(err) == 1 and err[0].endswith(
                "not started: node 12 is served already by the door of pid %d" % first.proc.pid),
                err)
            second.caller.pump(0.5)
            check(second.caller.term.text().strip() == "",
                  "the refused door's caller got " + second.caller.term.text())
            # The first door's socket and its caller are untouched.
            check(os.stat(sock).st_ino == before, "the first door's socket was replaced")
            check(first.finish(b"c\r") == 0, "the first door's exit")
            # With no log, the page is one line on standard error (a service's journal).
            err = first.proc.stderr.read().decode("utf-8", "replace").splitlines()
            check(len(err) == 1 and err[0].endswith(
                " node 12 pid %d paging the sysop (caller \"J\u00f6rg\")" % first.proc.pid), err)
            check("Reason:" in first.caller.term.text() and "abc" in first.caller.term.text(),
                  first.caller.term.text())
        finally:
            first.close()
            if second:
                second.close()


def test_node_sockets_in_one_folder_and_where_pcehost_looked():
    with tempfile.TemporaryDirectory() as tmp:
        socks = os.path.join(tmp, "run") + "/"
        os.mkdir(socks)
        out = subprocess.run([PCEHOST, "nodes", socks], capture_output=True, text=True).stdout
        check(out.startswith("no door is running in %s (looked for node<N>.sock in %s.vantor/ "
                             "and in %s)" % (socks, socks, socks)), out)
        hosts = []
        try:
            for node in (1, 2, 12):
                host_dir = os.path.join(tmp, "node%d" % node)
                os.mkdir(host_dir)
                hosts.append(Door32Host(host_dir, clean_env(
                    PCEXPRESS=host_dir, VANTOR_CONSOLE="headless", VANTOR_WATCH=socks),
                    node=node, name="Caller %d" % node))
            for h in hosts:
                check(h.caller.wait_for("Reason:"), "a door did not start")
            out = subprocess.run([PCEHOST, "nodes", socks], capture_output=True,
                                 text=True).stdout
            for node, h in zip((1, 2, 12), hosts):
                check(re.search(r"^%d +%d +Caller %d " % (node, h.proc.pid, node), out, re.M),
                      out)
                check(os.path.exists(os.path.join(socks, "node%d.sock" % node)), os.listdir(socks))
            for h in hosts:
                check(h.finish(b"ok\r") == 0, "exit %r" % h.proc.returncode)
        finally:
            for h in hosts:
                h.close()


def test_sysop_actions_under_door32_are_said_and_screens_found_beside_the_drop_file():
    """The sysop at the door's terminal chats and locks the caller out: the kit's screens
    come from the drop file's directory, then VANTOR_TEXT_DIR; one found nowhere is a line
    in the log; a lockout is logged as not carried back to the host."""
    with tempfile.TemporaryDirectory() as tmp:
        host_dir = os.path.join(tmp, "bbs")
        text_dir = os.path.join(tmp, "text")
        os.mkdir(host_dir)
        os.mkdir(text_dir)
        with open(os.path.join(host_dir, "LOCKOUT.ASC"), "w") as f:
            f.write("Locked out by the sysop\r\n")
        with open(os.path.join(text_dir, "CHATSTART.ASC"), "w") as f:
            f.write("Chat with the sysop begins\r\n")
        logf = os.path.join(tmp, "door.log")
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        caller = Caller(listener.getsockname()[1])
        conn, _ = listener.accept()
        listener.close()
        with open(os.path.join(host_dir, "DOOR32.SYS"), "wb") as f:
            f.write(door32(conn.fileno(), name="Sam", node=3))
        sysop = harness.PtyRun([KEOPAGER], cwd=host_dir, pass_fds=(conn.fileno(),),
                               env=clean_env(PCEXPRESS=host_dir, VANTOR_LOG=logf,
                                             VANTOR_TEXT_DIR=text_dir))
        conn.close()
        try:
            check(caller.wait_for("Reason:"), "no reason prompt:\n" + caller.term.text())
            sysop.send("\x1bc")  # Alt-C
            check(wait_until(lambda: (caller.pump(0.05),
                                     b"Chat with the sysop begins" in caller.term.raw)[1], 10),
                  "CHATSTART not shown:\n" + caller.term.text())
            caller.send(b"\x1b")
            check(wait_until(lambda: os.path.exists(logf) and "chat end" in open(logf).read(),
                             10), "the chat did not end")
            sysop.send("\x1bl")  # Alt-L
            # (Where the screen lands depends on the cursor the chat left: the bytes tell.)
            check(wait_until(lambda: (caller.pump(0.05),
                                     b"Locked out by the sysop" in caller.term.raw)[1], 10),
                  "LOCKOUT not shown:\n" + caller.term.text())
            check(sysop.wait_exit(20) == 0, "exit %r" % sysop.proc.returncode)
            words = [words_of(l) for l in log_lines(logf)]
            check("screen CHATEND not found (.ANS or .ASC, looked in %s, %s)" % (
                host_dir, text_dir) in words, words)
            check("not carried back: the host's drop file has no write-back" in words, words)
        finally:
            sysop.close()
            caller.close()


def test_more_prompt_of_a_door32_call_takes_the_callers_window_height():
    """DOOR32.SYS has no screen length: a file the sysop types to the caller (Alt-T) stops
    at the More prompt after the caller's window height less one line, else after 23."""
    for rows, prompt_after in ((12, 11), (None, 23)):
        with tempfile.TemporaryDirectory() as tmp:
            host_dir = os.path.join(tmp, "bbs")
            os.mkdir(host_dir)
            with open(os.path.join(host_dir, "LONG.ASC"), "w") as f:
                f.write("".join("line %02d\r\n" % n for n in range(1, 41)))
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            caller = Caller(listener.getsockname()[1], rows=rows)
            conn, _ = listener.accept()
            listener.close()
            with open(os.path.join(host_dir, "DOOR32.SYS"), "wb") as f:
                f.write(door32(conn.fileno(), node=5))
            sysop = harness.PtyRun([KEOPAGER], cwd=host_dir, pass_fds=(conn.fileno(),),
                                   env=clean_env(PCEXPRESS=host_dir))
            conn.close()
            try:
                check(caller.wait_for("Reason:"), "no reason prompt:\n" + caller.term.text())
                # Alt-T, then the file's name at the bar's prompt (the keys wait in order).
                sysop.send("\x1bt" + os.path.join(host_dir, "LONG.ASC") + "\r")
                check(wait_until(lambda: (caller.pump(0.05), b"More [Y/n]" in caller.term.raw)[1],
                                 15), "%r rows: no More prompt" % rows)
                raw = bytes(caller.term.raw)
                shown = raw[:raw.index(b"More [Y/n]")]
                last = max(n for n in range(1, 41) if b"line %02d" % n in shown)
                check(last == prompt_after, "%r rows: the More prompt came after line %d, not %d"
                      % (rows, last, prompt_after))
                sysop.send("\x1bh")  # Alt-H
                sysop.wait_exit(20)
            finally:
                sysop.close()
                caller.close()


if __name__ == "__main__":
    run_cases([test_door32_call_start_line_page_command_and_the_callers_terminal_after,
               test_a_hung_page_command_is_killed_and_does_not_hold_the_bar,
               test_standard_io_hosts_with_door_sys_and_door32_sys,
               test_a_second_door_on_a_node_is_refused_and_the_first_goes_on,
               test_node_sockets_in_one_folder_and_where_pcehost_looked,
               test_sysop_actions_under_door32_are_said_and_screens_found_beside_the_drop_file,
               test_more_prompt_of_a_door32_call_takes_the_callers_window_height])
