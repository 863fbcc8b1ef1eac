"""The sysop's terminal as a Linux sysop meets it, in a tmux pane: pcehost call hands the
shell back in the attributes and modes it found, however the call ends; the Alt-J shell
starts on a cleared terminal that says how to come back; a door waiting for a caller on
a TCP listener says so until the caller comes."""

import os
import re
import shlex
import signal
import socket
import tempfile
import time

import harness
from harness import Fail, check, clean_env, KEOPAGER, PCEHOST, make_remote_node
from tmux_pane import Pane

SGR = re.compile(r"\x1b\[([0-9;]*)m")


def styled(line):
    """True when an attribute other than the defaults is set on the line (capture-pane
    may open a line by resetting what the line above it ended in)."""
    for m in SGR.finditer(line):
        if any(p not in ("", "0", "39", "49") for p in m.group(1).split(";")):
            return True
    return False

# A door that leaves everything it can changed on the caller's terminal: colours, insert
# mode, no autowrap, a hidden cursor, application keys, a scrolling region, mouse reports.
MODE_DOOR = r"""#!/bin/sh
fd=${VANTOR_COM1#fd:}
printf '\033[1;36;44mCYAN DOOR\033[4h\033[?7l\033[?25l\033[?1h\033=\033[3;20r\033[?1000h' >&$fd
exit 0
"""


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []


def pane_child(pane, timeout=10.0):
    """The process the pane's shell is running."""
    shell = int(pane._tmux("display-message", "-t", "0", "-p", "#{pane_pid}"))
    end = time.time() + timeout
    while time.time() < end:
        kids = children(shell)
        if kids:
            return kids[0]
        time.sleep(0.05)
    raise Fail("the shell started nothing")


def plain_line(pane, word):
    """The styled pane line that shows word, checked to carry no attribute at all."""
    pane.run("printf '%s\\n'" % word)
    pane.wait_for("\n" + word)
    line = [l for l in pane.styled().split("\n") if l.endswith(word) or word + "\x1b" in l]
    check(line, "no line with %s" % word)
    return line[-1]


def end_by_enter(pane, proc):
    pane.keys("-l", "hi")
    pane.keys("Enter")


def end_by_signal(sig):
    def end(pane, proc):
        os.kill(proc, sig)
    end.__name__ = "end_by_" + signal.Signals(sig).name
    return end


def test_pcehost_call_leaves_attributes_and_modes_as_found():
    cases = [  # (door, how the call ends, exit code pcehost reports)
        ("keopager", end_by_enter, "door exit code: 0"),
        ("keopager", end_by_signal(signal.SIGTERM), "door exit code: 143"),
        ("keopager", end_by_signal(signal.SIGHUP), "door exit code: 99"),
        ("modes", None, "door exit code: 0"),
    ]
    failures = []
    for door, end, said in cases:
        name = "%s/%s" % (door, end.__name__ if end else "exit")
        with tempfile.TemporaryDirectory() as tmp:
            host = os.path.join(tmp, "bbs")
            make_remote_node(host, 1)
            script = os.path.join(tmp, "modes.sh")
            with open(script, "w") as f:
                f.write(MODE_DOOR)
            os.chmod(script, 0o755)
            pane = Pane(env=clean_env())
            try:
                before = pane.modes()
                check(not styled(plain_line(pane, "BEFORE")), "%s: styled before" % name)
                program = KEOPAGER if door == "keopager" else script
                pane.run("cd %s && %s call . --node 1 -- %s" %
                         (shlex.quote(host), shlex.quote(PCEHOST), shlex.quote(program)))
                if end:
                    pane.wait_for("Reason:")
                    end(pane, pane_child(pane))
                pane.wait_for(said, 30)
                pane.wait_prompt()
                after_line = plain_line(pane, "AFTER")
                after = pane.modes()
                if styled(after_line):
                    failures.append("%s: the shell's text is styled: %r" % (name, after_line))
                if after != before:
                    failures.append("%s: modes\n  before %s\n  after  %s" % (name, before, after))
            finally:
                pane.close()
    check(not failures, "\n".join(failures))


if __name__ == "__main__":
    harness.run_cases([test_pcehost_call_leaves_attributes_and_modes_as_found])
