"""The pager in remote mode: a caller on a pty or on a telnet connection, through the UART
or the FOSSIL driver, sees what the local screen shows and types the reason; every way the
call ends writes the host records back: a normal end, a hang-up during the bar, SIGTERM,
SIGHUP, Ctrl-Break and Alt-H; port failures end with their codes. pcehost call runs the
door for a caller at a terminal, and gives that terminal back while it is stopped."""

import os
import signal
import socket
import subprocess
import tempfile
import time

import harness
from harness import PtyRun, check, clean_env, KEOPAGER
from remote_caller import (PtyCaller, RemoteRun, TelnetCaller, Terminal, check_written_back,
                           make_host, read_records)

# The window below the two-line status bar is as tall as the caller's terminal, so both
# scroll alike and their text can be compared line for line.
WINDOW_TOP = 2

# The wall clock starts a second before a minute ends, so a call is charged one minute;
# delays keep the real monotonic clock.
FAKETIME_ENV = harness.faketime_env("2026-12-22 12:00:59")


def window_of(dump):
    text, _ = harness.read_dump(dump)
    return text[WINDOW_TOP:WINDOW_TOP + 23]


def full_call(make_caller, **fields):
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp, **fields)
        before = read_records(host)
        started = time.time_ns()
        run = RemoteRun(tmp, host, make_caller(), **FAKETIME_ENV)
        try:
            check(run.wait_for("Reason:"), "no reason prompt:\n" + run.caller.term.text())
            run.caller.send(b"hello sysop\r")
            rc = run.wait_exit(30)
            out = run.output()
            check(rc == 0, "exit code %r, output %r" % (rc, out))
            caller = run.caller.term.lines()
            local = window_of(run.dump)
            check(caller == local, "caller's screen differs from the local window:\n%s\n---\n%s"
                  % ("\n".join(caller), "\n".join(local)))
            screen = "\n".join(caller)
            check("hello sysop" in screen, "reason not shown:\n" + screen)
            check("\u2588" * 36 in screen, "bar not full:\n" + screen)
            check("Keo pager v2.o1" in screen, "no credit line:\n" + screen)
            check_written_back(before, read_records(host), host, started, minutes=59)
        finally:
            run.close()


def test_pty_caller_sees_the_local_screen():
    full_call(PtyCaller)


def test_telnet_caller_sees_the_local_screen():
    full_call(TelnetCaller)


def test_fossil_caller_sees_the_local_screen():
    full_call(TelnetCaller, PortDriver=3)


def hang_up_during_bar(make_caller, **fields):
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp, **fields)
        before = read_records(host)
        started = time.time_ns()
        run = RemoteRun(tmp, host, make_caller())
        try:
            check(run.wait_for("Reason:"), "no reason prompt")
            run.caller.send(b"bye\r")
            check(run.wait_for("\u2588" * 3), "bar did not start")
            run.caller.hang_up()
            rc = run.wait_exit(15)
            out = run.output()
            check(rc == 99, "exit code %r, output %r" % (rc, out))
            check("No carrier..., Exiting with error level 99." in out, "message: %r" % out)
            check_written_back(before, read_records(host), host, started)
        finally:
            run.close()


def test_hang_up_during_bar_gives_99():
    for make_caller, fields in ((PtyCaller, {}), (TelnetCaller, {}),
                                (TelnetCaller, {"PortDriver": 3}), (PtyCaller, {"PortDriver": 3})):
        try:
            hang_up_during_bar(make_caller, **fields)
        except AssertionError as e:
            raise AssertionError("%s %r: %s" % (make_caller.__name__, fields, e))


