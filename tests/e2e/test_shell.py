"""The sysop's jump to DOS: Alt-J runs the command processor named by COMSPEC (a small
script here) with the door swapped out to a file, the script gets the prompt and the
sysop's terminal, and the door comes back with its screen redrawn; with a caller on the
line, the port (its record and rings among the swapped memory) serves the caller again."""

import os
import signal
import socket
import tempfile
import time

import harness
from harness import PtyRun, check, clean_env, KEOPAGER
from remote_caller import Terminal, check_written_back, make_host, read_records

SCRIPT = """#!/bin/sh
here=$(dirname "$0")
{ printf 'prompt=%s\\n' "$PROMPT"; printf 'swap='; ls -A "$here/swap"; echo; } > "$here/seen.txt"
[ -t 1 ] && echo tty >> "$here/seen.txt"
printf 'long=%s\\n' "$LONG_SETTING" >> "$here/seen.txt"
printf 'SHELL WAS HERE\\n'
exit 3
"""


# Longer than a DOS program's 255-character strings, as PATH or LS_COLORS often are.
LONG_VALUE = ":".join("/opt/tool%03d/bin" % i for i in range(36))[:600]


def dos_path(linux_path):
    return "C:" + linux_path.replace("/", "\\")


def write_shell(tmp, text):
    """The shell script the door runs for COMSPEC, SHELL.SH in tmp; returns its path."""
    script = os.path.join(tmp, "SHELL.SH")
    with open(script, "w") as f:
        f.write(text)
    os.chmod(script, 0o755)
    return script


def test_the_log_tells_how_the_shell_ended():
    # (COMSPEC, what the log says after "shell end, result ")
    cases = [("SHELL.SH", "0003h: the shell ended with code 3"),
             ("MISSING.SH", "0207h: no command processor")]
    for shell, says in cases:
        with tempfile.TemporaryDirectory() as tmp:
            write_shell(tmp, SCRIPT)
            os.mkdir(os.path.join(tmp, "swap"))
            log = os.path.join(tmp, "door.log")
            env = clean_env(COMSPEC=dos_path(os.path.join(tmp, shell)),
                            TMP=dos_path(os.path.join(tmp, "swap")), VANTOR_EMS=0, VANTOR_XMS=0,
                            VANTOR_LOG=log)
            p = PtyRun([KEOPAGER], cwd=tmp, env=env)
            try:
                check(p.wait_for("Reason:"), "no reason prompt:\n" + p.text())
                p.send("\x1bj")  # Alt-J
                check(p.wait_for("Thnx for waiting."), "%s: the door did not come back:\n%s"
                      % (shell, p.text()))
                p.send("\x1bh")  # Alt-H
                check(p.wait_exit(20) == 0, "%s: exit %r" % (shell, p.proc.returncode))
                with open(log) as f:
                    ends = [l.split(" shell end, result ", 1)[1] for l in f.read().splitlines()
                            if " shell end, result " in l]
                check(len(ends) == 1 and ends[0].startswith(says), "%s: %r" % (shell, ends))
            finally:
                p.close()


def test_alt_j_runs_the_shell_and_the_door_resumes_redrawn():
    with tempfile.TemporaryDirectory() as tmp:
        script = write_shell(tmp, SCRIPT)
        swapdir = os.path.join(tmp, "swap")
        os.mkdir(swapdir)
        dump = os.path.join(tmp, "screen.txt")
        env = clean_env(COMSPEC=dos_path(script), TMP=dos_path(swapdir), VANTOR_EMS=0,
                        VANTOR_XMS=0, VANTOR_SCREEN_DUMP=dump, LONG_SETTING=LONG_VALUE)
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
            check("long=" + LONG_VALUE in seen, "a long variable was cut: %r"
                  % [l[:40] + "... (%d)" % len(l) for l in seen if l.startswith("long=")])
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


