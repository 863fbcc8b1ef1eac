"""The pager with a caller on a TCP line: the door waits at start-up for its one caller
without burning the processor, still ends on SIGTERM and SIGHUP while it waits, speaks
telnet to the caller, and a line that cannot be set up is named in one clear line."""

import os
import signal
import socket
import subprocess
import tempfile
import time

import harness
from harness import PtyRun, check, clean_env, KEOPAGER, PCEHOST


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def host_dir(tmp, driver=0):
    """A node-1 host directory whose drop file says the caller is on COM1."""
    d = os.path.join(tmp, "bbs")
    out = subprocess.run([PCEHOST, "init", d, "--node", "1"], check=True,
                         capture_output=True, text=True).stdout
    subprocess.run([PCEHOST, "set", os.path.join(d, "PCEDOOR.DA1"), "LocalLogin=0",
                    "PortDriver=%d" % driver], check=True,
                   capture_output=True)
    dos = [l.split("=", 1)[1] for l in out.splitlines() if l.startswith("PCEXPRESS=")]
    check(dos, "pcehost printed no PCEXPRESS: %r" % out)
    return dos[0]


def run_door(tmp, driver=0, **env):
    return PtyRun([KEOPAGER, "-N1"], cwd=tmp,
                  env=clean_env(PCEXPRESS=host_dir(tmp, driver), **env))


def wait_listening(p, port):
    """Waits until the door listens for its caller; fails when it ended or never did."""
    listening = harness.wait_until(
        lambda: p.proc.poll() is not None or harness.tcp_listening(port), timeout=20)
    p.pump(0.05)
    check(listening and p.proc.poll() is None, "the door did not wait:\n" + p.text())


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def dial(port, timeout=5.0):
    end = time.time() + timeout
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            if time.time() > end:
                raise


def read_until(sock, needle, timeout=10.0):
    data = b""
    end = time.time() + timeout
    sock.settimeout(0.2)
    while needle not in data and time.time() < end:
        try:
            d = sock.recv(65536)
        except socket.timeout:
            continue
        if not d:
            break
        data += d
    return data


def test_door_waits_for_its_caller_then_pages():
    with tempfile.TemporaryDirectory() as tmp:
        port = free_port()
        p = run_door(tmp, VANTOR_COM1="listen:127.0.0.1:%d,telnet" % port)
        try:
            wait_listening(p, port)
            # Start-up is over once it listens: the wait itself must sleep.
            before = cpu_seconds(p.proc.pid)
            time.sleep(1.5)
            used = cpu_seconds(p.proc.pid) - before
            check(used < 0.1, "waiting 1.5 s for the caller used %.2f s of processor" % used)
            caller = dial(port)
            got = read_until(caller, b"Reason:")
            # The door offers to echo and to suppress go-ahead before anything else.
            check(got.startswith(b"\xff\xfb\x01\xff\xfb\x03"), "telnet offers: %r" % got[:12])
            check(b"Reason:" in got, "no prompt for the caller: %r" % got[-200:])
            caller.sendall(b"from the line\r\x00")
            got = read_until(caller, b"Keo pager", timeout=30)
            check(b"from the line" in got, "the reason was not echoed: %r" % got[-300:])
            rc = p.wait_exit(30)
            check(rc == 0, "exit code %r:\n%s" % (rc, p.text()))
            caller.close()
        finally:
            p.close()


def test_fossil_port_waits_too():
    with tempfile.TemporaryDirectory() as tmp:
        port = free_port()
        p = run_door(tmp, driver=3, VANTOR_COM1="listen:127.0.0.1:%d" % port)
        try:
            wait_listening(p, port)
            caller = dial(port)
            got = read_until(caller, b"Reason:")
            check(b"Reason:" in got, "no prompt through the FOSSIL: %r" % got[-200:])
            caller.close()  # the caller hangs up at the prompt
            rc = p.wait_exit(15)
            check(rc == 99, "exit code %r" % rc)
            check(p.wait_for("No carrier"), "no carrier message:\n" + p.text())
        finally:
            p.close()


def test_signals_end_the_wait():
    for sig, want in ((signal.SIGTERM, 128 + signal.SIGTERM), (signal.SIGHUP, 99)):
        with tempfile.TemporaryDirectory() as tmp:
            port = free_port()
            p = run_door(tmp, VANTOR_COM1="listen:127.0.0.1:%d" % port)
            try:
                wait_listening(p, port)
                p.proc.send_signal(sig)
                rc = p.wait_exit(5)
                check(rc == want, "%s while waiting: exit code %r" % (sig.name, rc))
            finally:
                p.close()


def test_bad_line_is_named_once_and_stops_the_door_as_a_bad_setting():
    cases = [
        ("VANTOR_COM1", "tcp:127.0.0.1:1", "VANTOR_COM1=tcp:127.0.0.1:1: cannot connect"),
        ("VANTOR_COM1", "listen:127.0.0.1:http", "VANTOR_COM1=listen:127.0.0.1:http: "),
        ("VANTOR_COM1", "serial0", "VANTOR_COM1=serial0: unknown line"),
        ("VANTOR_UART", "16551", "VANTOR_UART=16551: unknown UART type"),
    ]
    for name, value, line in cases:
        with tempfile.TemporaryDirectory() as tmp:
            p = run_door(tmp, **{name: value})
            try:
                rc = p.wait_exit(15)
                text = p.raw.decode("latin-1")
                check(text.count(line) == 1, "%s=%s: no single report line in %r" %
                      (name, value, text))
                # A line that cannot be used is the sysop's setting, not a lost carrier.
                check(rc == 78, "%s=%s: exit code %r" % (name, value, rc))
                check("No carrier..." not in text, "%s=%s: %r" % (name, value, text))
            finally:
                p.close()


if __name__ == "__main__":
    harness.run_cases([
        test_door_waits_for_its_caller_then_pages,
        test_fossil_port_waits_too,
        test_signals_end_the_wait,
        test_bad_line_is_named_once_and_stops_the_door_as_a_bad_setting,
    ])
