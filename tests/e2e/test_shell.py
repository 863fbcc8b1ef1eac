"""The sysop's jump to DOS in the local pager: Alt-J runs the command processor named by
COMSPEC (a small script here) with the door swapped out to a file, the script gets the
prompt and the sysop's terminal, and the door comes back with its screen redrawn."""

import os
import tempfile

import harness
from harness import PtyRun, check, clean_env, KEOPAGER

SCRIPT = """#!/bin/sh
here=$(dirname "$0")
{ printf 'prompt=%s\\n' "$PROMPT"; printf 'swap='; ls -A "$here/swap"; echo; } > "$here/seen.txt"
[ -t 1 ] && echo tty >> "$here/seen.txt"
printf 'SHELL WAS HERE\\n'
exit 3
"""


def dos_path(linux_path):
    return "C:" + linux_path.replace("/", "\\")


def test_alt_j_runs_the_shell_and_the_door_resumes_redrawn():
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "SHELL.SH")
        with open(script, "w") as f:
            f.write(SCRIPT)
        os.chmod(script, 0o755)
        swapdir = os.path.join(tmp, "swap")
        os.mkdir(swapdir)
        dump = os.path.join(tmp, "screen.txt")
        env = clean_env(COMSPEC=dos_path(script), TMP=dos_path(swapdir), VANTOR_EMS=0,
                        VANTOR_XMS=0, VANTOR_SCREEN_DUMP=dump)
        p = PtyRun([KEOPAGER], cwd=tmp, env=env)
        try:
            check(p.wait_for("Reason:"), "no reason prompt:\n" + p.text())
            p.send("ab")
            check(p.wait_for("ab"), "typed text not shown")
            p.send("\x1bj")  # Alt-J
            check(p.wait_for("Thnx for waiting."), "the door did not come back:\n" + p.text())
            check(b"SHELL WAS HERE" in p.raw, "the shell's output never reached the terminal")
            screen = p.text()
            check("SHELL WAS HERE" not in screen, "screen not redrawn:\n" + screen)
            check("Reason:" in screen and "SysOp has left the building..." in screen,
                  "paging screen lost:\n" + screen)
            with open(os.path.join(tmp, "seen.txt")) as f:
                seen = f.read().split("\n")
            check(seen[0] == 'prompt=Type "EXIT" to return to VANTOR Version 2.67$_$p$g',
                  "prompt: %r" % seen[0])
            check(seen[1].startswith("swap=") and len(seen[1]) > len("swap="),
                  "no swap file while the shell ran: %r" % seen)
            check("tty" in seen, "the shell did not get the terminal: %r" % seen)
            check(os.listdir(swapdir) == [], "swap file left: %r" % os.listdir(swapdir))
            # The door carries on where it was: the line editor still takes keys (the
            # messages went to the cursor, so the key lands after them).
            p.send("c\r")
            rc = p.wait_exit(30)
            check(rc == 0, "exit code %r" % rc)
            text, _ = harness.read_dump(dump)
            check("Reason:abSysOp has left the building...Thnx for waiting.c" in text[10],
                  "reason row: %r" % text[10])
        finally:
            p.close()


if __name__ == "__main__":
    harness.run_cases([test_alt_j_runs_the_shell_and_the_door_resumes_redrawn])
