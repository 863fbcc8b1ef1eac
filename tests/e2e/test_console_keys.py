"""Shifted keys typed on the sysop's terminal (xterm and rxvt forms) reach the door's hot
keys with Shift held: security level and time on page 2 of the status bar, the VIP and
kill markers, the kill sweep on the speaker, the 25/50-line toggle; the same keys without
Shift reach the line editor as ordinary keys."""

import os
import re
import subprocess
import tempfile
import time

import harness
from harness import PtyRun, check, clean_env, KEOPAGER

F1, F2 = "\x1bOP", "\x1bOQ"
DIAMOND = "\u2666"


def run_local(tmp, rows=25, args=(), **env):
    env.setdefault("VANTOR_SCREEN_DUMP", os.path.join(tmp, "screen.txt"))
    return PtyRun([KEOPAGER, *args], cwd=tmp, env=clean_env(**env), rows=rows)


def run_with_drop_file(tmp, args=(), **fields):
    """The door with a host directory for a caller at the local console, the drop file's
    fields changed as given: the bar then has minutes left to show."""
    host = os.path.join(tmp, "host")
    cmds = [["init", host]]
    if fields:
        cmds.append(["set", os.path.join(host, "PCEDOOR.DA0")] +
                    ["%s=%s" % kv for kv in fields.items()])
    for cmd in cmds:
        r = subprocess.run([harness.PCEHOST, *cmd], capture_output=True, timeout=20)
        check(r.returncode == 0, "pcehost %s: %r" % (cmd[0], r.stderr))
    return run_local(tmp, args=args, PCEXPRESS=harness.dos_dir(host))


def bar_value(p, label):
    m = re.search(re.escape(label) + r" \[\s*(-?\d+)\]", p.text())
    return int(m.group(1)) if m else None


def wait_value(p, label, want, timeout=5.0):
    end = time.time() + timeout
    while time.time() < end:
        if bar_value(p, label) == want:
            return True
        p.pump(0.05)
    return bar_value(p, label) == want


def settle(p, quiet=0.3):
    """Reads output until the program has been quiet for a while."""
    end = time.time() + quiet
    while time.time() < end:
        if p.pump(0.05):
            end = time.time() + quiet


def finish(p):
    p.send("\r")
    rc = p.wait_exit(30)
    check(rc == 0, "exit code %r" % rc)


def typed_reason(p, tmp):
    """Ends the reason with Enter; its field as the screen dump written at exit has it."""
    finish(p)
    text, _ = harness.read_dump(os.path.join(tmp, "screen.txt"))
    return text[10][26:40]


def test_shifted_page_up_down_change_the_security_level():
    with tempfile.TemporaryDirectory() as tmp:
        p = run_local(tmp)
        try:
            check(p.wait_for("Reason:"), "no prompt")
            p.send(F2)
            check(wait_value(p, "LvL", 0), "page 2 not shown:\n" + p.text())
            # No drop file, no time limit: no minutes-left figure either.
            check("Min [---]" in p.text(), "minutes left without a drop file:\n" + p.text())
            steps = [
                ("\x1b[5;2~", 5),   # xterm Shift-PgUp
                ("\x1b[5$", 10),    # rxvt Shift-PgUp
                ("\x1b[6;2~", 5),   # xterm Shift-PgDn
                ("\x1b[6$", 0),
                ("\x1b[6;2~", 0),   # never below 0
            ]
            for seq, want in steps:
                p.send(seq)
                check(wait_value(p, "LvL", want),
                      "%r: level %r, want %d" % (seq, bar_value(p, "LvL"), want))
            finish(p)
        finally:
            p.close()


