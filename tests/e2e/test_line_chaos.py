"""Hostile and broken lines: a caller who floods random bytes (telnet commands among them)
at the reason prompt, one who asks for telnet answers and never reads them, one who stops
reading so the door's output backs up, and lines that drop in the middle of an escape
sequence or a telnet command, through the UART and the FOSSIL driver. The door's memory
stays bounded, it waits for a stalled line without spinning, it goes on when the line
moves again, it still notices the hang-up, and it always ends cleanly: the exit code the
caller earned and the host records written back whole."""

import os
import random
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

import harness  # noqa: E402
import stress_nodes  # noqa: E402
from harness import TcpCaller, check, clean_env, dos_dir  # noqa: E402

FLOOD_BYTES = 10 * 1024 * 1024
# Head room over what the same door uses at its prompt: less than the flood, so a door
# that kept the flood (or most of it) anywhere fails.
MEMORY_MARGIN_KB = 8 * 1024
NO_CARRIER = "No carrier..., Exiting with error level 99."
PORT_DRIVERS = [("uart", 0), ("fossil", 3)]  # the drop file's PortDriver values


class Door:
    """The pager on node 1 of a fresh host directory, calling a TcpCaller, through the
    built-in UART driver or (PortDriver 3) the FOSSIL driver."""

    def __init__(self, tmp, seed, demo=None, rcvbuf=None, port_driver=0):
        self.host = os.path.join(tmp, "host")
        self.cwd = os.path.join(tmp, "cwd")
        os.makedirs(self.cwd)
        if demo is not None:
            with open(os.path.join(self.cwd, "DEMO.ANS"), "wb") as f:
                f.write(demo)
        self.written = stress_nodes.make_nodes([(self.host, 1)], random.Random(seed))
        if port_driver:
            drop, config = self.written[(self.host, 1)]
            drop = bytearray(drop)
            drop[stress_nodes.PORT_DRIVER] = port_driver
            with open(stress_nodes.drop_name(self.host, 1), "wb") as f:
                f.write(drop)
            self.written[(self.host, 1)] = (bytes(drop), config)
        self.caller = TcpCaller(rcvbuf=rcvbuf)
        env = clean_env(VANTOR_COM1=self.caller.endpoint, VANTOR_CONSOLE="headless",
                        PCEXPRESS=dos_dir(self.host))
        self.started_ns = time.time_ns()
        self.proc = subprocess.Popen([harness.KEOPAGER, "-N1"], cwd=self.cwd, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.caller.accept()

    def hwm_kb(self):
        return harness.proc_status_kb(self.proc.pid) or 0

    def finish(self, want, hwm_bound_kb, timeout=30.0):
        """Waits for the end; checks the exit code, memory and the records."""
        rc, hwm = harness.wait_exit_watching(self.proc, timeout)
        out = self.proc.stdout.read().decode("latin-1", errors="replace")
        check(rc == want, "exit code %d, expected %d; console: %r" % (rc, want, out[-300:]))
        check(hwm <= hwm_bound_kb, "peak memory %d kB, bound %d kB" % (hwm, hwm_bound_kb))
        stress_nodes.check_records(self.host, 1, *self.written[(self.host, 1)],
                                   since_ns=self.started_ns)
        return out

    def close(self):
        self.caller.close()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


def telnet_junk(rnd, n):
    """Random bytes with telnet commands mixed in: options asked for and refused, a
    subnegotiation that never ends, doubled and lone IACs."""
    pieces = []
    size = 0
    while size < n:
        kind = rnd.randrange(6)
        if kind == 0:
            p = bytes([255, rnd.choice((251, 252, 253, 254)), rnd.randrange(256)])
        elif kind == 1:
            p = bytes([255, 250]) + rnd.randbytes(rnd.randrange(1, 3000))
        elif kind == 2:
            p = b"\xff\xff" * rnd.randrange(1, 50)
        else:
            p = rnd.randbytes(rnd.randrange(1, 65536))
        pieces.append(p)
        size += len(p)
    return b"".join(pieces)[:n]


class Flood(threading.Thread):
    """Sends data raw (telnet bytes as they are) until done or the door drops the line."""

    def __init__(self, sock, data):
        super().__init__(daemon=True)
        self.sock, self.data, self.sent = sock, data, 0

    def run(self):
        try:
            for i in range(0, len(self.data), 65536):
                self.sock.sendall(self.data[i:i + 65536])
                self.sent = min(len(self.data), i + 65536)
        except OSError:
            pass


def wait_flood_held(flood, quiet=1.0, timeout=60.0):
    """Waits until the flood has gone no further for quiet seconds (the door's flow control
    holds it) or has all gone in; true when it is held."""
    end, last, since = time.time() + timeout, -1, time.time()
    while time.time() < end and flood.is_alive():
        time.sleep(0.05)
        if flood.sent != last:
            last, since = flood.sent, time.time()
        elif time.time() - since >= quiet:
            return True
    return False


class Reader(threading.Thread):
    """Keeps reading the door's output so the flood, not the door's echo, is what backs up."""

    def __init__(self, caller):
        super().__init__(daemon=True)
        self.caller, self.stop = caller, threading.Event()

    def run(self):
        while not self.stop.is_set() and not self.caller.closed_by_door:
            try:
                self.caller.pump(0.05)
            except (OSError, ValueError):
                return


def test_flood_at_reason_prompt():
    # The random bytes hold Enter and Esc, so the prompt ends early and the rest of the
    # flood piles up against the door's flow control during the bar.
    with tempfile.TemporaryDirectory() as tmp:
        d = Door(tmp, 21)
        try:
            c = d.caller
            check(c.wait_for("Reason:"), "no reason prompt")
            bound = d.hwm_kb() + MEMORY_MARGIN_KB
            reader = Reader(c)
            reader.start()
            flood = Flood(c.sock, telnet_junk(random.Random(21), FLOOD_BYTES))
            flood.start()
            d.finish(0, bound, timeout=60)
            reader.join(10)
            check(stress_nodes.BAR in c.received and stress_nodes.CREDIT in c.received,
                  "the caller did not see the bar and the credit line")
        finally:
            d.close()


def test_endless_flood_then_hangup():
    # No Enter or Esc in it: the door sits at the prompt with its input ring full while
    # the caller keeps pushing, then the line drops.
    for driver, code in PORT_DRIVERS:
        endless_flood_then_hangup(driver, code)


def endless_flood_then_hangup(driver, code):
    with tempfile.TemporaryDirectory() as tmp:
        d = Door(tmp, 22, port_driver=code)
        try:
            c = d.caller
            check(c.wait_for("Reason:"), "no reason prompt")
            bound = d.hwm_kb() + MEMORY_MARGIN_KB
            data = telnet_junk(random.Random(22), FLOOD_BYTES)
            data = data.translate(bytes(32 if b in (13, 27) else b for b in range(256)))
            reader = Reader(c)
            reader.start()
            flood = Flood(c.sock, data)
            flood.start()
            held = wait_flood_held(flood)
            check(d.proc.poll() is None, "%s: the door ended during the flood" % driver)
            check(held, "%s: the flood never stopped going in" % driver)
            check(flood.sent < FLOOD_BYTES, "%s: all of the flood went in; flow control never "
                  "held" % driver)
            reader.stop.set()
            reader.join(5)
            c.hang_up()
            out = d.finish(99, bound, timeout=10)
            check(NO_CARRIER in out, "%s: console: %r" % (driver, out[-200:]))
        finally:
            d.close()


def demo_position(pid):
    """How far the door has read its DEMO screen (the file offset of its open handle)."""
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)).endswith("DEMO.ANS"):
                with open("/proc/%d/fdinfo/%s" % (pid, fd)) as f:
                    return int(f.readline().split()[1])
        except (OSError, ValueError, IndexError):
            pass
    return None