class PtyRunWithoutControllingTerminal(PtyRun):
    """The door on a terminal that is its standard I/O but not its controlling terminal,
    as a host that starts it in a session of its own leaves it."""

    def _ctty(self):
        pass


def test_alt_j_hands_over_the_terminal_the_door_draws_on():
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "SHELL.SH")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nhere=$(dirname "$0")\n: > "$here/seen.txt"\n'
                    '[ -t 0 ] && echo in >> "$here/seen.txt"\n'
                    '[ -t 1 ] && echo out >> "$here/seen.txt"\n'
                    "printf 'SHELL WAS HERE\\n'\n")
        os.chmod(script, 0o755)
        env = clean_env(COMSPEC=dos_path(script), VANTOR_EMS=0, VANTOR_XMS=0)
        p = PtyRunWithoutControllingTerminal([KEOPAGER], cwd=tmp, env=env)
        try:
            check(p.wait_for("Reason:"), "no reason prompt:\n" + p.text())
            p.send("\x1bj")  # Alt-J
            check(p.wait_for("Thnx for waiting."), "the door did not come back:\n" + p.text())
            with open(os.path.join(tmp, "seen.txt")) as f:
                seen = f.read().split()
            check(seen == ["in", "out"], "the shell did not get the door's terminal: %r" % seen)
            check(b"SHELL WAS HERE" in p.raw, "the shell's output never reached the terminal")
            p.send("\r")
            check(p.wait_exit(30) == 0, "exit code")
        finally:
            p.close()


def test_alt_j_with_a_caller_on_the_line_keeps_the_port_working():
    with tempfile.TemporaryDirectory() as tmp:
        script = write_shell(tmp, SCRIPT)
        swapdir = os.path.join(tmp, "swap")
        os.mkdir(swapdir)
        host = make_host(tmp)
        before = read_records(host)
        started = time.time_ns()
        door_end, caller_end = socket.socketpair()
        caller_end.setblocking(False)
        term = Terminal()
        env = clean_env(PCEXPRESS=host, VANTOR_COM1="fd:%d" % door_end.fileno(),
                        COMSPEC=dos_path(script), TMP=dos_path(swapdir), VANTOR_EMS=0,
                        VANTOR_XMS=0)
        local = PtyRun([KEOPAGER, "-N1"], cwd=tmp, env=env, pass_fds=(door_end.fileno(),))

        def pump_until(cond, timeout):
            end = time.time() + timeout
            while not cond() and time.time() < end:
                try:
                    d = caller_end.recv(65536)
                    if d:
                        term.feed(d)
                except BlockingIOError:
                    pass
                local.pump(0.02)
            return cond()

        try:
            check(pump_until(lambda: "Reason:" in term.text(), 10), "no prompt for the caller")
            local.send("\x1bj")  # Alt-J
            check(pump_until(lambda: "Thnx for waiting." in term.text(), 20),
                  "the caller never heard the door come back:\n" + term.text())
            check("SysOp has left the building..." in term.text(), term.text())
            with open(os.path.join(tmp, "seen.txt")) as f:
                seen = f.read()
            check("swap=\n" not in seen, "no swap file while the shell ran: %r" % seen)
            check(os.listdir(swapdir) == [], "swap file left: %r" % os.listdir(swapdir))
            # The caller's keys reach the door again and the door's output reaches the caller.
            caller_end.sendall(b"hi\r")
            check(pump_until(lambda: local.proc.poll() is not None, 30), "the door did not end")
            check(local.proc.returncode == 0, "exit code %r" % local.proc.returncode)
            pump_until(lambda: "Keo pager v2.o1" in term.text(), 2)
            check("Keo pager v2.o1" in term.text(), "no credit line:\n" + term.text())
            check_written_back(before, read_records(host), host, started)
        finally:
            local.close()
            door_end.close()
            caller_end.close()


