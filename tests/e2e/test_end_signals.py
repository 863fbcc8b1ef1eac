"""A host that signals more than once as its caller goes (a hang-up when the caller drops
and another when the door's socket closes) gets the end the first signal chose: exit 99
for a hang-up, the log's exit line saying the same, the later signals noted in the log.
Signals at once and a millisecond apart, while the caller is paging and while the door is
already ending (its last output held by a caller who does not read)."""

import os
import re
import signal
import tempfile
import time

import harness
from harness import PtyRun, check, clean_env, KEOPAGER
from remote_caller import PtyCaller, RemoteRun, make_host
from test_held_output import DEMO_BYTES, DeafCaller, bytes_read


def send_signals(pid, signals, gap):
    for i, s in enumerate(signals):
        if i and gap:
            time.sleep(gap)
        os.kill(pid, s)


def exit_lines(log):
    return [l for l in log.split("\n") if re.search(r" pid \d+ exit ", l)]


def check_end(what, rc, log, want, late, must_note=False):
    check(rc == want, "%s: exit code %r, want %d; log:\n%s" % (what, rc, want, log))
    lines = exit_lines(log)
    check(len(lines) == 1 and (" exit %d " % want) in lines[0],
          "%s: exit lines %r" % (what, lines))
    # The kernel merges a signal sent again before the first was taken: up to `late`.
    noted = log.count("while ending: exit %d stands" % want)
    check(noted <= late and (noted >= 1 or not must_note),
          "%s: %d later signals noted, up to %d:\n%s" % (what, noted, late, log))


H, T = signal.SIGHUP, signal.SIGTERM
CASES = [("two hang-ups at once", [H, H], 0), ("three hang-ups 1 ms apart", [H, H, H], 0.001),
         ("three at once", [H, T, H], 0), ("a termination 1 ms after a hang-up", [H, T], 0.001)]


def test_signals_while_paging_keep_the_first_end():
    for what, signals, gap in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            host = make_host(tmp, UserName="Jo Caller")
            log = os.path.join(tmp, "door.log")
            run = RemoteRun(tmp, host, PtyCaller(), VANTOR_LOG=log)
            try:
                check(run.wait_for("Reason:"), "%s: no reason prompt" % what)
                run.caller.send(b"hello sysop\r")
                check(run.wait_for("\u2588"), "%s: no paging bar:\n%s" % (what, run.caller.term.text()))
                send_signals(run.proc.pid, signals, gap)
                rc = run.wait_exit(30)
                check_end(what, rc, open(log).read(), 99, len(signals) - 1)
            finally:
                run.close()


def test_signals_while_ending_keep_the_first_end():
    for what, signals, gap in CASES[:2]:
        with tempfile.TemporaryDirectory() as tmp:
            host = make_host(tmp)
            with open(os.path.join(tmp, "DEMO.ANS"), "wb") as f:
                f.write((b"Nobody reads this line. " * 80 + b"\r\n") * (DEMO_BYTES // 1922))
            log = os.path.join(tmp, "door.log")
            caller = DeafCaller()
            local = PtyRun([KEOPAGER, "-N1"], cwd=tmp,
                           env=clean_env(PCEXPRESS=host, VANTOR_COM1=caller.endpoint,
                                         VANTOR_LOG=log))
            try:
                caller.accept()
                last, end = -1, time.time() + 10
                while time.time() < end:  # held: the screen file is read no further
                    local.pump(0.25)
                    now = bytes_read(local.proc.pid)
                    if now == last:
                        break
                    last = now
                # The first hang-up starts the end, which waits a while for the deaf
                # caller to take the last output: the others come meanwhile.
                os.kill(local.proc.pid, signal.SIGHUP)
                check(harness.wait_until(lambda: "signal SIGHUP" in open(log).read()),
                      "%s: the first hang-up was not logged" % what)
                send_signals(local.proc.pid, signals, gap)
                rc = local.wait_exit(20)
                check_end(what, rc, open(log).read(), 99, len(signals), must_note=True)
            finally:
                local.close()
                caller.close()


if __name__ == "__main__":
    harness.run_cases([test_signals_while_paging_keep_the_first_end,
                       test_signals_while_ending_keep_the_first_end])
