#!/usr/bin/python3
"""Many nodes at once: each node runs the pager for its own caller over TCP loopback,
callers type a reason or hang up at random, the host signals some nodes, and a host
stand-in keeps rewriting CONFER.CFG and BBS.DAT meanwhile. A node number is one digit
(-N0 to -N9), so a host directory holds ten nodes; more doors than that fill further host
directories, ten nodes each. After every round each door must have ended with the exit
code it earned (0 after the bar, 99 after a hang-up or the host's SIGHUP, 143 after the
host's SIGTERM, 0 after the sysop's lockout; killed outright it writes nothing) and left
its own drop file and configuration whole: the right size, every byte as the host wrote it but what the door must write back,
checked by content: each node starts with minutes left of its own, and the door writes back
the minutes it had less the one minute the call is charged (the doors' wall clock starts a
second before a minute ends, through libfaketime), and a security level of 0 after a
lockout; the configuration comes back as the host wrote it, fields the door reads (one
colour of each node left unusable, which the door shows as its default but must not write
back) included. Both files' times are set back before each door starts, so a door that
leaves either file unwritten fails too. With --hosts the doors take turns among several
machines' views of one directory on a network file system.

    /usr/bin/python3 tools/stress_nodes.py --build build --nodes 32 --rounds 10
    /usr/bin/python3 tools/stress_nodes.py --nodes 3 --rounds 1 --plans reason,lockout
    /usr/bin/python3 tools/stress_nodes.py --nodes 48 --rounds 20 --hosts /mnt/a,/mnt/b,/mnt/c

Run with a Python that has pyte (the end-to-end harness needs it). Prints one line per
round and a summary; exits 1 when any round had a fault."""

import argparse
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import harness  # noqa: E402
from harness import Fail, TcpCaller, clean_env, dos_dir  # noqa: E402

DROP_SIZE = 1704
CONFIG_SIZE = 15211
TIME_LEFT = 0x525
USER_NAME = 0x000
NODE_NUMBER = 0x524
PORT_DRIVER = 0x568
SEC_LEVEL = 0x477

# Every door's wall clock starts a second before a minute ends: a call that lasts longer
# than that second is charged exactly one minute (calls here last under a minute). A call
# that ends within the second is charged none; near the edge either is right. Which side
# of the edge a door was on is read from its own clock, the time of its log's exit line:
# measured from outside, a loaded machine (or a network file system's slow closes) can
# add more than a second between the door's charge and its exit.
CLOCK_START = "2026-12-22 12:00:59"
MINUTE_EDGE = "2026-12-22T12:01:00"
EDGE_SLACK = "2026-12-22T12:01:02"  # an exit before this may have charged before the edge

# Bytes of the drop file and configuration the door does not interpret; the host's
# contents there must come back untouched.
DROP_RESERVED = [(0x082, 1009), (0x48B, 2), (0x491, 4), (0x49D, 3), (0x4A1, 8), (0x4AA, 11),
                 (0x4EB, 1), (0x4F6, 2), (0x500, 5), (0x506, 20), (0x528, 63), (0x569, 319)]
CONFIG_RESERVED = [(0x0000, 501), (0x07AC, 1698), (0x0E64, 1369), (0x13C0, 215)]

# The configuration's fields the door reads (offset, size), each given its own contents
# per node; the door writes the record back as it read it, so each must come back so.
CONFIG_FIELDS = {"BoardName": (0x01F5, 31), "SysopName": (0x0214, 31),
                 "ComputerTypeNames": (0x04D0, 16 * 35), "Color91": (0x0780, 11),
                 "Color92": (0x078B, 11), "Color93": (0x0796, 11), "Color94": (0x07A1, 11),
                 "ChatColorSysop": (0x0E4E, 11), "ChatColorCaller": (0x0E59, 11),
                 "BbsLocation": (0x1497, 61)}
COLOR_FIELDS = ["Color91", "Color92", "Color93", "Color94", "ChatColorSysop", "ChatColorCaller"]

