"""The sysop's terminal after the pager on every way out (normal end, Alt-Q, Ctrl-Break
by key and SIGINT, SIGTERM, SIGHUP): modes as they were, cursor shown, colours reset, the
screen dump written; raw mode again after a stop and SIGCONT; the terminal given back
while a stop request holds the program; and the `auto` speaker never failing a run,
whatever the sound player does."""

import os
import signal
import stat
import tempfile
import termios
import time

import harness
from harness import PtyRun, check, clean_env, KEOPAGER


def run_local(tmp, **env):
    env.setdefault("VANTOR_SCREEN_DUMP", os.path.join(tmp, "screen.txt"))
    return PtyRun([KEOPAGER], cwd=tmp, env=clean_env(**env))


def check_restored(p, how):
    before, after = p.saved_attrs, p.tty_attrs()
    for i, name in ((0, "iflag"), (1, "oflag"), (2, "cflag"), (3, "lflag")):
        check(after[i] == before[i], "%s: %s %o, was %o" % (how, name, after[i], before[i]))
    check(after[6] == before[6], "%s: control characters changed" % how)
    c = p.screen.cursor
    check(not c.hidden, "%s: cursor left hidden" % how)
    check(c.attrs.fg == "default" and c.attrs.bg == "default" and not c.attrs.bold and not c.attrs.reverse,
          "%s: colours left set: %r" % (how, c.attrs))
    check(c.x == 0, "%s: cursor not at the start of a line (%d)" % (how, c.x))


def test_every_way_out_restores_the_terminal_and_writes_the_dump():
    ways = [
        ("enter", lambda p: p.send("\r"), 0),
        ("alt-q", lambda p: p.send("\x1bq"), 1),
        ("ctrl-break key", lambda p: p.send("\x1c"), 255),
        ("SIGINT", lambda p: os.killpg(p.proc.pid, signal.SIGINT), 255),
        ("SIGTERM", lambda p: p.proc.send_signal(signal.SIGTERM), None),
        ("SIGHUP", lambda p: p.proc.send_signal(signal.SIGHUP), None),
    ]
    for how, act, want_rc in ways:
        with tempfile.TemporaryDirectory() as tmp:
            p = run_local(tmp)
            try:
                check(p.wait_for("Reason:"), "%s: no prompt" % how)
                check(p.tty_attrs()[3] & termios.ICANON == 0, "%s: not in raw mode" % how)
                act(p)
                rc = p.wait_exit(30)
                if want_rc is not None:
                    check(rc == want_rc, "%s: exit code %r, want %r" % (how, rc, want_rc))
                check_restored(p, how)
                text, attrs = harness.read_dump(os.path.join(tmp, "screen.txt"))
                check(len(text) == 25 and len(attrs) == 25, "%s: dump of %d rows" % (how, len(text)))
            finally:
                p.close()


def test_raw_mode_comes_back_after_stop_and_continue():
    with tempfile.TemporaryDirectory() as tmp:
        p = run_local(tmp)
        try:
            check(p.wait_for("Reason:"), "no prompt")
            p.proc.send_signal(signal.SIGSTOP)
            check(harness.wait_stopped(p, p.proc.pid), "the door did not stop")
            # What a job-control shell does meanwhile: the terminal back in cooked mode.
            termios.tcsetattr(p.slave, termios.TCSANOW, p.saved_attrs)
            p.screen.reset()
            p.proc.send_signal(signal.SIGCONT)
            check(p.wait_for("Reason:"), "screen not redrawn after SIGCONT:\n" + p.text())
            check(p.tty_attrs()[3] & (termios.ICANON | termios.ECHO) == 0,
                  "raw mode not taken back after SIGCONT")
            p.send("ab\r")
            check(p.wait_exit(30) == 0, "exit code")
            check_restored(p, "after SIGCONT")
        finally:
            p.close()