def test_port_failures():
    # (drop-file fields, extra environment, exit code, first line of the report)
    cases = [
        ({"PortDriver": 3}, {"VANTOR_FOSSIL": "off"}, 134, "Failed to open port..."),
        ({"ComPort": 5}, {}, 202, "Failed to open port..."),
        ({}, {}, 99, "No carrier..."),  # COM1 with nothing attached
        ({"PortDriver": 3}, {}, 99, "No carrier..."),
    ]
    for fields, env, code, message in cases:
        with tempfile.TemporaryDirectory() as tmp:
            host = make_host(tmp, **fields)
            before = read_records(host)
            started = time.time_ns()
            p = subprocess.run([KEOPAGER, "-N1"], cwd=tmp, capture_output=True, timeout=20,
                               env=clean_env(PCEXPRESS=host, VANTOR_CONSOLE="headless", **env))
            out = p.stdout.decode("utf-8", "replace")
            check(p.returncode == code, "%r: exit code %r, output %r" % (fields, p.returncode, out))
            # The bell may sound on the console rather than appear in its output.
            lines = [l.rstrip("\a") for l in out.splitlines()]
            check(lines == ["", message, "Error code: %d" % code],
                  "%r: report %r" % (fields, out))
            check_written_back(before, read_records(host), host, started)


def signal_end(how, code, message):
    """The door ended from outside while the caller types (a signal number, or keys at the
    local keyboard): the exit handler runs and the terminal is back."""
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp)
        before = read_records(host)
        started = time.time_ns()
        caller = TelnetCaller()
        env = clean_env(PCEXPRESS=host, VANTOR_COM1=caller.setting,
                        VANTOR_SCREEN_DUMP=os.path.join(tmp, "screen.txt"))
        local = PtyRun([KEOPAGER, "-N1"], cwd=tmp, env=env)
        try:
            caller.started()
            end = time.time() + 10
            while "Reason:" not in caller.term.text() and time.time() < end:
                caller.pump(0.05)
                local.pump(0)
            check("Reason:" in caller.term.text(), "no reason prompt")
            check(local.wait_for("Reason:"), "local screen lacks the prompt")
            caller.send(b"half a rea")
            check(local.wait_for("half a rea"), "caller's keys not shown locally")
            if isinstance(how, str):
                local.send(how)
            else:
                local.proc.send_signal(how)
            rc = local.wait_exit(15)
            check(rc == code, "exit code %r" % rc)
            if message:
                check(message in local.raw.decode("utf-8", "replace"), "no %r" % message)
            check(local.tty_attrs() == local.saved_attrs, "terminal not restored")
            check_written_back(before, read_records(host), host, started)
        finally:
            local.close()
            caller.close()


def test_sighup_is_a_lost_carrier():
    signal_end(signal.SIGHUP, 99, "No carrier..., Exiting with error level 99.")


def test_sigterm_ends_through_the_exit_handler():
    # Ended from outside the way a shell expects of a terminated program.
    signal_end(signal.SIGTERM, 128 + signal.SIGTERM, None)


def test_ctrl_break_at_the_local_keyboard_ends_a_call_with_255():
    signal_end("\x1c", 255, None)  # Ctrl-\ is the console's Ctrl-Break


def end_with_host_holding_the_line(fields, keys, reason, read_during=True):
    """The host keeps its own copy of the door's end of the line, as a BBS does. Returns
    the exit code, whether the caller's connection ended, and the caller's terminal."""
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp, **fields)
        before = read_records(host)
        started = time.time_ns()
        door_end, caller_end = socket.socketpair()
        term = Terminal()
        env = clean_env(PCEXPRESS=host, VANTOR_COM1="fd:%d" % door_end.fileno())
        local = PtyRun([KEOPAGER, "-N1"], cwd=tmp, env=env, pass_fds=(door_end.fileno(),))
        caller_end.setblocking(False)
        dropped = False

        def read_caller():
            nonlocal dropped
            while not dropped:
                try:
                    d = caller_end.recv(65536)
                except BlockingIOError:
                    return
                if not d:
                    dropped = True
                    return
                term.feed(d)

        try:
            if read_during:
                end = time.time() + 10
                while "Reason:" not in term.text() and time.time() < end:
                    read_caller()
                    local.pump(0.02)
                check("Reason:" in term.text(), "%r: no prompt" % fields)
            else:
                check(local.wait_for("Reason:"), "%r: no prompt on the local screen" % fields)
            if reason:
                caller_end.sendall(reason)
            if keys:
                local.send(keys)
            end = time.time() + 30
            while local.proc.poll() is None and time.time() < end:
                if read_during:
                    read_caller()
                local.pump(0.02)
            rc = local.wait_exit(1)
            # What the door still had queued arrives; then the line stays up, or not.
            end = time.time() + 1.0
            while time.time() < end and not dropped:
                read_caller()
                time.sleep(0.02)
            check_written_back(before, read_records(host), host, started)
            return rc, dropped, term
        finally:
            local.close()
            door_end.close()
            caller_end.close()