BAR = b"\x1b[12;27H\x1b[0;35m" + b"\xdb" * 36
CREDIT = b"Keo pager"

# What a caller does. "hangup_*" callers drop the line and the door must end with 99;
# for "host_*" the host signals the door: SIGHUP is a lost carrier (99), SIGTERM ends
# it as a terminated program (143). Every way out writes the records back.
# "lockout": the sysop locks the caller out from the door's own screen (a pty) with
# Alt-L; the door hangs up, ends with 0 and writes back a security level of 0.
# "host_sigkill": the host kills the door outright (a machine's operator, the OOM killer);
# nothing is written back, so the records must be as the host wrote them, and the door's
# locks must go with it.
PLANS = ["reason", "reason", "reason", "slow_reason", "escape",
         "hangup_connect", "hangup_screen", "hangup_typing", "hangup_bar",
         "host_sighup", "host_sigterm", "host_sigkill", "lockout"]


def drop_name(host, n):
    return os.path.join(host, "PCEDOOR.DA%d" % n)


def config_name(host, n):
    return os.path.join(host, "EXPRESS.CF%d" % n)


def pcehost(*args):
    r = subprocess.run([harness.PCEHOST, *args], capture_output=True, timeout=30)
    if r.returncode != 0:
        raise Fail("pcehost %s: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
    return r.stdout.decode("latin-1")


def put_str(buf, off, size, text):
    raw = text.encode("latin-1")[:size - 1]
    buf[off] = len(raw)
    buf[off + 1:off + 1 + len(raw)] = raw


def door_places(root, doors):
    """(host directory, node) of each door: ten nodes to a host directory."""
    return [(os.path.join(root, "host%d" % (i // 10)), i % 10) for i in range(doors)]


def node_minutes(i):
    """The minutes left the host gives door i: each door of a round its own."""
    return 20 + i % 1000


def make_nodes(places, rnd):
    """Every node's records get their own caller name, node number, minutes left and
    random reserved bytes, so a record written to the wrong file, cut short or mixed with
    another shows. Returns {(host, node): (drop bytes, config bytes)} as written."""
    written = {}
    for i, (host, n) in enumerate(places):
        if not os.path.exists(drop_name(host, n)):
            harness.make_remote_node(host, n)
        drop = bytearray(open(drop_name(host, n), "rb").read())
        config = bytearray(open(config_name(host, n), "rb").read())
        for off, size in DROP_RESERVED:
            drop[off:off + size] = rnd.randbytes(size)
        for off, size in CONFIG_RESERVED:
            config[off:off + size] = rnd.randbytes(size)
        put_str(drop, USER_NAME, 31, "Caller %02d call %d" % (i, rnd.randrange(1000)))
        drop[NODE_NUMBER] = n % 256
        drop[TIME_LEFT:TIME_LEFT + 2] = struct.pack("<h", node_minutes(i))
        drop[0x567] = 0  # LocalLogin off: a caller on the line
        put_str(config, 0x1F5, 31, "Board %d node %d" % (i // 10, n))
        put_str(config, 0x214, 31, "Sysop %d-%d" % (i, rnd.randrange(1000)))
        for t in range(35):
            put_str(config, 0x4D0 + 16 * t, 16, "Type %d.%d" % (t, rnd.randrange(100000)))
        # A colour the door cannot use: it shows its default instead, and must still
        # write back what the host wrote.
        broken = rnd.choice(COLOR_FIELDS)
        for name in COLOR_FIELDS:
            off, size = CONFIG_FIELDS[name]
            put_str(config, off, size, "junk%d!" % i if name == broken else
                    "\x1b[0;%d;%dm" % (rnd.choice((0, 1)), 30 + rnd.randrange(8)))
        put_str(config, 0x1497, 61, "Town %d of %d" % (i, rnd.randrange(10**6)))
        with open(drop_name(host, n), "wb") as f:
            f.write(drop)
        with open(config_name(host, n), "wb") as f:
            f.write(config)
        written[(host, n)] = (bytes(drop), bytes(config))
    return written


class HostChurn(threading.Thread):
    """The host stand-in at work: rewrites CONFER.CFG and BBS.DAT with `pcehost set` (which
    replaces a file through a temporary one) until stopped, and remembers what it wrote
    last."""

    def __init__(self, hosts, rnd):
        super().__init__(daemon=True)
        self.hosts = hosts
        self.rnd = random.Random(rnd.random())
        self.stop = threading.Event()
        self.rounds = 0
        self.error = None
        self.last = None

    def run(self):
        try:
            while not self.stop.is_set():
                k = self.rounds
                names = ["Conf%d-%d" % (r, k) for r in range(4)]
                total, today = 100000 + k, k % 65536
                for host in self.hosts:
                    pcehost("set", os.path.join(host, "CONFER.CFG"),
                            *["%d.Name=%s" % (r, names[r]) for r in range(4)])
                    pcehost("set", os.path.join(host, "BBS.DAT"),
                            "TotalCalls=%d" % total, "TodayCalls=%d" % today)
                self.last = (names, total, today)
                self.rounds += 1
        except Exception as e:  # reported by check()
            self.error = e

    def check(self):
        if self.error:
            raise Fail("host stand-in: %s" % self.error)
        if self.last is None:
            return
        names, total, today = self.last
        for host in self.hosts:
            self.check_dir(host, names, total, today)

    def check_dir(self, host, names, total, today):
        conf = open(os.path.join(host, "CONFER.CFG"), "rb").read()
        if len(conf) % 718 or len(conf) < 4 * 718:
            raise Fail("CONFER.CFG is %d bytes" % len(conf))
        for r, name in enumerate(names):
            rec = conf[r * 718:(r + 1) * 718]
            got = rec[1:1 + rec[0]].decode("latin-1")
            if got != name:
                raise Fail("CONFER.CFG record %d names %r, the host wrote %r" % (r, got, name))
        dat = open(os.path.join(host, "BBS.DAT"), "rb").read()
        if len(dat) != 139 or struct.unpack_from("<I", dat, 0)[0] != total or \
                struct.unpack_from("<H", dat, 17)[0] != today:
            raise Fail("%s: BBS.DAT is not what the host wrote last" % host)


def plan_actions(plan, rnd):
    """The timings a caller's plan uses, drawn up front so a seed replays a round."""
    return {
        "reason": "".join(rnd.choice("abcdefghij klmnopqrstuvwxyz") for _ in range(rnd.randint(1, 40))),
        "type_gap": rnd.uniform(0.01, 0.08),
        "screen_bytes": rnd.randint(1, 1400),
        "bar_wait": rnd.uniform(0.0, 4.0),
    }


def run_caller(c, plan, act, proc=None):
    """Plays one caller on an accepted line; returns the exit code the door should give."""
    if plan == "hangup_connect":
        c.hang_up()
        return 99
    if plan == "hangup_screen":
        # Drops the line while the paging screen is still being drawn.
        end = time.time() + 10
        while len(c.received) < act["screen_bytes"] and time.time() < end and not c.closed_by_door:
            c.pump(0.05)
        c.hang_up()
        return 99
    if not c.wait_for("Reason:", timeout=20):
        raise Fail("no reason prompt; got %r" % bytes(c.received[-200:]))
    if plan in ("host_sighup", "host_sigterm", "host_sigkill"):
        # The host stops the node at the prompt or during the bar.
        c.send(act["reason"][:3])
        if act["bar_wait"] > 2.0:
            c.send("\r")
        end = time.time() + act["bar_wait"]
        while time.time() < end:
            c.pump(0.05)
        sig = {"host_sighup": signal.SIGHUP, "host_sigterm": signal.SIGTERM,
               "host_sigkill": signal.SIGKILL}[plan]
        proc.send_signal(sig)
        return {"host_sighup": 99, "host_sigterm": 128 + signal.SIGTERM,
                "host_sigkill": -signal.SIGKILL}[plan]
    if plan in ("reason", "hangup_bar"):
        c.send(act["reason"] + "\r")
    elif plan == "slow_reason" or plan == "hangup_typing":
        text = act["reason"] if plan == "slow_reason" else act["reason"][:max(1, len(act["reason"]) // 2)]
        for ch in text:
            c.send(ch)
            time.sleep(act["type_gap"])
            c.pump(0)
        if plan == "hangup_typing":
            c.hang_up()
            return 99
        c.send("\r")
    elif plan == "escape":
        c.send("abc\x1b")
    if plan == "hangup_bar":
        # Somewhere in the 5.6 s of tone and bar, before the credit line.
        mark = len(c.received)
        if not c.wait_for(b"\x1b[12;27H", timeout=10, start=mark):
            raise Fail("the bar did not start")
        end = time.time() + act["bar_wait"]
        while time.time() < end:
            c.pump(0.05)
        c.hang_up()
        return 99
    return 0


def check_records(host, n, drop0, config0, charged=(0, 1), sec_level=None, since_ns=None):
    """The node's records after its door: the size and every byte the host wrote, but the
    minutes left, now those it had less one of the charges allowed, and (after a lockout)
    the security level. since_ns: both files' times must be at least this (the round set
    them back before the door started, so only a write-back brings them here)."""
    drop = open(drop_name(host, n), "rb").read()
    config = open(config_name(host, n), "rb").read()
    if len(drop) != DROP_SIZE:
        raise Fail("PCEDOOR.DA%d is %d bytes" % (n, len(drop)))
    if len(config) != CONFIG_SIZE:
        raise Fail("EXPRESS.CF%d is %d bytes" % (n, len(config)))
    had = struct.unpack_from("<h", drop0, TIME_LEFT)[0]
    left = struct.unpack_from("<h", drop, TIME_LEFT)[0]
    if left not in [had - c for c in charged]:
        raise Fail("PCEDOOR.DA%d: %d minutes left written back, want %s (had %d)" %
                   (n, left, " or ".join(str(had - c) for c in charged), had))
    changed = {TIME_LEFT, TIME_LEFT + 1}
    if sec_level is not None:
        got = struct.unpack_from("<H", drop, SEC_LEVEL)[0]
        if got != sec_level:
            raise Fail("PCEDOOR.DA%d: security level %d written back, want %d" % (n, got, sec_level))
        changed |= {SEC_LEVEL, SEC_LEVEL + 1}
    diff = [i for i in range(DROP_SIZE) if drop[i] != drop0[i] and i not in changed]
    if diff:
        raise Fail("PCEDOOR.DA%d changed at offset 0x%X (user %r, node byte %d)" %
                   (n, diff[0], drop[1:1 + drop[0]], drop[NODE_NUMBER]))
    for name, (off, size) in CONFIG_FIELDS.items():
        if config[off:off + size] != config0[off:off + size]:
            raise Fail("EXPRESS.CF%d: %s written back as %r, the host wrote %r" %
                       (n, name, config[off + 1:off + 1 + config[off]],
                        config0[off + 1:off + 1 + config0[off]]))
    if config != config0:
        first = next(i for i in range(CONFIG_SIZE) if config[i] != config0[i])
        raise Fail("EXPRESS.CF%d changed at offset 0x%X" % (n, first))
    if since_ns is not None:
        for name in (drop_name(host, n), config_name(host, n)):
            if os.stat(name).st_mtime_ns < since_ns:
                raise Fail("%s was not written back" % os.path.basename(name))


def check_untouched(host, n, drop0, config0, set_back_ns):
    """A door killed before its end writes nothing: both records as the host wrote them,
    their times still where the round set them."""
    for name, want in ((drop_name(host, n), drop0), (config_name(host, n), config0)):
        got = open(name, "rb").read()
        if got != want:
            raise Fail("%s changed by a door that was killed" % os.path.basename(name))
        # (A network file system may keep the time it was set to more coarsely.)
        if os.stat(name).st_mtime_ns > set_back_ns + 10**9:
            raise Fail("%s written by a door that was killed" % os.path.basename(name))


def charges_for(log_path):
    """The minutes a call is charged, from the time on the door's own clock of its log's
    exit line (the charge comes before it): ISO times of one day compare as text."""
    try:
        lines = open(log_path, encoding="latin-1").read().splitlines()
    except OSError as e:
        raise Fail("no event log from the door: %s" % e)
    exits = [line for line in lines if re.search(r" pid \d+ exit ", line)]
    if not exits:
        raise Fail("the door's log has no exit line: %r" % lines[-3:])
    at = exits[-1][:len(MINUTE_EDGE)]
    if at < MINUTE_EDGE:
        return (0,)
    if at < EDGE_SLACK:
        return (0, 1)
    return (1,)


def run_lockout(c, p, timeout):
    """The sysop's Alt-L on the door's own screen once the caller is at the prompt;
    returns the door's exit code. Both screens are read meanwhile so neither holds it."""
    end = time.time() + 20
    while b"Reason:" not in c.received:
        if time.time() >= end or c.closed_by_door:
            raise Fail("no reason prompt; got %r" % bytes(c.received[-200:]))
        c.pump(0.02)
        p.pump(0.02)
    if not p.wait_for("Reason:", timeout=10):
        raise Fail("no reason prompt on the sysop's screen")
    p.send("\x1bl")
    end = time.time() + timeout
    while p.proc.poll() is None and time.time() < end:
        c.pump(0.02)
        p.pump(0.02)
    return p.wait_exit(5)


def run_round(doors, seed, root=None, churn=True, door_timeout=60.0, plans=None, views=None):
    """One round: every door at once. Returns (failures, summary dict). The host
    directories live under root or in a temporary directory; plans (one of PLANS per
    door) default to a random draw. views: the same directory as root seen from each of
    several machines (a network file system's mount on each); door i runs on machine
    i % len(views), through its view, and its records are checked through it too."""
    rnd = random.Random(seed)
    own_tmp = None
    if views:
        root = views[0]
    elif root is None:
        root = own_tmp = tempfile.mkdtemp(prefix="stress-nodes-")

    def seen_from(i, path):
        return os.path.join(views[i % len(views)], os.path.relpath(path, root)) if views else path

    places = door_places(root, doors)
    hosts = sorted(set(h for h, _ in places))
    written = make_nodes(places, rnd)
    if plans is None:
        plans = [rnd.choice(PLANS) for _ in places]
    acts = [plan_actions(p, rnd) for p in plans]
    failures = []
    results = {}
    logs = tempfile.mkdtemp(prefix="stress-logs-")  # local, whatever file system the hosts use
    lock = threading.Lock()
    host_thread = HostChurn(hosts, rnd) if churn else None

    def node_run(i):
        made, n = places[i]
        host = seen_from(i, made)
        c = p = None
        t0 = time.time()
        pty_run = None
        try:
            # Inside the try: a door that cannot even start is a fault of the round.
            c = TcpCaller()
            log_path = os.path.join(logs, "door%d.log" % i)
            env = clean_env(VANTOR_COM1=c.endpoint, VANTOR_CONSOLE="headless",
                            VANTOR_LOG=log_path, PCEXPRESS=dos_dir(host),
                            **harness.faketime_env(CLOCK_START))
            # Both records' times are set ten seconds back, so a write-back shows as a later
            # time: a write takes its time from the kernel's coarse clock (its last tick),
            # which can be earlier than a fine reading taken just before a quick door began.
            set_back_ns = time.time_ns() - 10 * 10**9
            for name in (drop_name(host, n), config_name(host, n)):
                os.utime(name, ns=(set_back_ns, set_back_ns))
            if plans[i] == "lockout":
                env["VANTOR_CONSOLE"] = "tty"
                pty_run = p = harness.PtyRun([harness.KEOPAGER, "-N%d" % n], cwd=host, env=env)
                c.accept(timeout=20)
                rc = run_lockout(c, pty_run, door_timeout)
                want, hwm, out = 0, 0, pty_run.text()
            else:
                p = subprocess.Popen([harness.KEOPAGER, "-N%d" % n], cwd=host, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
                c.accept(timeout=20)
                want = run_caller(c, plans[i], acts[i], p)
                if not plans[i].startswith("hangup"):
                    c.read_until_closed(timeout=door_timeout)
                rc, hwm = harness.wait_exit_watching(
                    p, max(1.0, door_timeout - (time.time() - t0)))
                out = p.stdout.read().decode("latin-1", errors="replace")
            if rc != want:
                raise Fail("exit code %d, expected %d; console: %r; caller got %r" %
                           (rc, want, out[-200:], bytes(c.received[-120:])))
            if plans[i] == "lockout":
                if not c.read_until_closed(timeout=5):
                    raise Fail("the locked-out caller's line was not hung up")
            elif want == 0:
                if BAR not in c.received or CREDIT not in c.received:
                    raise Fail("the caller did not see the whole bar and the credit line")
            if plans[i] == "host_sigkill":
                check_untouched(host, n, *written[(made, n)], set_back_ns)
            else:
                check_records(host, n, *written[(made, n)], charged=charges_for(log_path),
                              sec_level=0 if plans[i] == "lockout" else None,
                              since_ns=set_back_ns + 1)
            with lock:
                results[i] = (plans[i], rc, time.time() - t0, hwm)
        except Exception as e:
            with lock:
                failures.append("door %d (%s node %d, %s): %s" %
                                (i, os.path.basename(host), n, plans[i], e))
        finally:
            if c:
                c.close()
            if pty_run:
                pty_run.close()
            elif p:
                if p.poll() is None:
                    p.kill()
                    p.wait()
                p.stdout.close()

    started = time.time()
    if host_thread:
        host_thread.start()
    threads = [threading.Thread(target=node_run, args=(i,)) for i in range(len(places))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if host_thread:
        host_thread.stop.set()
        host_thread.join(30)
        try:
            host_thread.check()
        except Fail as e:
            failures.append(str(e))
    missing = len(places) - len(results) - len(failures)
    if missing > 0:
        failures.append("%d doors gave no result" % missing)
    elapsed = time.time() - started
    summary = {
        "seed": seed,
        "doors": len(places),
        "normal": sum(1 for r in results.values() if r[1] == 0 and r[0] != "lockout"),
        "lockouts": sum(1 for r in results.values() if r[0] == "lockout"),
        "hangups": sum(1 for r in results.values() if r[1] == 99),
        "terminated": sum(1 for r in results.values() if r[1] == 128 + signal.SIGTERM),
        "killed": sum(1 for r in results.values() if r[1] == -signal.SIGKILL),
        "slowest_s": max((r[2] for r in results.values()), default=0.0),
        "max_hwm_kb": max((r[3] for r in results.values()), default=0),
        "host_rewrites": host_thread.rounds if host_thread else 0,
        "elapsed_s": elapsed,
    }
    if own_tmp:
        shutil.rmtree(own_tmp, ignore_errors=True)
    shutil.rmtree(logs, ignore_errors=True)
    return failures, summary


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.environ.get("VANTOR_BUILD_DIR") or
                    os.path.join(HERE, "..", "build"), help="directory with keopager and pcehost")
    ap.add_argument("--nodes", type=int, default=32,
                    help="doors at once (ten nodes to a host directory)")
    ap.add_argument("--rounds", type=int, default=5, help="rounds one after another")
    ap.add_argument("--seed", type=int, default=None, help="replays a run (default: random)")
    ap.add_argument("--no-churn", action="store_true", help="leave CONFER.CFG and BBS.DAT alone")
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds a door may take")
    ap.add_argument("--hosts", default=None, metavar="DIR,DIR,...",
                    help="one directory seen from several machines (a network file system "
                    "mounted on each): the doors take turns among them, and each door's "
                    "records are made and checked in a fresh subdirectory")
    ap.add_argument("--plans", default=None,
                    help="comma-separated callers' plans, one per door and repeated (%s); "
                    "default: drawn at random" % ", ".join(sorted(set(PLANS))))
    args = ap.parse_args()
    plans = None
    if args.plans:
        given = args.plans.split(",")
        unknown = [p for p in given if p not in PLANS]
        if unknown:
            sys.exit("stress_nodes: unknown plan %s (use one of %s)" %
                     (unknown[0], ", ".join(sorted(set(PLANS)))))
        plans = [given[i % len(given)] for i in range(args.nodes)]
    # Absolute: every door runs in its own host directory.
    build = os.path.abspath(args.build)
    harness.KEOPAGER = os.path.join(build, "keopager")
    harness.PCEHOST = os.path.join(build, "pcehost")
    for prog in (harness.KEOPAGER, harness.PCEHOST):
        if not os.access(prog, os.X_OK):
            sys.exit("stress_nodes: %s not found (use --build)" % prog)
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    views = None
    if args.hosts:
        views = [os.path.abspath(d) for d in args.hosts.split(",") if d]
        missing = [d for d in views if not os.path.isdir(d)]
        if missing:
            sys.exit("stress_nodes: %s is not a directory" % missing[0])
        # A subdirectory of its own, made through the first machine and seen by all.
        sub = "stress-%d-%d" % (os.getpid(), seed)
        os.mkdir(os.path.join(views[0], sub))
        views = [os.path.join(d, sub) for d in views]
        if not harness.wait_until(lambda: all(os.path.isdir(d) for d in views), timeout=30):
            sys.exit("stress_nodes: %s is not seen from every machine" % sub)
        print("stress_nodes: %d machines" % len(views))
    print("stress_nodes: %d nodes, %d rounds, seed %d" % (args.nodes, args.rounds, seed))
    try:
        rc = run_rounds(args, seed, plans, views)
    finally:
        if views:
            shutil.rmtree(views[0], ignore_errors=True)
    sys.exit(rc)


def run_rounds(args, seed, plans, views):
    """The rounds one after another with a line each and a summary; the exit code."""
    kinds = ["normal", "hangups", "terminated", "killed", "lockouts"]
    bad_rounds = 0
    totals = dict.fromkeys(kinds, 0)
    slowest, max_hwm = 0.0, 0
    for r in range(args.rounds):
        failures, s = run_round(args.nodes, seed + r, churn=not args.no_churn,
                                door_timeout=args.timeout, plans=plans, views=views)
        for k in kinds:
            totals[k] += s[k]
        slowest = max(slowest, s["slowest_s"])
        max_hwm = max(max_hwm, s["max_hwm_kb"])
        print("round %d (seed %d): %d ok (%d normal, %d carrier lost, %d terminated, "
              "%d killed, %d locked out), %d faults, %.1f s, slowest door %.1f s, "
              "peak memory %d kB, %d host rewrites" %
              (r + 1, s["seed"], sum(s[k] for k in kinds), s["normal"], s["hangups"],
               s["terminated"], s["killed"], s["lockouts"], len(failures),
               s["elapsed_s"], s["slowest_s"], s["max_hwm_kb"], s["host_rewrites"]))
        for f in failures:
            print("  " + f)
        sys.stdout.flush()
        bad_rounds += bool(failures)
    print("summary: %d rounds, %d with faults; %d normal ends, %d carrier lost, %d terminated, "
          "%d killed, %d locked out, every record checked by content; slowest door %.1f s; "
          "peak memory %d kB" %
          (args.rounds, bad_rounds, totals["normal"], totals["hangups"], totals["terminated"],
           totals["killed"], totals["lockouts"], slowest, max_hwm))
    return 1 if bad_rounds else 0


if __name__ == "__main__":
    main()
