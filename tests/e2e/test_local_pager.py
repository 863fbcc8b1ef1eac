"""The pager in local mode on a real pty: the paging screen, the reason, the bar and the
tone, the status bar keys, the exit codes of the switches, Ctrl-Break and the terminal
left in order on every way out."""

import os
import signal
import subprocess
import tempfile
import termios

import harness
from harness import PtyRun, check, clean_env, KEOPAGER


def run_local(tmp, args=(), cols=80, rows=25, **env):
    env.setdefault("VANTOR_SCREEN_DUMP", os.path.join(tmp, "screen.txt"))
    return PtyRun([KEOPAGER, *args], cwd=tmp, env=clean_env(**env), cols=cols, rows=rows)


BLUE, CYAN, MAGENTA = 0x01, 0x03, 0x05


def check_paging_screen(text, attrs, reason):
    """The whole screen at exit: the title and about lines of the bar, the frame of the
    paging screen with its logo colours, the two fields and the credit line."""
    def cells(row, a, b, colour, what):
        bad = [c + 1 for c in range(a, b) if text[row][c] != " " and attrs[row][c] != colour]
        check(not bad, "%s: columns %r not in colour %02x: %r" % (what, bad, colour, attrs[row]))

    check(text[0] == " " * 27 + " KEO pAGER v2.o1 fOR pC-eXPRESS" + " " * 22, "title: %r" % text[0])
    check(all(a == 0x70 for a in attrs[0]), "title colours: %r" % attrs[0])
    about = text[1].rstrip()
    check(about.startswith("\u2500\u2500[") and about.endswith("]\u2500\u2500")
          and "VANTOR" in about and "2.67" in about, "about line: %r" % about)
    kit = about.index("VANTOR")
    check(attrs[1][2] == 0x74 and attrs[1][len(about) - 3] == 0x74
          and all(a == 0x74 for a in attrs[1][kit:kit + 6]), "about highlights: %r" % attrs[1])
    for row in range(2, 15):
        check(text[row][:8] == " " * 8 and text[row][73:] == " " * 7,
              "line %d outside columns 9-73: %r" % (row, text[row]))
    check(text[2][8:12] == "    " and text[2][12:].strip(), "logo top: %r" % text[2])
    cells(2, 12, 73, CYAN, "logo top")
    check(text[3][8:12] == ".---" and text[3][65:73] == "-------." and text[3][12] != " ",
          "top edge: %r" % text[3])
    cells(3, 8, 12, BLUE, "top edge")
    cells(3, 12, 65, CYAN, "logo on the top edge")
    cells(3, 65, 73, BLUE, "top edge")
    for row, colour in ((4, CYAN), (5, MAGENTA), (6, MAGENTA), (7, BLUE), (8, BLUE)):
        check(text[row][8:12] == "|   " and text[row][72] == "|" and text[row][12:72].strip(),
              "logo line %d: %r" % (row, text[row]))
        check(attrs[row][8] == BLUE and attrs[row][72] == BLUE, "edges of line %d" % row)
        cells(row, 12, 72, colour, "logo line %d" % row)
    for row in (9, 11, 13):
        check(text[row][8:73] == "|" + " " * 63 + "|", "empty frame line %d: %r" % (row, text[row]))
    for row, label, field, colour in ((10, "Reason:", reason.ljust(36), 0x17),
                                      (12, "Pageometer:", "\u2588" * 36, MAGENTA)):
        check(text[row][8:73] == "|" + label.rjust(17) + field + " " * 10 + "|",
              "line %d: %r" % (row, text[row]))
        cells(row, 26 - len(label), 26, CYAN, "label of line %d" % row)
        check(all(a == colour for a in attrs[row][26:62]),
              "field of line %d: %r" % (row, attrs[row]))
        check(attrs[row][8] == BLUE and attrs[row][72] == BLUE, "edges of line %d" % row)
    check(text[14][8:73] == "`" + "-" * 63 + "\u2229", "bottom edge: %r" % text[14])
    cells(14, 8, 73, BLUE, "bottom edge")
    check(text[22].rstrip() == "         Keo pager v2.o1", "credit line: %r" % text[22])
    check(all(a == CYAN for a in attrs[22][9:19]) and all(a == MAGENTA for a in attrs[22][19:24]),
          "credit colours: %r" % attrs[22])



