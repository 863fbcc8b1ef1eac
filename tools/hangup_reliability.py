#!/usr/bin/python3
"""Runs keopager in remote mode again and again with a caller who hangs up at a random
moment (while the door starts, at the prompt, while typing, during the bar, after it), on
a pty, on telnet or through the FOSSIL driver; now and then the host hangs up instead and
sends the door SIGHUP. Every run must end with 99, or with 0 once
the bar is full, within a time limit, and leave both host records written back whole.

usage: hangup_reliability.py [RUNS] [--seed N] [--jobs N]   (RUNS defaults to 100)
VANTOR_BUILD_DIR names the directory holding keopager and pcehost."""

import argparse
import concurrent.futures
import os
import random
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from remote_caller import (PtyCaller, RemoteRun, TelnetCaller, make_host,  # noqa: E402
                           read_records, TIME_LEFT_OFFSET, time_left)

KINDS = (("pty", PtyCaller, {}), ("telnet", TelnetCaller, {}),
         ("fossil", TelnetCaller, {"PortDriver": 3}))
BAR_ROW_MARK = "Pageometer:"


def bar_full(term):
    """All 36 cells of the Pageometer have the filled colour."""
    for y, line in enumerate(term.screen.display):
        x = line.find(BAR_ROW_MARK)
        if x < 0:
            continue
        row = term.screen.buffer[y]
        cells = [row[x + len(BAR_ROW_MARK) + i] for i in range(36)]
        return all(c.data == "\u2588" and c.fg == "magenta" for c in cells)
    return False


def one_run(seed, time_limit=30.0):
    """Returns (None, exit code) when the run was sound, else (what went wrong, code)."""
    rng = random.Random(seed)
    name, make_caller, fields = KINDS[rng.randrange(len(KINDS))]
    hang_at = rng.uniform(0.0, 9.0)
    # The caller drops the line, or the host hangs up and tells the door with SIGHUP.
    by_signal = rng.random() < 0.25
    if by_signal:
        # A signal before the program has set up its handlers simply kills it.
        hang_at = max(hang_at, 0.2)
    type_at = rng.uniform(0.0, 1.5)
    reason = b"please page"[:rng.randint(0, 11)]
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp, **fields)
        before = read_records(host)
        started = time.time_ns()
        caller = make_caller()
        run = RemoteRun(tmp, host, caller)
        what = "%s seed %d, %s at %.2f s" % (name, seed, "SIGHUP" if by_signal else "hang-up",
                                             hang_at)
        try:
            t0 = time.time()
            typed = False
            while time.time() - t0 < hang_at and run.proc.poll() is None:
                caller.pump(0.02)
                if not typed and time.time() - t0 >= type_at and "Reason:" in caller.term.text():
                    caller.send(reason)
                    caller.send(b"\r")
                    typed = True
            full = bar_full(caller.term)
            ended_alone = run.proc.poll() is not None
            if not ended_alone:
                if by_signal:
                    try:
                        run.proc.send_signal(signal.SIGHUP)
                    except ProcessLookupError:
                        pass
                else:
                    caller.hang_up()
            end = time.time() + time_limit
            while run.proc.poll() is None and time.time() < end:
                caller.pump(0.05)
            rc = run.proc.poll()
            if rc is None:
                return "%s: the door did not end within %.0f s" % (what, time_limit), None
            if ended_alone:
                while caller.pump(0.05):
                    pass
                full = bar_full(caller.term)
            if not (rc == 99 or (rc == 0 and full)):
                return "%s: exit code %r (bar full: %s)" % (what, rc, full), rc
            drop0, cfg0 = before
            drop1, cfg1 = read_records(host)
            o = TIME_LEFT_OFFSET
            if len(drop1) != len(drop0) or drop1[:o] != drop0[:o] or drop1[o + 2:] != drop0[o + 2:]:
                return "%s: drop file not written back whole" % what, rc
            if time_left(drop1) not in (time_left(drop0), time_left(drop0) - 1):
                return "%s: minutes left %d" % (what, time_left(drop1)), rc
            if cfg1 != cfg0:
                return "%s: configuration not written back whole" % what, rc
            for n in ("PCEDOOR.DA1", "EXPRESS.CF1"):
                if os.stat(os.path.join(host, n)).st_mtime_ns < started:
                    return "%s: %s not written back" % (what, n), rc
            return None, rc
        finally:
            run.close()


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("runs", nargs="?", type=int, default=100)
    ap.add_argument("--seed", type=int, default=None, help="first run's seed (default: random)")
    ap.add_argument("--jobs", type=int, default=4, help="runs at the same time")
    args = ap.parse_args(argv)
    first = args.seed if args.seed is not None else random.randrange(1 << 30)
    seeds = [first + i for i in range(args.runs)]
    failures = []
    codes = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for seed, (problem, rc) in zip(seeds, pool.map(one_run, seeds)):
            codes[rc] = codes.get(rc, 0) + 1
            if problem:
                failures.append(problem)
                print("FAIL " + problem, flush=True)
    print("%d runs from seed %d: %d sound, %d failed; exit codes %s" %
          (args.runs, first, args.runs - len(failures), len(failures),
           ", ".join("%s: %d" % kv for kv in sorted(codes.items(), key=str))))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
