"""The whole door with callers of other real clients: C-Kermit (TERM=ansi, eight-bit
terminal) on a telnet line is told the cp437 profile from its terminal type, and on a BBS
terminal its screen is the sysop's window cell for cell; Debian's telnet in tmux through
ser2net, a telnet terminal server in front of a serial line (a socat pty pair here),
reaches a door on the other end of that line (tty:,auto) and gets its UTF-8 VT screen."""

import os
import shutil
import subprocess
import tempfile
import time

import harness
from harness import check
from remote_caller import Terminal
from test_caller_terminals import (TMUX_KEYS, DoorWaiting, Tmux, check_same_as_local,
                                   free_port, wait_listening)


def test_c_kermit_with_term_ansi_gets_cp437():
    check(shutil.which("kermit"), "kermit is not installed (Debian package ckermit)")
    with tempfile.TemporaryDirectory() as tmp:
        port = free_port()
        log = os.path.join(tmp, "door.log")
        door = DoorWaiting(tmp, "listen:127.0.0.1:%d,telnet" % port, VANTOR_LOG=log)
        kermit = None
        try:
            wait_listening(port)
            # Kermit passes the line's bytes through to the terminal it runs on: here a
            # BBS terminal (code page 437, clear homes the cursor).
            kermit = harness.PtyRun(["kermit", "-Y", "-q", "-C", "set terminal bytesize 8",
                                     "-J", "127.0.0.1", str(port)],
                                    env=harness.clean_env(TERM="ansi"))
            term = Terminal(80, 25)

            def pump_until(needle, timeout=15.0):
                end = time.time() + timeout
                while needle not in term.text() and time.time() < end:
                    data = harness.read_ready(kermit.master, 0.05)
                    if data:
                        term.feed(data)
                return needle in term.text()

            check(pump_until("Reason:"), "no reason prompt:\n" + term.text())
            kermit.send(b"hello sysop\r")  # Kermit's Enter, as it sends it on telnet
            rc = door.wait_exit(30)
            check(rc == 0, "exit code %r:\n%s" % (rc, open(log).read()))
            check(pump_until("Keo pager v2.o1"), "no credit line:\n" + term.text())
            text = open(log).read()
            check("caller's terminal ANSI: cp437" in text, "the profile chosen:\n" + text)
            check_same_as_local(term.lines(), door.dump)
        finally:
            if kermit:
                kermit.close()
            door.close()


SER2NET_CONF = """connection: &caller
  accepter: telnet,tcp,127.0.0.1,%d
  connector: serialdev,%s,38400n81,local
  options:
    kickolduser: true
"""


def test_debian_telnet_through_ser2net_to_a_tty_line():
    for program, package in (("ser2net", "ser2net"), ("telnet", "telnet"), ("socat", "socat")):
        check(shutil.which(program), "%s is not installed (Debian package %s)" % (program, package))
    with tempfile.TemporaryDirectory() as tmp:
        door_tty, server_tty = os.path.join(tmp, "ttyS0"), os.path.join(tmp, "ttyServer")
        port = free_port()
        conf = os.path.join(tmp, "ser2net.yaml")
        with open(conf, "w") as f:
            f.write(SER2NET_CONF % (port, server_tty))
        socat = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + door_tty, "pty,raw,echo=0,link=" + server_tty],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ser2net = term = door = None
        try:
            check(harness.wait_until(lambda: os.path.exists(door_tty) and
                                     os.path.exists(server_tty)), "socat made no ptys")
            ser2net = subprocess.Popen(["ser2net", "-n", "-d", "-c", conf, "-P",
                                        os.path.join(tmp, "ser2net.pid")],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_listening(port)
            term = Tmux(tmp, "telnet 127.0.0.1 %d" % port)

            def server_has_line():
                want = os.path.realpath(server_tty)
                try:
                    return any(os.path.realpath("/proc/%d/fd/%s" % (ser2net.pid, fd)) == want
                               for fd in os.listdir("/proc/%d/fd" % ser2net.pid))
                except OSError:
                    return False

            check(harness.wait_until(server_has_line), "ser2net did not open its serial line")
            log = os.path.join(tmp, "door.log")
            door = DoorWaiting(tmp, "tty:%s,auto" % door_tty, VANTOR_LOG=log)
            check(term.wait_for("Reason:"), "no reason prompt:\n" + "\n".join(term.lines()))
            term.keys(*TMUX_KEYS)
            rc = door.wait_exit(30)
            text = open(log).read()
            check(rc == 0, "exit code %r:\n%s" % (rc, text))
            check(term.wait_for("Keo pager v2.o1"), "no credit line")
            check_same_as_local(term.lines(), door.dump)
            check("by its cursor reports: utf8,vt" in text, "the profile chosen:\n" + text)
        finally:
            for p in (door, term):
                if p:
                    p.close()
            for p in (ser2net, socat):
                if p:
                    p.kill()
                    p.wait()


if __name__ == "__main__":
    harness.run_cases([test_c_kermit_with_term_ansi_gets_cp437,
                       test_debian_telnet_through_ser2net_to_a_tty_line])
