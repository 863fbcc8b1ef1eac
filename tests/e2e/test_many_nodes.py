"""Thirty-two doors at once, each on its own node with its own caller over TCP loopback,
while the host stand-in keeps rewriting CONFER.CFG and BBS.DAT: every door ends with the
exit code its caller earned (0 after the bar, 99 after a hang-up at any point or the host's
SIGHUP, 143 after the host's SIGTERM, 0 after the sysop's lockout; killed outright, it
leaves both records as the host wrote them), leaves its own drop
file and configuration whole and unmixed, with what it must write back by content (the
minutes it had less the one charged, each node its own; security level 0 after a lockout),
and none hangs. A node number is one
digit, so the doors fill four host directories of up to ten nodes. The longer runs are
tools/stress_nodes.py."""

import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

import harness  # noqa: E402
import stress_nodes  # noqa: E402
from harness import check  # noqa: E402

DOORS = 32


def test_thirty_two_nodes_with_hangups_and_host_rewrites():
    seed = int(os.environ.get("VANTOR_STRESS_SEED", "8"))
    # Every kind of caller appears several times; which door gets which is the seed's.
    plans = [stress_nodes.PLANS[i % len(stress_nodes.PLANS)] for i in range(DOORS)]
    random.Random(seed).shuffle(plans)
    with tempfile.TemporaryDirectory() as root:
        failures, s = stress_nodes.run_round(DOORS, seed, root=root, plans=plans,
                                             door_timeout=60.0)
    check(not failures, "seed %d:\n  %s" % (seed, "\n  ".join(sorted(failures))))
    check(s["normal"] + s["hangups"] + s["terminated"] + s["killed"] + s["lockouts"] == DOORS,
          "summary %r" % s)
    check(s["host_rewrites"] > 0, "the host stand-in never rewrote its files")


if __name__ == "__main__":
    harness.run_cases([test_thirty_two_nodes_with_hangups_and_host_rewrites])