# The shell marks while it runs, so the test knows what arrived during it.
SLOW_SHELL = """#!/bin/sh
here=$(dirname "$0")
: > "$here/running"
sleep %s &
echo $! > "$here/sleep.pid"
wait
rm -f "$here/running"
"""


class ShellCall:
    """The door with a caller on a socket pair, its screen on a pty, COMSPEC a script that
    runs `seconds` long; Alt-J has been pressed and the shell is running."""

    def __init__(self, tmp, fields, seconds):
        self.tmp = tmp
        script = write_shell(tmp, SLOW_SHELL % seconds)
        swapdir = os.path.join(tmp, "swap")
        os.mkdir(swapdir)
        self.host = make_host(tmp, **fields)
        self.before = read_records(self.host)
        self.started = time.time_ns()
        self.door_end, self.caller = socket.socketpair()
        self.caller.setblocking(False)
        self.received = bytearray()
        env = clean_env(PCEXPRESS=self.host, VANTOR_COM1="fd:%d" % self.door_end.fileno(),
                        COMSPEC=dos_path(script), TMP=dos_path(swapdir), VANTOR_EMS=0,
                        VANTOR_XMS=0, VANTOR_LOG=os.path.join(tmp, "door.log"))
        self.local = PtyRun([KEOPAGER, "-N1"], cwd=tmp, env=env,
                            pass_fds=(self.door_end.fileno(),))
        self.door_end.close()
        check(self.pump_until(lambda: b"Reason:" in self.received, 10), "no prompt")
        self.local.send("j")  # Alt-J
        check(self.pump_until(self.shell_running, 10), "the shell did not start")

    def shell_running(self):
        return os.path.exists(os.path.join(self.tmp, "running"))

    def pump_until(self, cond, timeout):
        end = time.time() + timeout
        while not cond() and time.time() < end:
            try:
                d = self.caller.recv(65536)
                if d:
                    self.received += d
            except (BlockingIOError, OSError):
                pass
            self.local.pump(0.02)
        return cond()

    def close(self):
        self.local.close()
        self.caller.close()


DRIVERS = [({}, "UART"), ({"PortDriver": 3}, "FOSSIL")]


def test_the_line_is_served_while_the_shell_runs():
    for fields, driver in DRIVERS:
        with tempfile.TemporaryDirectory() as tmp:
            call = ShellCall(tmp, fields, 2)
            try:
                leaving = b"SysOp has left the building..."
                check(call.pump_until(lambda: leaving in call.received, 1.5) and call.shell_running(),
                      "%s: the caller did not read the leaving message during the shell" % driver)
                call.caller.sendall(b"typed during the shell")
                check(call.pump_until(lambda: b"Thnx for waiting." in call.received, 10),
                      "%s: the door did not come back" % driver)
                back = len(call.received)
                call.caller.sendall(b"after\r")
                check(call.pump_until(lambda: call.local.proc.poll() is not None, 30),
                      "%s: the door did not end" % driver)
                rc = call.local.proc.returncode
                check(rc == 0, "%s: exit code %r" % (driver, rc))
                after = bytes(call.received[back:])
                check(b"after" in after and b"typed" not in after,
                      "%s: keys typed during the shell reached the reason: %r" % (driver, after[:200]))
                check_written_back(call.before, read_records(call.host), call.host, call.started)
            finally:
                call.close()

        # The caller hangs up while the shell runs: carrier lost once the door is back.
        with tempfile.TemporaryDirectory() as tmp:
            call = ShellCall(tmp, fields, 2)
            try:
                call.caller.shutdown(socket.SHUT_RDWR)
                rc = call.local.wait_exit(15)
                check(rc == 99, "%s: hang-up during the shell: exit code %r" % (driver, rc))
                check_written_back(call.before, read_records(call.host), call.host, call.started)
            finally:
                call.close()


def alive(pid):
    """Running or stopped; a process that ended but was not yet reaped counts as gone."""
    try:
        return harness.proc_state(pid) not in ("Z", "X")
    except OSError:
        return False