def test_shifted_arrows_change_the_time_limit():
    # The minutes left count from the clock: a minute turning over in the middle would
    # move the figure by one, so such a run is tried again.
    for attempt in range(3):
        with tempfile.TemporaryDirectory() as tmp:
            # A limit of 0 that is shown but not enforced (-T).
            p = run_with_drop_file(tmp, args=["-T"], TimeLeft=0)
            try:
                check(p.wait_for("Reason:"), "no prompt")
                p.send(F2)
                check(p.wait_for("Min ["), "page 2 not shown")
                settle(p)
                minute = time.localtime().tm_min
                base = bar_value(p, "Min")
                check(base is not None, "no minutes left:\n" + p.text())
                # The limit starts at 0 and stays within 0..999.
                steps = [
                    ("\x1b[1;2A", 1),   # Shift-Up +1
                    ("\x1b[1;2C", 6),   # Shift-Right +5
                    ("\x1b[1;2D", 1),   # Shift-Left -5
                    ("\x1b[1;2B", 0),   # Shift-Down -1
                    ("\x1b[1;2D", 0),   # not below 0
                    ("\x1b[a", 1),      # rxvt Shift-Up
                ]
                got = []
                for seq, want in steps:
                    p.send(seq)
                    wait_value(p, "Min", base + want, 3.0)
                    got.append((seq, bar_value(p, "Min") - base, want))
                turned = time.localtime().tm_min != minute
                finish(p)
            finally:
                p.close()
        if turned:
            continue
        bad = [g for g in got if g[1] != g[2]]
        check(not bad, "time limit steps (key, got, want): %r" % bad)
        return
    raise harness.Fail("the minute turned over on every attempt")


def test_shifted_insert_and_delete_set_the_markers_and_sweep_the_speaker():
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "spk.wav")
        p = run_local(tmp, VANTOR_SPEAKER="wav:" + wav)
        try:
            check(p.wait_for("Reason:"), "no prompt")
            p.send(F1)
            check(p.wait_for("Vip ["), "page 1 not shown")
            p.send("\x1b[2;2~")  # Shift-Ins: VIP on
            check(p.wait_for(DIAMOND), "no VIP marker:\n" + p.text())
            check(p.screen.display[0][77] == DIAMOND, "VIP marker at %r" % p.screen.display[0])
            p.send("\x1b[2$")  # rxvt Shift-Ins: off again
            settle(p)
            check(p.screen.display[0][77] == " ", "VIP marker left: %r" % p.screen.display[0])
            p.send(F2)
            check(p.wait_for("Kill User ["), "page 2 not shown")
            p.send("\x1b[3;2~")  # Shift-Del: kill flag set, falling sweep of about 2 s
            check(p.wait_for(DIAMOND, 10), "no kill marker:\n" + p.text())
            check(p.screen.display[1][61] == DIAMOND, "kill marker at %r" % p.screen.display[1])
            settle(p, 0.5)
            finish(p)
            _, bursts = harness.wav_tone(wav)
            sweeps = [b for b in bursts if 1.5 <= b[1] <= 3.5]
            check(len(sweeps) == 1, "no kill sweep among %r" % bursts)
            check(2600 <= sweeps[0][2] <= 3400, "sweep of %.0f Hz on average" % sweeps[0][2])
        finally:
            p.close()


def test_shifted_end_toggles_fifty_lines():
    with tempfile.TemporaryDirectory() as tmp:
        p = run_local(tmp, rows=60)
        try:
            check(p.wait_for("Reason:"), "no prompt")
            p.send(F2)
            check(p.wait_for("LvL ["), "page 2 not shown")
            p.send("\x1b[1;2F")  # Shift-End: 8x8 font, 50 lines on a VGA
            end = time.time() + 5
            while time.time() < end and "Reason:" in p.text():
                p.pump(0.05)
            settle(p)
            check("LvL [" in p.screen.display[0], "bar not redrawn: %r" % p.screen.display[0])
            check("clipped" not in p.text(), "50 rows clipped on a 60-line terminal")
            p.send("\x1b[1;2H")  # Shift-Home: a bell to the caller, nothing on the screen
            p.send("abc")
            settle(p)
            # The screen is 50 rows: the cursor may go to row 50, nothing is drawn below.
            check(all(l.strip() == "" for l in p.screen.display[50:]),
                  "drawn below the 50 rows:\n" + p.text())
            p.send("\x1b[1;2F")  # back to 25 lines
            settle(p)
            check("LvL [" in p.screen.display[0], "bar lost after the toggle back")
            finish(p)
        finally:
            p.close()
    with tempfile.TemporaryDirectory() as tmp:
        p = run_local(tmp, rows=25)
        try:
            check(p.wait_for("Reason:"), "no prompt")
            p.send("\x1b[1;2F")
            check(p.wait_for("80x50"), "no notice of 50 rows on 25 lines:\n" + p.text())
            p.send("\x1b[1;2F")
            end = time.time() + 5
            while time.time() < end and "80x50" in p.text():
                p.pump(0.05)
            check("clipped" not in p.text(), "notice stays after the toggle back")
            finish(p)
        finally:
            p.close()


