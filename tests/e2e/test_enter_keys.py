"""A telnet client that ends its lines with CR LF (Debian telnet after `toggle crlf`,
C-Kermit, PuTTY in some modes) presses Enter once: at the More prompt of a file the sysop
types (Alt-T) one page goes by, not two; in chat a line ends once, not twice. On a cp437
and a utf8,vt line; a lone LF stays a line feed."""

import os
import re
import tempfile

import pyte

import harness
from harness import PtyRun, TcpCaller, check, clean_env, KEOPAGER
from remote_caller import Terminal, make_host

MORE = b"More [Y/n]"
PROFILES = ("cp437", "utf8,vt")


def caller_screen(profile, raw):
    """What the caller's terminal shows of the bytes it got."""
    if profile == "cp437":
        t = Terminal(80, 25)
        t.feed(bytes(raw))
        return t.screen.display
    screen = pyte.Screen(80, 25)
    pyte.ByteStream(screen).feed(bytes(raw))
    return screen.display


class SysopAndCaller:
    """The door with the sysop at its local terminal (a pty) and the caller on a telnet
    line the door dials."""

    def __init__(self, tmp, profile):
        self.host = make_host(tmp, UserName="Jo Caller")
        self.log = os.path.join(tmp, "door.log")
        self.caller = TcpCaller(telnet=True)
        self.sysop = PtyRun([KEOPAGER, "-N1"], cwd=tmp, env=clean_env(
            PCEXPRESS=self.host, VANTOR_COM1=self.caller.endpoint + "," + profile,
            VANTOR_LOG=self.log))
        self.caller.accept()
        check(self.caller.wait_for("Reason:"), "no reason prompt at the caller")
        check(self.sysop.wait_for("Reason:"), "no reason prompt locally:\n" + self.sysop.text())

    def wait_log(self, words):
        return harness.wait_until(lambda: (self.sysop.pump(0.02), words in open(self.log).read())[1])

    def hang_up_by_sysop(self):
        self.sysop.send("\x1bh")  # Alt-H
        rc = self.sysop.wait_exit(20)
        check(rc == 0, "exit code %r:\n%s" % (rc, open(self.log).read()))
        while self.caller.pump(0.1):
            pass

    def close(self):
        self.sysop.close()
        self.caller.close()


def test_cr_lf_at_the_more_prompt_is_one_page():
    for profile in PROFILES:
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "LONG.TXT"), "wb") as f:
                f.write(b"".join(b"row %03d\r\n" % i for i in range(1, 200)))
            run = SysopAndCaller(tmp, profile)
            try:
                run.sysop.send("\x1bt")  # Alt-T: a file typed to the caller
                check(run.sysop.wait_for("Enter path + filename"), "no file prompt")
                run.sysop.send(harness.dos_dir(tmp) + "LONG.TXT\r")
                check(run.caller.wait_for(MORE), "%s: no More prompt" % profile)
                page = max(int(n) for n in re.findall(rb"row (\d{3})", run.caller.received))
                start = len(run.caller.received)
                run.caller.send(b"\r\n")
                check(run.caller.wait_for(MORE, start=start), "%s: no second More prompt" % profile)
                run.caller.send(b"n")
                run.caller.send(b"hi\r\n")  # the reason, ended the same way
                check(run.wait_log("reason typed (2 characters)"), "%s: the reason did not end:\n%s"
                      % (profile, open(run.log).read()))
                last = max(int(n) for n in re.findall(rb"row (\d{3})", run.caller.received))
                check(last <= 2 * page, "%s: Enter went %d rows on from a page of %d"
                      % (profile, last - page, page))
                run.hang_up_by_sysop()
            finally:
                run.close()


def test_cr_lf_in_chat_is_one_line_and_a_lone_lf_a_line_feed():
    for profile in PROFILES:
        with tempfile.TemporaryDirectory() as tmp:
            run = SysopAndCaller(tmp, profile)
            try:
                run.sysop.send("\x1bc")  # Alt-C
                check(run.wait_log("chat start"), "%s: no chat" % profile)
                run.caller.send(b"one\r\ntwo\nthree")
                # Every key comes back in the chat's colour: read the caller's screen.
                check(harness.wait_until(lambda: (run.caller.pump(0.05), "three" in "\n".join(
                    caller_screen(profile, run.caller.received)))[1]),
                      "%s: the chat did not echo:\n%s" % (
                          profile, "\n".join(caller_screen(profile, run.caller.received))))
                rows = caller_screen(profile, run.caller.received)
                at = {w: next((i for i, l in enumerate(rows) if w in l), None)
                      for w in ("one", "two", "three")}
                check(None not in at.values() and at["two"] == at["one"] + 1,
                      "%s: CR LF ended %r lines:\n%s" % (profile, at, "\n".join(rows)))
                check(at["three"] == at["two"] + 1 and
                      rows[at["three"]].index("three") == rows[at["two"]].index("two") + 3,
                      "%s: a lone LF is not a line feed:\n%s" % (profile, "\n".join(rows)))
                run.sysop.send("\x1b")  # Esc ends the chat
                check(run.wait_log("chat end"), "%s: the chat did not end" % profile)
                run.hang_up_by_sysop()
            finally:
                run.close()


if __name__ == "__main__":
    harness.run_cases([test_cr_lf_at_the_more_prompt_is_one_page,
                       test_cr_lf_in_chat_is_one_line_and_a_lone_lf_a_line_feed])
