"""What reaches the sysop's terminal is only the renderer's own drawing: a screen file full
of terminal control sequences of every kind (OSC title, DCS, private modes, the alternate
screen, reset, bracketed paste, device queries, 8-bit C1 controls), the same bytes typed
at the keyboard and sent by a caller over the line change cells of the local screen and
nothing else. Every byte the program
writes to the terminal is checked against the renderer's small vocabulary: cursor position,
SGR colours, erase in display and line, cursor show and hide, CR, LF and UTF-8 text."""

import os
import re
import tempfile
import time

import harness
from harness import PtyRun, check, clean_env, KEOPAGER
from remote_caller import PtyCaller, make_host

HOSTILE = [
    b"\x1b]0;TITLE-SET\x07",            # OSC window title, BEL-terminated
    b"\x1b]2;TITLE-ST\x1b\\",           # OSC, ST-terminated
    b"\x1b]52;c;cHduZWQ=\x07",          # OSC 52: write the clipboard
    b"\x1b]8;;http://x/\x1b\\link",     # OSC 8 hyperlink
    b"\x1bPq#0;2;0;0;0#0~~\x1b\\",      # DCS sixel
    b"\x1bP$q m\x1b\\",                 # DCS request status
    b"\x1b[?1049h\x1b[?47h",            # alternate screen
    b"\x1b[?2004h",                     # bracketed paste on
    b"\x1b[200~pasted\x1b[201~",        # paste markers as output
    b"\x1b[?1000h\x1b[?1006h",          # mouse reporting
    b"\x1b[?25l\x1b[?7l\x1b[4h\x1b[20h",  # cursor off, autowrap off, insert, newline mode
    b"\x1b[6n\x1b[c\x1b[>c\x1b[21t\x1b[14t",  # device and window reports
    b"\x1b[8;5;5t\x1b[3;0;0t",          # window resize and move
    b"\x1bc\x1b#8\x1b(0\x1b)0\x0e\x0f",  # reset, alignment test, line drawing set, SO/SI
    b"\x1b7\x1b8\x1bH\x1bZ",            # save/restore cursor, tab set, identify
    b"\x9b31m\x9d0;C1-TITLE\x9c\x90dcs\x9c",  # 8-bit CSI, OSC, DCS, ST
    b"\x84\x85\x88\x8d\x8e\x8f\x96\x97\x98\x9a\x9e\x9f",  # other C1 controls
    b"\xc2\x9b2J\xc2\x9d0;U8\xc2\x9c",  # C1 controls as UTF-8
    b"\x07\x08\x0b\x0c\x7f",            # BEL, BS, VT, FF, DEL
    b"\x1b[1;31mRED\x1b[0m\x1b[5;44mBLINK\x1b[0m",  # the emulator's own colours
]
END_MARK = b"END-OF-DEMO"
SYSOP_HOT_KEY = re.compile(rb"\x1b[cghjlqstz]", re.I)

# The renderer's vocabulary as regular expressions over the raw byte stream.
CSI_OWN = re.compile(rb"\x1b\[(?:\d+;\d+H|[\d;]*m|2?J|K|\?25[hl])")
UTF8 = re.compile(rb"[\xc2-\xdf][\x80-\xbf]|[\xe0-\xef][\x80-\xbf]{2}")


def foreign_bytes(raw):
    """Offsets and snippets of everything outside the vocabulary."""
    bad = []
    i = 0
    n = len(raw)
    while i < n:
        b = raw[i]
        if b == 0x1B:
            m = CSI_OWN.match(raw, i)
            if m:
                sgr = re.fullmatch(rb"\x1b\[([\d;]*)m", m.group(0))
                if sgr:
                    params = [int(p) for p in sgr.group(1).split(b";") if p]
                    if any(p not in (0, 4, 5, 7) and not 30 <= p <= 37 and not 40 <= p <= 47
                           and not 90 <= p <= 97 for p in params):
                        bad.append((i, m.group(0)))
                i = m.end()
                continue
            bad.append((i, raw[i:i + 12]))
            i += 1
            continue
        if b in (0x0D, 0x0A) or 0x20 <= b < 0x7F:
            i += 1
            continue
        if b >= 0x80:
            m = UTF8.match(raw, i)
            if m:
                cp = m.group(0).decode("utf-8")
                if not 0x80 <= ord(cp) <= 0x9F:
                    i = m.end()
                    continue
        bad.append((i, raw[i:i + 12]))
        i += 1
    return bad


