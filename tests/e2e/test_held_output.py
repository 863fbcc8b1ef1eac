"""A caller who never reads does not hold the door: while its output waits for room the
door still answers the sysop's Alt-H, ends the call at the time limit, and takes a line
that accepts no byte for the inactivity limit (180 s) as a lost carrier (99), the records
written back. The same for a drop file whose PortIrq is not the UART's line, whose
interrupts therefore never come. The wall clock runs sixty times as fast."""

import os
import socket
import subprocess
import tempfile
import time

import harness
from harness import PtyRun, check, clean_env, KEOPAGER
from remote_caller import TIME_LEFT_OFFSET, make_host, read_records

# Sixty times as fast: 180 s without a byte taken pass in three.
FAST = harness.faketime_env("2026-12-22 12:00:30", FAKETIME="@2026-12-22 12:00:30 x60")
# One minute left at 12:00:58: the limit comes two seconds into the call.
NEAR_LIMIT = harness.faketime_env("2026-12-22 12:00:58")
DEMO_BYTES = 4 << 20  # far more than the socket buffers and the port's ring hold


def bytes_read(pid):
    """What the process has read so far (the DEMO screen, as the line takes it)."""
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def check_records_back(before, host, started):
    """Both records written back, unchanged but for the minutes left (the fast clock
    makes those any number)."""
    (drop0, cfg0), (drop1, cfg1) = before, read_records(host)
    o = TIME_LEFT_OFFSET
    check(len(drop1) == len(drop0) and drop1[:o] == drop0[:o] and drop1[o + 2:] == drop0[o + 2:],
          "drop file changed outside the minutes left")
    check(cfg1 == cfg0, "configuration changed")
    st = os.stat(os.path.join(host, "PCEDOOR.DA1"))
    check(st.st_mtime_ns >= started, "the drop file was not written back")


class DeafCaller:
    """A TCP caller that never reads, with a small receive buffer."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.endpoint = "tcp:127.0.0.1:%d" % self.listener.getsockname()[1]
        self.sock = None

    def accept(self):
        self.listener.settimeout(10)
        self.sock, _ = self.listener.accept()
        self.listener.close()

    def close(self):
        if self.sock:
            self.sock.close()


def held_call(fields, keys=None, args=(), clock=None, config=None):
    """The door shows a 4 MB DEMO screen to a caller who never reads. Returns the exit
    code and the run's log once the door has ended after its output was held; the records
    must have come back whole."""
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp, **fields)
        if config:
            subprocess.run([harness.PCEHOST, "set", os.path.join(host, "EXPRESS.CF1"),
                            *("%s=%s" % kv for kv in config.items())], check=True,
                           capture_output=True)
        with open(os.path.join(tmp, "DEMO.ANS"), "wb") as f:
            f.write((b"A caller who never reads this. " * 64 + b"\r\n") * (DEMO_BYTES // 1986))
        before = read_records(host)
        started = time.time_ns()
        caller = DeafCaller()
        log = os.path.join(tmp, "door.log")
        env = clean_env(PCEXPRESS=host, VANTOR_COM1=caller.endpoint, VANTOR_LOG=log,
                        **(clock or {}))
        local = PtyRun([KEOPAGER, "-N1", *args], cwd=tmp, env=env)
        try:
            caller.accept()
            # Held once the door has sent what the buffers on the way take, and no more.
            # (no more of the screen file read for a second).
            last, same, end = -1, 0, time.time() + 60
            while time.time() < end and same < 4:
                local.pump(0.25)
                now = bytes_read(local.proc.pid)
                same = same + 1 if now == last else 0
                last = now
            check(same >= 4, "the output was never held")
            if keys:
                local.send(keys)
            # Held for good is the fault: this wait fails only a door that never ends.
            rc = local.wait_exit(60)
            check_records_back(before, host, started)
            with open(log) as f:
                return rc, f.read()
        finally:
            local.close()
            caller.close()


CASES = [
    # (what, drop file fields, sysop's keys, switches, clock, exit code, the log's last
    # line from "exit" on): the door ends the way the case names, not by a wait running out.
    ("Alt-H through the UART", {}, "\x1bh", (), None, 0, "exit 0 the sysop hung up (Alt-H)"),
    ("Alt-H through the FOSSIL", {"PortDriver": 3}, "\x1bh", (), None, 0,
     "exit 0 the sysop hung up (Alt-H)"),
    ("time limit", {"TimeLeft": 1}, None, (), NEAR_LIMIT, 0,
     "exit 0 the caller's time limit ran out"),
    ("no byte taken for 180 s, UART", {}, None, ("-T",), FAST, 99, "exit 99 carrier lost: "),
    ("no byte taken for 180 s, FOSSIL", {"PortDriver": 3}, None, ("-T",), FAST, 99,
     "exit 99 carrier lost: "),
]


def last_line(log):
    lines = log.splitlines()
    return lines[-1].split(" ", 5)[5] if lines and lines[-1].count(" ") >= 5 else ""


def test_a_caller_who_never_reads_does_not_hold_the_door():
    for what, fields, keys, args, clock, code, ending in CASES:
        rc, log = held_call(fields, keys, args, clock)
        check(rc == code, "%s: exit code %r, want %r" % (what, rc, code))
        check(last_line(log).startswith(ending), "%s: log:\n%s" % (what, log))
        if code == 99:
            check(" the line took no byte for 180 s\n" in log and " carrier lost\n" in log,
                  "%s: log:\n%s" % (what, log))


def test_a_port_whose_interrupts_never_come_does_not_hold_the_door():
    # COM1 is on IRQ 4; the configuration names IRQ 5 at its address.
    rc, log = held_call({}, None, ("-T",), FAST, {"PortIrq": 5, "PortBase": 0x3F8})
    check(rc == 99, "exit code %r" % rc)
    check(last_line(log).startswith("exit 99 carrier lost: "), "log:\n%s" % log)


if __name__ == "__main__":
    harness.run_cases([test_a_caller_who_never_reads_does_not_hold_the_door,
                       test_a_port_whose_interrupts_never_come_does_not_hold_the_door])