def test_host_signals_during_the_shell_end_it_and_the_door():
    for signo, code in ((signal.SIGTERM, 143), (signal.SIGHUP, 99)):
        with tempfile.TemporaryDirectory() as tmp:
            call = ShellCall(tmp, {}, 60)
            try:
                pid_file = os.path.join(tmp, "sleep.pid")
                check(harness.wait_until(lambda: os.path.getsize(pid_file) > 0
                                         if os.path.exists(pid_file) else False, 5),
                      "the shell did not start its command")
                with open(pid_file) as f:
                    sleeper = int(f.read())
                call.local.proc.send_signal(signo)
                # The shell's command would sleep a minute: a door that waited for it is
                # still running when this wait gives up.
                rc = call.local.wait_exit(20)
                check(rc == code, "%s: exit code %r" % (signo.name, rc))
                check(harness.wait_until(lambda: not alive(sleeper), 2),
                      "%s: the shell's command was left running" % signo.name)
                check_written_back(call.before, read_records(call.host), call.host, call.started)
                swap = os.listdir(os.path.join(tmp, "swap"))
                check(swap == [], "%s: swap file left: %r" % (signo.name, swap))
                with open(os.path.join(tmp, "door.log")) as f:
                    events = [l.split(" ", 5)[5] for l in f.read().splitlines()]
                want = ["shell start", "shell end", "signal " + signo.name, "exit %d" % code]
                seen = [w for w in want for e in events if e.startswith(w)]
                check(seen == want, "%s: log %r" % (signo.name, events))
            finally:
                call.close()


STOPPING_SHELL = """#!/bin/sh
here=$(dirname "$0")
kill -STOP $$
echo resumed > "$here/resumed.txt"
while [ ! -e "$here/release" ]; do sleep 0.1; done
"""


def test_a_stopped_shell_is_continued_and_a_running_one_costs_no_wake_ups():
    """The shell stops itself at once: the door continues it (a DOS shell is not
    suspended). While it then runs, the door sleeps until the shell changes state instead
    of looking every few milliseconds."""
    with tempfile.TemporaryDirectory() as tmp:
        script = write_shell(tmp, STOPPING_SHELL)
        os.mkdir(os.path.join(tmp, "swap"))
        env = clean_env(COMSPEC=dos_path(script), TMP=dos_path(os.path.join(tmp, "swap")),
                        VANTOR_EMS=0, VANTOR_XMS=0)
        p = PtyRun([KEOPAGER], cwd=tmp, env=env)
        try:
            check(p.wait_for("Reason:"), "no reason prompt:\n" + p.text())
            p.send("\x1bj")  # Alt-J
            check(harness.wait_until(lambda: (p.pump(0), os.path.exists(
                os.path.join(tmp, "resumed.txt")))[1], timeout=20),
                  "the stopped shell was not continued")
            # A look every 50 ms would be forty in two seconds.
            wakeups = harness.wakeups_during(p.proc.pid, 2)
            check(wakeups <= 6, "%d wake-ups in 2 s while the shell ran" % wakeups)
            open(os.path.join(tmp, "release"), "w").close()
            check(p.wait_for("Thnx for waiting."), "the door did not come back:\n" + p.text())
            p.send("\x1bh")  # Alt-H
            check(p.wait_exit(20) == 0, "exit %r" % p.proc.returncode)
        finally:
            p.close()


if __name__ == "__main__":
    harness.run_cases([test_alt_j_runs_the_shell_and_the_door_resumes_redrawn,
                       test_alt_j_hands_over_the_terminal_the_door_draws_on,
                       test_alt_j_with_a_caller_on_the_line_keeps_the_port_working,
                       test_the_line_is_served_while_the_shell_runs,
                       test_host_signals_during_the_shell_end_it_and_the_door,
                       test_the_log_tells_how_the_shell_ended,
                       test_a_stopped_shell_is_continued_and_a_running_one_costs_no_wake_ups])