def wait_stalled(d, timeout=60.0):
    """Waits until the door has got no further in its DEMO screen for two seconds: its
    output is held by the line. Returns the position."""
    end = time.time() + timeout
    last, since = demo_position(d.proc.pid), time.time()
    while time.time() < end:
        time.sleep(0.25)
        pos = demo_position(d.proc.pid)
        if pos is None or pos != last:
            last, since = pos, time.time()
        elif time.time() - since >= 2.0:
            return pos
    raise harness.Fail("the door's output never stalled (DEMO at %r)" % last)


def wait_read_on(d, pos, timeout=30.0):
    """Reads what the caller gets until the door has read further in its DEMO screen than
    pos. What reaches the caller first may all have been waiting in the socket buffers (they
    grow to megabytes), so the door can be a while taking up the screen again on a loaded
    machine."""
    end = time.time() + timeout
    while time.time() < end:
        now = demo_position(d.proc.pid)
        if now is not None and now > pos:
            return True
        d.caller.pump(0.05)
    return False


# A door waiting for a line that takes nothing wakes about a hundred times a second (its
# idle slices); one that spins polls every half millisecond. The processor time the wait
# costs is a benchmark figure (line_bench), not a test.
MAX_WAKEUPS_PER_S = 400


def test_caller_stops_reading():
    # A DEMO screen far larger than the socket buffers on the way. Once the caller stops
    # reading, the door must wait in flow control without burning the processor; when
    # the caller reads again the screen must go on; and a hang-up while output is held
    # must end the door with 99.
    for driver, code in PORT_DRIVERS:
        caller_stops_reading(driver, code)