def test_reason_bar_tone_and_exit():
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "tone.wav")
        p = run_local(tmp, VANTOR_SPEAKER="wav:" + wav)
        try:
            check(p.wait_for("Reason:"), "no reason prompt:\n" + p.text())
            check(p.wait_for("KEO pAGER v2.o1 fOR pC-eXPRESS"), "no title on the bar")
            p.send("hello sysop\r")
            rc = p.wait_exit(30)
            check(rc == 0, "exit code %r" % rc)
            text, attrs = harness.read_dump(os.path.join(tmp, "screen.txt"))
            check(len(text) == 25 and all(len(l) == 80 for l in text), "dump shape")
            # Bar on rows 1-2, so window line k is screen row k + 2; the empty line after
            # the credit line scrolls the 23-line window up by one, so at exit line k is
            # dump index k.
            reason_row = text[10]
            check(reason_row[26:37] == "hello sysop", "reason row: %r" % reason_row)
            bar_row = text[12]
            check(bar_row[26:62] == "\u2588" * 36, "bar row: %r" % bar_row)
            check(all(a == 0x05 for a in attrs[12][26:62]), "bar colour: %r" % attrs[12][26:62])
            check("Keo pager v2.o1" in "\n".join(text), "no credit line")
            check_paging_screen(text, attrs, "hello sysop")
            # The tone: one burst of about 5600 ms at 1500 Hz.
            rate, bursts = harness.wav_tone(wav)
            check(rate == 44100, "rate %d" % rate)
            long = [b for b in bursts if b[1] > 1.0]
            check(len(long) == 1, "bursts: %r" % bursts)
            _, length, hz = long[0]
            check(5.4 <= length <= 6.2, "tone length %.3f s" % length)
            check(1450 <= hz <= 1550, "tone %.1f Hz" % hz)
        finally:
            p.close()


def test_escape_leaves_reason_empty_and_frame_intact():
    with tempfile.TemporaryDirectory() as tmp:
        p = run_local(tmp)
        try:
            check(p.wait_for("Reason:"), "no prompt")
            p.send("abc")
            p.send("\x1b")
            rc = p.wait_exit(30)
            check(rc == 0, "exit code %r" % rc)
            text, _ = harness.read_dump(os.path.join(tmp, "screen.txt"))
            check(text[10][26:62] == " " * 36, "reason row after Esc: %r" % text[10])
            check(text[10][8] == "|" and text[10][72] == "|", "frame edges: %r" % text[10])
            check(text[14][8] == "`" and text[14][72] == "\u2229", "bottom edge: %r" % text[14])
        finally:
            p.close()


def test_function_keys_switch_bar_pages():
    with tempfile.TemporaryDirectory() as tmp:
        p = run_local(tmp)
        try:
            check(p.wait_for("Reason:"), "no prompt")
            p.send("\x1bOQ")  # F2: page 2
            check(p.wait_for("LvL ["), "page 2 not shown:\n" + p.text())
            p.send("\x1b[21~")  # F10 removes the bar
            check(p.wait_for("Reason:"), "screen lost")
            p.send("\x1bOR")  # F3
            check(p.wait_for("UL Week"), "page 3 not shown")
            p.send("\r")
            check(p.wait_exit(30) == 0, "exit code")
        finally:
            p.close()