def test_a_stop_request_gives_the_terminal_back_until_continued():
    # The terminal as the sysop's screen, and as a caller's line on standard I/O.
    for how, remote in (("sysop's screen", False), ("caller on standard I/O", True)):
        with tempfile.TemporaryDirectory() as tmp:
            env = clean_env(VANTOR_SCREEN_DUMP=os.path.join(tmp, "screen.txt"))
            args = [KEOPAGER]
            if remote:
                harness.make_remote_node(tmp, 1)
                env.update(PCEXPRESS=tmp, VANTOR_COM1="stdio", VANTOR_CONSOLE="headless")
                args.append("-N1")
            p = PtyRun(harness.as_job(args), cwd=tmp, env=env)
            door = None
            try:
                check(p.wait_for("Reason:"), "%s: no prompt:\n%s" % (how, p.text()))
                door = harness.job_pid(p.proc.pid)
                check(p.tty_attrs()[3] & termios.ICANON == 0, "%s: not in raw mode" % how)
                os.kill(door, signal.SIGTSTP)
                check(harness.wait_stopped(p, door), "%s: the door did not stop" % how)
                while p.pump(0.1):
                    pass
                if remote:
                    check(p.tty_attrs() == p.saved_attrs, "%s: modes kept while stopped" % how)
                else:
                    check_restored(p, "%s, stopped" % how)
                    p.screen.reset()
                os.kill(door, signal.SIGCONT)
                if not remote:
                    check(p.wait_for("Reason:"), "%s: not redrawn:\n%s" % (how, p.text()))
                end = time.time() + 5
                while p.tty_attrs()[3] & termios.ICANON and time.time() < end:
                    p.pump(0.02)
                check(p.tty_attrs()[3] & (termios.ICANON | termios.ECHO) == 0,
                      "%s: raw mode not taken back after SIGCONT" % how)
                p.send("ab\r")
                check(p.wait_exit(30) == 0, "%s: exit code" % how)
                if remote:
                    check(p.tty_attrs() == p.saved_attrs, "%s: modes not restored" % how)
                else:
                    check_restored(p, "%s, after the stop" % how)
            finally:
                if door is not None and p.proc.poll() is None:
                    os.kill(door, signal.SIGKILL)  # its own process group: close() misses it
                p.close()


def _player(tmp, body):
    """A stand-in sound player named aplay on a PATH of its own."""
    d = os.path.join(tmp, "bin")
    os.makedirs(d, exist_ok=True)
    path = os.path.join(d, "aplay")
    with open(path, "w") as f:
        f.write("#!/bin/sh\necho $$ > %s/player.pid\n%s\n" % (tmp, body))
    os.chmod(path, stat.S_IRWXU)
    return d + ":/usr/bin:/bin"


def test_auto_speaker_never_fails_the_run():
    players = [
        ("no player", None),
        ("player that fails at once", "exit 1"),
        ("player that never reads", "exec sleep 60"),
        ("player that reads", 'exec cat > "$(dirname "$0")/../played"'),
    ]
    for how, body in players:
        with tempfile.TemporaryDirectory() as tmp:
            path = _player(tmp, body) if body else tmp
            p = run_local(tmp, VANTOR_SPEAKER="auto", PATH=path)
            try:
                check(p.wait_for("Reason:"), "%s: no prompt:\n%s" % (how, p.text()))
                check("VANTOR_SPEAKER" not in p.text(), "%s: a speaker error shown" % how)
                p.send("go\r")  # the 5.6 s tone and the bar
                # A player that never reads must not hold the tone: the door ends (the
                # wait fails only one that never does).
                rc = p.wait_exit(60)
                check(rc == 0, "%s: exit code %r" % (how, rc))
                check_restored(p, how)
                if how == "player that reads":  # found when first needed, and given the tone
                    played = os.path.join(tmp, "played")
                    check(os.path.exists(played) and os.path.getsize(played) > 44100,
                          "the player got no tone")
            finally:
                p.close()
                pid_file = os.path.join(tmp, "player.pid")
                if os.path.exists(pid_file):
                    try:
                        os.kill(int(open(pid_file).read()), signal.SIGKILL)
                    except (OSError, ValueError):
                        pass


if __name__ == "__main__":
    harness.run_cases([
        test_every_way_out_restores_the_terminal_and_writes_the_dump,
        test_raw_mode_comes_back_after_stop_and_continue,
        test_a_stop_request_gives_the_terminal_back_until_continued,
        test_auto_speaker_never_fails_the_run,
    ])