def caller_stops_reading(driver, code):
    demo = (b"\x1b[0;36m" + b"x" * 70 + b"\r\n") * 80000
    with tempfile.TemporaryDirectory() as tmp:
        d = Door(tmp, 23, demo=demo, rcvbuf=4096, port_driver=code)
        try:
            c = d.caller
            check(c.wait_for("xxxxxxxx"), "%s: the DEMO screen did not start" % driver)
            bound = d.hwm_kb() + MEMORY_MARGIN_KB
            pos = wait_stalled(d)
            # Resting in flow control: a bounded number of wake-ups, no spinning.
            wakeups = harness.wakeups_during(d.proc.pid, 3)
            check(d.proc.poll() is None, "%s: the door ended although its caller read "
                  "nothing" % driver)
            check(wakeups <= 3 * MAX_WAKEUPS_PER_S, "%s: %d wake-ups in 3 s of a stalled line" %
                  (driver, wakeups))
            # Reading again: the held output flows and the door reads on in its screen.
            got = len(c.received)
            check(c.wait_for(b"x" * 70, timeout=10, start=got + 300000),
                  "%s: the output did not resume when the caller read again" % driver)
            check(wait_read_on(d, pos), "%s: the door did not go on with its screen" % driver)
            wait_stalled(d)
            c.hang_up()
            out = d.finish(99, bound, timeout=10)
            check(NO_CARRIER in out, "%s: console: %r" % (driver, out[-200:]))
        finally:
            d.close()


def test_negotiation_flood_never_read():
    # Every command asks for an answer (an option the door refuses, and one switched off
    # and on again) while the caller reads nothing: the answers must not pile up in the
    # door, and waiting for the caller to take them must not spin.
    patterns = [("refused option", b"\xff\xfd\x63"), ("echo toggled", b"\xff\xfe\x01\xff\xfd\x01")]
    for name, pattern in patterns:
        with tempfile.TemporaryDirectory() as tmp:
            d = Door(tmp, 24, rcvbuf=4096)
            try:
                c = d.caller
                check(c.wait_for("Reason:"), "no reason prompt")
                bound = d.hwm_kb() + MEMORY_MARGIN_KB
                flood = Flood(c.sock, pattern * (FLOOD_BYTES // len(pattern)))
                flood.start()
                # Until the door stops taking commands (its answers have nowhere to go)
                # or has taken them all, it has real work; after that it must rest.
                wait_flood_held(flood)
                wakeups = harness.wakeups_during(d.proc.pid, 2)
                check(d.proc.poll() is None, "%s: the door ended during the flood" % name)
                check(wakeups <= 2 * MAX_WAKEUPS_PER_S, "%s: %d wake-ups in 2 s while the "
                      "caller read nothing" % (name, wakeups))
                check(d.hwm_kb() <= bound, "%s: %d kB in use, bound %d kB" %
                      (name, d.hwm_kb(), bound))
                c.hang_up()
                d.finish(99, bound, timeout=10)
            finally:
                d.close()


# What the caller sends at the reason prompt before the line drops.
DROP_TAILS = [
    ("esc", b"ab\x1b"),
    ("csi", b"ab\x1b["),
    ("csi_digits", b"\x1b[12;"),
    ("iac", b"ab\xff"),
    ("iac_do", b"\xff\xfd"),
    ("iac_sb", b"\xff\xfa\x18\x01xterm"),
    ("iac_sb_iac", b"\xff\xfa\x18\xff"),
    ("cr", b"ab\r"),
]


def test_line_drops_mid_sequence():
    failures = []

    def one(i, name, tail, code):
        with tempfile.TemporaryDirectory() as tmp:
            d = Door(tmp, 30 + i, port_driver=code)
            try:
                c = d.caller
                check(c.wait_for("Reason:"), "no reason prompt")
                bound = d.hwm_kb() + MEMORY_MARGIN_KB
                c.sock.sendall(tail)
                c.hang_up()
                d.finish(99, bound, timeout=15)
            except Exception as e:
                failures.append("%s: %s" % (name, e))
            finally:
                d.close()

    cases = [("%s %s" % (driver, n), t, code) for driver, code in PORT_DRIVERS for n, t in DROP_TAILS]
    threads = [threading.Thread(target=one, args=(i, *case)) for i, case in enumerate(cases)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(not failures, "\n  ".join(failures))


if __name__ == "__main__":
    harness.run_cases([
        test_flood_at_reason_prompt,
        test_endless_flood_then_hangup,
        test_caller_stops_reading,
        test_negotiation_flood_never_read,
        test_line_drops_mid_sequence,
    ])