def test_normal_end_and_sysop_hang_up_with_the_host_holding_the_line():
    for fields in ({}, {"PortDriver": 3}):
        # Alt-H at the local keyboard: the door hangs up and ends with 0.
        rc, dropped, _ = end_with_host_holding_the_line(fields, "\x1bh", None)
        check(rc == 0, "%r: Alt-H exit code %r" % (fields, rc))
        check(dropped, "%r: Alt-H left the caller connected" % fields)
        # A normal end leaves DTR up: the host gets its caller back.
        rc, dropped, term = end_with_host_holding_the_line(fields, None, b"hi\r")
        check(rc == 0, "%r: exit code %r" % (fields, rc))
        check(not dropped, "%r: the caller was dropped at a normal end" % fields)
        check("Keo pager v2.o1" in term.text(), "%r: the credit line was lost" % fields)
        # A caller who reads only after the door has ended still gets the whole call: the
        # line's buffer holds it (it does not fill up with one write per character).
        rc, dropped, term = end_with_host_holding_the_line(fields, None, b"hi\r",
                                                           read_during=False)
        check(rc == 0 and not dropped, "%r: slow reader: %r %r" % (fields, rc, dropped))
        check("Keo pager v2.o1" in term.text(), "%r: slow reader lost the end" % fields)


def test_caller_on_standard_io_terminal():
    """VANTOR_COM1=stdio with standard I/O a terminal: the caller types on it as on a tty:
    line, Enter arriving as CR; the terminal's modes come back at the end."""
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp)
        env = clean_env(PCEXPRESS=host, VANTOR_COM1="stdio", VANTOR_CONSOLE="headless")
        run = PtyRun([KEOPAGER, "-N1"], cwd=tmp, env=env)
        try:
            check(run.wait_for("Reason:"), "no prompt:\n" + run.text())
            run.send(b"on stdio\r")
            rc = run.wait_exit(30)
            check(rc == 0, "exit code %r:\n%s" % (rc, run.text()))
            check("on stdio" in run.text(), "reason not echoed:\n" + run.text())
            check(run.tty_attrs() == run.saved_attrs, "terminal modes not restored")
        finally:
            run.close()


def test_pcehost_call_runs_the_door_at_this_terminal():
    for line in ((), ("--telnet",)):
        pcehost_call(line)
    h = subprocess.run([harness.PCEHOST, "call", "--help"], capture_output=True, text=True)
    check(h.returncode == 0 and "usage: pcehost call DIR" in h.stdout, "help: %r" % h.stdout)
    u = subprocess.run([harness.PCEHOST, "call", "/"], capture_output=True, text=True)
    check(u.returncode == 2, "no program: status %r" % u.returncode)


def test_pcehost_call_closing_the_terminal_hangs_the_caller_up():
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp)
        before = read_records(host)
        started = time.time_ns()
        p = PtyRun([harness.PCEHOST, "call", host, "--node", "1", "--", KEOPAGER])
        try:
            check(p.wait_for("Reason:"), "no reason prompt")
            os.close(p.master)
            p.master = os.open("/dev/null", os.O_RDONLY)  # for close()
            os.close(p.slave)
            p.slave = os.open("/dev/null", os.O_RDONLY)
            rc = p.proc.wait(15)
            check(rc == 99, "exit status %r" % rc)
            check_written_back(before, read_records(host), host, started)
        finally:
            p.close()