def test_switch_exit_codes():
    with tempfile.TemporaryDirectory() as tmp:
        env = clean_env(VANTOR_CONSOLE="headless")
        r = subprocess.run([KEOPAGER, "-?"], cwd=tmp, env=env, capture_output=True, timeout=10)
        check(r.returncode == 0, "-? exit %d" % r.returncode)
        out = r.stdout.decode("utf-8")
        check(" Valid command line switches for all doors written with VANTOR Version 2.67" in out,
              "help text: %r" % out)
        check("\x1b" not in out and "\r" not in out, "help is not plain text: %r" % out)
        check("\u2500" * 24 in out, "footer rule missing")
        r = subprocess.run([KEOPAGER, "-N12"], cwd=tmp, env=env, capture_output=True, timeout=10)
        check(r.returncode == 2, "-N12 exit %d" % r.returncode)
        check("ERROR #2 Invalid or missing value in -N:x." in r.stdout.decode(), r.stdout)
        r = subprocess.run([KEOPAGER, "x"], cwd=tmp, env=env, capture_output=True, timeout=10)
        check(r.returncode == 1, "x exit %d" % r.returncode)
        check("ERROR #1 Unknown or incorrect argument on command line." in r.stdout.decode(),
              r.stdout)
    with tempfile.TemporaryDirectory() as tmp:
        p = run_local(tmp, args=["-Z"])
        try:
            check(p.wait_for("Reason:"), "no prompt with -Z")
            p.send("\r")
            check(p.wait_exit(30) == 0, "-Z exit code")
        finally:
            p.close()


def _assert_restored(p, before):
    after = p.tty_attrs()
    check(after[3] & termios.ICANON and after[3] & termios.ECHO,
          "terminal left in raw mode: lflag %o" % after[3])
    check(after[3] == before[3] and after[1] == before[1], "terminal modes changed")


def test_ctrl_break_key_and_sigint():
    for how in ("key", "signal"):
        with tempfile.TemporaryDirectory() as tmp:
            p = run_local(tmp)
            try:
                before = p.saved_attrs
                check(p.wait_for("Reason:"), "no prompt")
                if how == "key":
                    p.send("\x1c")  # Ctrl-\ is the console's Ctrl-Break
                else:
                    os.killpg(p.proc.pid, signal.SIGINT)
                rc = p.wait_exit(10)
                check(rc == 255, "%s: exit code %r" % (how, rc))
                check("^C" in p.text(), "%s: no ^C shown" % how)
                _assert_restored(p, before)
            finally:
                p.close()


def test_ctrl_c_is_a_key():
    with tempfile.TemporaryDirectory() as tmp:
        p = run_local(tmp)
        try:
            check(p.wait_for("Reason:"), "no prompt")
            p.send("\x03\r")  # code 3 is ignored by the editor; Enter ends it
            check(p.wait_exit(30) == 0, "Ctrl-C ended the program")
        finally:
            p.close()


def test_terminate_and_hangup_restore_terminal():
    for sig in (signal.SIGTERM, signal.SIGHUP):
        with tempfile.TemporaryDirectory() as tmp:
            p = run_local(tmp)
            try:
                before = p.saved_attrs
                check(p.wait_for("Reason:"), "no prompt")
                p.proc.send_signal(sig)
                p.wait_exit(10)
                _assert_restored(p, before)
            finally:
                p.close()


def test_small_terminal_is_clipped_with_notice():
    with tempfile.TemporaryDirectory() as tmp:
        p = run_local(tmp, cols=60, rows=20)
        try:
            check(p.wait_for("Reason:"), "no prompt on a small terminal:\n" + p.text())
            check(p.wait_for("80x25"), "no notice about the size:\n" + p.text())
            p.send("\r")
            check(p.wait_exit(30) == 0, "exit code")
        finally:
            p.close()


if __name__ == "__main__":
    harness.run_cases([
        test_reason_bar_tone_and_exit,
        test_escape_leaves_reason_empty_and_frame_intact,
        test_function_keys_switch_bar_pages,
        test_switch_exit_codes,
        test_ctrl_break_key_and_sigint,
        test_ctrl_c_is_a_key,
        test_terminate_and_hangup_restore_terminal,
        test_small_terminal_is_clipped_with_notice,
    ])