def test_unshifted_keys_reach_the_line_editor():
    with tempfile.TemporaryDirectory() as tmp:
        p = run_with_drop_file(tmp, SecLevel=0)
        try:
            check(p.wait_for("Reason:"), "no prompt")
            p.send(F2)
            check(wait_value(p, "LvL", 0), "page 2 not shown")
            settle(p)
            minutes = bar_value(p, "Min")
            check(minutes is not None, "no minutes left:\n" + p.text())
            keys = [
                "abc",
                "\x1b[H", "X",        # Home, overwrite: Xbc
                "\x1b[F", "d",        # End, append: Xbcd
                "\x1b[D", "\x1b[D",   # Left twice
                "\x1b[3~",            # Delete: Xbd
                "\x1b[5~",            # PgUp is a character (201) here: Xb\u2554
                "\x1b[2~",            # Insert likewise (210): Xb\u2554\u2565
                "\x1b[A", "\x1b[B",   # Up, Down: ignored
                "\x1bOH", "\x1b[6~",  # Home again, PgDn (209) over X
            ]
            # Each key its own read, as fast as a typist's burst.
            for k in keys:
                p.send(k)
                p.pump(0.02)
            settle(p)
            check(bar_value(p, "LvL") == 0, "unshifted PgUp changed the level")
            m = bar_value(p, "Min")
            check(m in (minutes, minutes - 1), "unshifted arrows changed the time: %r" % m)
            got, want = typed_reason(p, tmp), "\u2564b\u2554\u2565"
            check(got.startswith(want), "reason %r, want %r" % (got, want))
        finally:
            p.close()


# The sysop's keys as a terminal and its pty cut them: a character in two pieces comes
# whole, so does an arrow; a sequence cut off by a pause and one too long type nothing;
# Home in its application form. (key bytes, seconds before the next)
CUT_KEYS = [("ab", 0.05), ("\xc3", 0.005), ("\xa9", 0.05), ("\x1b", 0.005), ("[D", 0.05),
            ("X", 0.05), ("\x1b[1", 0.3), ("y", 0.05), ("\x1b[" + "1" * 100 + "~", 0.05),
            ("z", 0.05), ("\x1bOH", 0.05), ("Q", 0.05)]


def test_keys_cut_by_the_terminal_and_by_pauses_reach_the_line_editor():
    with tempfile.TemporaryDirectory() as tmp:
        p = run_local(tmp)
        try:
            check(p.wait_for("Reason:"), "no prompt")
            harness.send_paced(p, CUT_KEYS)
            settle(p)
            got, want = typed_reason(p, tmp), "QbXyz "
            check(got.startswith(want), "reason %r, want %r" % (got, want))
        finally:
            p.close()


if __name__ == "__main__":
    harness.run_cases([
        test_shifted_page_up_down_change_the_security_level,
        test_shifted_arrows_change_the_time_limit,
        test_shifted_insert_and_delete_set_the_markers_and_sweep_the_speaker,
        test_shifted_end_toggles_fifty_lines,
        test_unshifted_keys_reach_the_line_editor,
        test_keys_cut_by_the_terminal_and_by_pauses_reach_the_line_editor,
    ])