def test_pcehost_call_gives_the_terminal_back_while_stopped():
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp)
        p = PtyRun(harness.as_job([harness.PCEHOST, "call", host, "--node", "1", "--", KEOPAGER]))
        call = None
        try:
            check(p.wait_for("Reason:"), "no reason prompt:\n" + p.text())
            call = harness.job_pid(p.proc.pid)
            check(p.tty_attrs() != p.saved_attrs, "terminal not in raw mode during the call")
            os.kill(call, signal.SIGTSTP)
            check(harness.wait_stopped(p, call), "pcehost call did not stop")
            check(p.tty_attrs() == p.saved_attrs, "terminal left in raw mode while stopped")
            os.kill(call, signal.SIGCONT)
            end = time.time() + 5
            while p.tty_attrs() == p.saved_attrs and time.time() < end:
                p.pump(0.02)
            check(p.tty_attrs() != p.saved_attrs, "raw mode not taken back after SIGCONT")
            p.send("back again\r")
            rc = p.wait_exit(30)
            check(rc == 0, "exit status %r:\n%s" % (rc, p.text()))
            check("Reason:back again" in p.text(), "reason:\n" + p.text())
            check(p.tty_attrs() == p.saved_attrs, "terminal not restored")
        finally:
            if call is not None and p.proc.poll() is None:
                os.killpg(call, signal.SIGKILL)  # the job's own group: close() misses it
            p.close()


def pcehost_call(line_options):
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp)
        files = sorted(os.listdir(host))
        dump = os.path.join(tmp, "local.txt")
        p = PtyRun([harness.PCEHOST, "call", host, "--node", "1", *line_options,
                    "--dump", dump, "--", KEOPAGER], env=clean_env(**FAKETIME_ENV))
        try:
            check(p.wait_for("Reason:"), "no reason prompt:\n" + p.text())
            check(p.tty_attrs() != p.saved_attrs, "terminal not in raw mode during the call")
            p.send("paged via call\r")
            rc = p.wait_exit(30)
            out = p.raw.decode("utf-8")
            check(rc == 0, "exit status %r:\n%s" % (rc, out))
            check("Reason:paged via call" in p.text(), "reason:\n" + p.text())
            check("\u2588" * 36 in p.text(), "bar not shown as UTF-8:\n" + p.text())
            for line in ("door exit code: 0", "PCEDOOR.DA1: written back, 1 field changed",
                         "  TimeLeft: 60 -> 59", "EXPRESS.CF1: written back, 0 fields changed"):
                check(line + "\r\n" in out, "no %r in:\n%s" % (line, out))
            check(p.tty_attrs() == p.saved_attrs, "terminal not restored")
            check(sorted(os.listdir(host)) == files, "files made in the host directory")
            text, _ = harness.read_dump(dump)
            check(any("paged via call" in l for l in text), "local screen not dumped")
            # Telnet commands (IAC WILL ECHO would show as CP437 glyphs) never reach it.
            check("\u00a0\u221a" not in out and "\u00a0\u00b2" not in out, "telnet bytes shown")
        finally:
            p.close()


if __name__ == "__main__":
    harness.run_cases([
        test_pty_caller_sees_the_local_screen,
        test_telnet_caller_sees_the_local_screen,
        test_fossil_caller_sees_the_local_screen,
        test_hang_up_during_bar_gives_99,
        test_port_failures,
        test_sighup_is_a_lost_carrier,
        test_sigterm_ends_through_the_exit_handler,
        test_ctrl_break_at_the_local_keyboard_ends_a_call_with_255,
        test_pcehost_call_gives_the_terminal_back_while_stopped,
        test_normal_end_and_sysop_hang_up_with_the_host_holding_the_line,
        test_caller_on_standard_io_terminal,
        test_pcehost_call_runs_the_door_at_this_terminal,
        test_pcehost_call_closing_the_terminal_hangs_the_caller_up,
    ])
