"""The sysop's terminal as a Linux sysop meets it, in a tmux pane: pcehost call hands the
shell back in the attributes and modes it found, however the call ends; the Alt-J shell
starts on a cleared terminal that says how to come back; a door waiting for a caller on
a TCP listener says so until the caller comes; without a sound device the tone rings the
terminal's bell."""

import os
import re
import shlex
import signal
import socket
import tempfile
import time

import harness
from harness import Fail, PtyRun, check, clean_env, KEOPAGER, PCEHOST, make_remote_node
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


NOTE = 'Type "exit" to return to VANTOR Version 2.67'


def test_alt_j_shell_starts_on_a_cleared_terminal_that_says_how_to_come_back():
    with tempfile.TemporaryDirectory() as tmp:
        swap = os.path.join(tmp, "swap")
        os.mkdir(swap)
        pane = Pane(env=clean_env())
        try:
            pane.run("cd %s && env SHELL=/bin/sh PS1='child$ ' TMP=C:%s VANTOR_EMS=0 "
                     "VANTOR_XMS=0 %s" % (shlex.quote(tmp), swap.replace("/", "\\\\"),
                                          shlex.quote(KEOPAGER)))
            pane.wait_for("Reason:")
            pane.keys("M-j")
            shown = pane.wait_for("child$")
            lines = shown.rstrip("\n").split("\n")
            check(lines[0] == NOTE, "first line: %r" % lines[0])
            check(lines[1].startswith("child$"), "the shell's prompt is not next: %r" % lines[:3])
            check(not any(l.strip() for l in lines[2:]),
                  "the terminal was not cleared:\n" + shown)
            # The door still gives the shell its PROMPT.
            pane.run('echo "P=$PROMPT"')
            pane.wait_for('P=Type "EXIT" to return to VANTOR Version 2.67$_$p$g')
            pane.run("exit")
            back = pane.wait_for("Thnx for waiting.")
            check("Reason:" in back and NOTE not in back and "child$" not in back,
                  "the door's screen was not drawn again:\n" + back)
            pane.keys("M-h")
            pane.wait_prompt()
        finally:
            pane.close()


def test_a_listening_door_says_so_until_the_caller_comes():
    with tempfile.TemporaryDirectory() as tmp:
        host = os.path.join(tmp, "bbs")
        make_remote_node(host, 1)
        pane = Pane(env=clean_env())
        try:
            pane.run("cd %s && VANTOR_COM1=listen:127.0.0.1:0,telnet PCEXPRESS=%s/ %s -N1" %
                     (shlex.quote(host), shlex.quote(host), shlex.quote(KEOPAGER)))
            shown = pane.wait_for("waiting for a caller on ")
            m = re.search(r"waiting for a caller on 127\.0\.0\.1:(\d+)$", shown, re.M)
            check(m, "notice: %r" % shown)
            notices = [l for l in shown.split("\n") if "waiting for a caller" in l]
            check(len(notices) == 1, "not one line: %r" % notices)
            # Still there a while later: the door waits on.
            time.sleep(0.5)
            check("waiting for a caller" in pane.text(), "the notice went before a caller came")
            caller = socket.create_connection(("127.0.0.1", int(m.group(1))), timeout=10)
            try:
                shown = pane.wait_for("Reason:")
                check("waiting for a caller" not in shown,
                      "the notice stayed after the caller came:\n" + shown)
            finally:
                caller.close()
            pane.wait_prompt()
        finally:
            pane.close()


def test_speaker_without_a_sound_device_rings_the_terminal_bell_once_per_tone():
    # No sound player on PATH, no tone device, and a pty is no Linux console.
    for speaker, bells in (("auto", 1), ("none", 0)):
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "door.log")
            p = PtyRun([KEOPAGER], cwd=tmp,
                       env=clean_env(VANTOR_SPEAKER=speaker, PATH=os.path.join(tmp, "none"),
                                     VANTOR_LOG=log))
            try:
                check(p.wait_for("Reason:"), "no reason prompt:\n" + p.text())
                check(b"\x07" not in p.raw, "%s: a bell before the tone" % speaker)
                p.send("hi\r")
                rc = p.wait_exit(30)
                check(rc == 0, "%s: exit %r" % (speaker, rc))
                # The tone sounds for the whole bar (set twice, one tone): one bell.
                check(p.raw.count(b"\x07") == bells, "%s: %d bells, want %d" %
                      (speaker, p.raw.count(b"\x07"), bells))
                # The log says once that the bell stands in for the speaker.
                with open(log) as f:
                    told = [l for l in f if "terminal bell" in l]
                check(len(told) == bells, "%s: log lines about the bell: %r" % (speaker, told))
                check(all(re.match(r"\S+ node 0 pid %d speaker: no sound device" % p.proc.pid,
                                   l) for l in told), "%s: log line %r" % (speaker, told))
            finally:
                p.close()


if __name__ == "__main__":
    harness.run_cases([
        test_pcehost_call_leaves_attributes_and_modes_as_found,
        test_alt_j_shell_starts_on_a_cleared_terminal_that_says_how_to_come_back,
        test_a_listening_door_says_so_until_the_caller_comes,
        test_speaker_without_a_sound_device_rings_the_terminal_bell_once_per_tone,
    ])