def test_hostile_screen_file_and_keys_reach_only_the_cells():
    with tempfile.TemporaryDirectory() as tmp:
        write_demo(tmp)
        dump = os.path.join(tmp, "screen.txt")
        p = PtyRun([KEOPAGER], cwd=tmp, env=clean_env(VANTOR_SCREEN_DUMP=dump))
        try:
            check(p.wait_for("Reason:"), "no prompt:\n" + p.text())
            for mark in (b"RED", b"BLINK", END_MARK):
                check(mark in p.raw, "the screen file's %r never reached the terminal" % mark)
            # The same bytes from the keyboard: sequences are dropped or become keys, what
            # is typed is echoed into the cells. A final Enter ends the reason. ESC and a
            # letter is an Alt key there, so the sysop's hot keys among them (Alt-C chat,
            # Alt-H hang-up, ...) are left out: they would end the reason or the door.
            for h in HOSTILE:
                p.send(SYSOP_HOT_KEY.sub(b"", h))
                p.pump(0.05)
            check(p.proc.poll() is None, "the door ended before the reason was done")
            p.send("\r")
            rc = p.wait_exit(30)
            check(rc == 0, "exit code %r" % rc)
            bad = foreign_bytes(bytes(p.raw))
            check(not bad, "bytes outside the renderer's vocabulary: %r" % bad[:8])
            check(p.screen.title == "", "title set to %r" % p.screen.title)
            # What the terminal shows is the screen: the restore's line end at exit
            # scrolled it up by one line.
            text, _ = harness.read_dump(dump)
            shown = p.screen.display
            for y in range(1, len(text)):
                check(shown[y - 1].rstrip() == text[y].rstrip(),
                      "row %d: terminal %r, screen %r" % (y, shown[y - 1], text[y]))
        finally:
            p.close()


def write_demo(where):
    # A bell after each line: its beep waits, and the renderer draws at every wait, so each
    # line reaches the terminal before the paging screen covers it.
    demo = b"".join(h + b"\x07\r\n" for h in HOSTILE) + END_MARK + b"\x07\r\n"
    for name in ("DEMO.ASC", "DEMO.ANS"):
        with open(os.path.join(where, name), "wb") as f:
            f.write(demo)


def test_hostile_caller_reaches_only_the_cells():
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp)
        write_demo(tmp)
        caller = PtyCaller()
        p = PtyRun([KEOPAGER, "-N1"], cwd=tmp, pass_fds=caller.pass_fds,
                   env=clean_env(PCEXPRESS=host, VANTOR_COM1=caller.setting))
        caller.started()
        try:
            def pump_both(seconds):
                end = time.time() + seconds
                while time.time() < end:
                    p.pump(0.02)
                    caller.pump(0.02)

            end = time.time() + 15
            while time.time() < end and "Reason:" not in p.text():
                pump_both(0.1)
            check("Reason:" in p.text(), "no prompt on the sysop's screen:\n" + p.text())
            for h in HOSTILE:
                caller.send(h)
                pump_both(0.1)
            caller.send(b"\r")
            end = time.time() + 30
            while time.time() < end and p.proc.poll() is None:
                pump_both(0.1)
            rc = p.wait_exit(5)
            check(rc == 0, "exit code %r" % rc)
            check(END_MARK in p.raw, "the screen file never reached the sysop's terminal")
            check(b"TITLE" in p.raw, "the caller's typing never reached the sysop's terminal")
            bad = foreign_bytes(bytes(p.raw))
            check(not bad, "bytes outside the renderer's vocabulary: %r" % bad[:8])
            check(p.screen.title == "", "title set to %r" % p.screen.title)
        finally:
            p.close()
            caller.close()


def test_vocabulary_check_catches_foreign_sequences():
    own = b"\x1b[1;1H\x1b[0;5;97;44mA\xe2\x96\x88\x1b[2J\x1b[K\x1b[?25l\r\n"
    check(foreign_bytes(own) == [], "own drawing rejected: %r" % foreign_bytes(own))
    for h in (b"\x1b]0;x\x07", b"\x1b[?1049h", b"\x1bc", b"\x9b", b"\xc2\x9b", b"\x07",
              b"\x1b[38;5;1m", b"\x1bP"):
        check(foreign_bytes(own + h), "not caught: %r" % h)


if __name__ == "__main__":
    harness.run_cases([
        test_vocabulary_check_catches_foreign_sequences,
        test_hostile_screen_file_and_keys_reach_only_the_cells,
        test_hostile_caller_reaches_only_the_cells,
    ])
