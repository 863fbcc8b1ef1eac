"""Callers on the terminals they have: a BBS terminal on a plain line gets exactly the
bytes it always got (kept as a golden stream of the whole paging call). When a change to
what the door sends is meant, VANTOR_UPDATE_GOLDEN=1 rewrites the golden from this run;
review its diff before committing it."""

import difflib
import os
import sys
import tempfile

import harness
from harness import check, run_cases
from remote_caller import PtyCaller, RemoteRun, make_host

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "golden", "paging_screen.ans")

# The wall clock is fixed so nothing that depends on the date or the minute can move.
FAKETIME_ENV = harness.faketime_env("2026-12-22 12:00:59")
REASON = b"hello sysop\r"


def paging_call(make_caller, **env):
    """One whole call: the reason typed in one go, the bar filled, the door ended.
    Returns the caller (its terminal holds the raw bytes received)."""
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp, UserName="Jo Caller")
        run = RemoteRun(tmp, host, make_caller(), **FAKETIME_ENV, **env)
        try:
            check(run.wait_for("Reason:"), "no reason prompt:\n" + run.caller.term.text())
            run.caller.send(REASON)
            rc = run.wait_exit(30)
            check(rc == 0, "exit code %r, output %r" % (rc, run.output()))
            return run.caller
        finally:
            run.close()


def show_difference(want, got):
    at = next((i for i, (a, b) in enumerate(zip(want, got)) if a != b), min(len(want), len(got)))
    lines = difflib.unified_diff(want.decode("cp437").split("\r\n"),
                                 got.decode("cp437").split("\r\n"), lineterm="", n=1)
    return "first difference at byte %d of %d (got %d):\n%s" % (
        at, len(want), len(got), "\n".join(repr(l) for l in lines))


def test_bbs_terminal_on_a_plain_line_gets_the_golden_stream():
    got = bytes(paging_call(PtyCaller).term.raw)
    if os.environ.get("VANTOR_UPDATE_GOLDEN"):
        with open(GOLDEN, "wb") as f:
            f.write(got)
    with open(GOLDEN, "rb") as f:
        want = f.read()
    check(got == want, show_difference(want, got))


if __name__ == "__main__":
    run_cases([test_bbs_terminal_on_a_plain_line_gets_the_golden_stream])
