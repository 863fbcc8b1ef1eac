"""The event log (VANTOR_LOG) as a sysop reads it after a call: one line per event,
"<ISO 8601 time> node <N> pid <P> <words>", the first "start", the last "exit <code>" and
its meaning; a normal call, a caller who hangs up, a signal from the host, the sysop's keys
and chat at the local keyboard."""

import os
import re
import signal
import subprocess
import tempfile
import time

import harness
from harness import KEOPAGER, PtyRun, check, clean_env, run_cases
from remote_caller import PtyCaller, RemoteRun, make_host

LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d node (\d+) pid (\d+) (.*)$")


def read_log(path, pid):
    """The words of each line, after checking every line's time, node and pid."""
    with open(path) as f:
        lines = f.read().splitlines()
    words = []
    for l in lines:
        m = LINE.match(l)
        check(m and m.group(2) == str(pid), "malformed log line %r" % l)
        words.append((int(m.group(1)), m.group(3)))
    check(words and words[0][1].startswith("start"), "first line is not start: %r" % lines)
    return [w for _, w in words], {n for n, _ in words}


def in_order(words, wanted):
    """Each wanted prefix appears, in this order."""
    at = 0
    for w in wanted:
        while at < len(words) and not words[at].startswith(w):
            at += 1
        check(at < len(words), "%r missing (or out of order) in %r" % (w, words))
        at += 1


def wait_log(path, words, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(path) and (" " + words) in open(path).read():
            return True
        time.sleep(0.05)
    return False


def remote_call(tmp, **env):
    host = make_host(tmp)
    logf = os.path.join(tmp, "door.log")
    return RemoteRun(tmp, host, PtyCaller(), VANTOR_LOG=logf, **env), logf


def test_normal_call():
    with tempfile.TemporaryDirectory() as tmp:
        run, logf = remote_call(tmp)
        try:
            check(run.wait_for("Reason:"), "no reason prompt")
            run.caller.send(b"need \x01help\r")  # a control key the editor drops
            check(run.wait_exit(30) == 0, "exit code")
            words, nodes = read_log(logf, run.proc.pid)
            check(nodes == {1}, "nodes %r" % nodes)
            in_order(words, ["start -N1", "drop file ", "configuration ",
                             "remote on COM1 fd:", "reason typed: \"need help\"",
                             "paging the sysop", "paging done", "exit 0 normal end"])
            check(words[-1] == "exit 0 normal end", words)
            check(any(w.startswith("remote on COM1 fd:") and w.endswith("profile cp437")
                      for w in words), words)
        finally:
            run.close()


def test_caller_hangs_up_while_paged():
    with tempfile.TemporaryDirectory() as tmp:
        run, logf = remote_call(tmp)
        try:
            check(run.wait_for("Reason:"), "no reason prompt")
            run.caller.send(b"bye\r")
            time.sleep(0.3)  # the bar is filling for several seconds
            run.caller.hang_up()
            check(run.wait_exit(30) == 99, "exit code")
            words, _ = read_log(logf, run.proc.pid)
            in_order(words, ["reason typed: \"bye\"", "paging the sysop", "carrier lost",
                             "exit 99 carrier lost"])
        finally:
            run.close()


def test_signal_from_the_host():
    with tempfile.TemporaryDirectory() as tmp:
        run, logf = remote_call(tmp)
        try:
            check(run.wait_for("Reason:"), "no reason prompt")
            run.proc.send_signal(signal.SIGTERM)
            rc = run.wait_exit(30)
            check(rc == 143, "exit code %r" % rc)
            words, _ = read_log(logf, run.proc.pid)
            in_order(words, ["remote on COM1", "signal SIGTERM", "exit 143 ended by SIGTERM"])
            check(not any(w.startswith("reason typed") for w in words), words)
        finally:
            run.close()


def test_run_time_error():
    with tempfile.TemporaryDirectory() as tmp:
        run, logf = remote_call(tmp)
        try:
            check(run.wait_for("Reason:"), "no reason prompt")
            run.proc.send_signal(signal.SIGFPE)  # a division fault
            rc = run.wait_exit(30)
            check(rc == 0, "exit code %r" % rc)
            words, _ = read_log(logf, run.proc.pid)
            check(any(re.fullmatch(r"run-time error 200 \(FATAL ERROR: Division by zero\) at "
                                   r"[0-9A-F]{4}:[0-9A-F]{4}", w) for w in words), words)
            check(words[-1] == "exit 0 after a run-time error report", words)
        finally:
            run.close()


def test_sysop_keys_and_chat_at_the_local_keyboard():
    with tempfile.TemporaryDirectory() as tmp:
        host = os.path.join(tmp, "host")
        r = subprocess.run([harness.PCEHOST, "init", host], capture_output=True, timeout=20)
        check(r.returncode == 0, "pcehost init: %r" % r.stderr)
        logf = os.path.join(tmp, "door.log")
        p = PtyRun([KEOPAGER], cwd=tmp, env=clean_env(PCEXPRESS=harness.dos_dir(host),
                                                       VANTOR_LOG=logf))
        try:
            check(p.wait_for("Reason:"), "no reason prompt:\n" + p.text())
            p.send("\x1b[5;2~")  # Shift-PgUp
            p.send("\x1bc")  # Alt-C
            check(wait_log(logf, "chat start"), "no chat start in the log")
            p.send("hi")
            p.send("\x1b")  # Esc ends the chat (after the decoder's escape wait)
            check(wait_log(logf, "chat end"), "no chat end in the log")
            p.send("\x1bh")  # Alt-H
            rc = p.wait_exit(20)
            check(rc == 0, "exit code %r" % rc)
            words, _ = read_log(logf, p.proc.pid)
            in_order(words, ["local: the drop file says local login",
                             "sysop key Shift-PgUp (security +5)",
                             "sysop key: security level +5, now ",
                             "sysop key Alt-C (chat)", "chat start", "chat end",
                             "sysop key Alt-H (hang up)", "exit 0 the sysop hung up (Alt-H)"])
        finally:
            p.close()


def test_a_typed_file_and_ctrl_break_at_the_local_keyboard():
    with tempfile.TemporaryDirectory() as tmp:
        host = os.path.join(tmp, "host")
        r = subprocess.run([harness.PCEHOST, "init", host], capture_output=True, timeout=20)
        check(r.returncode == 0, "pcehost init: %r" % r.stderr)
        with open(os.path.join(tmp, "NOTE.TXT"), "w") as f:
            f.write("a note for the caller\r\n")
        logf = os.path.join(tmp, "door.log")
        p = PtyRun([KEOPAGER], cwd=tmp, env=clean_env(PCEXPRESS=harness.dos_dir(host),
                                                       VANTOR_LOG=logf))
        try:
            check(p.wait_for("Reason:"), "no reason prompt:\n" + p.text())
            for name in ("NOTE.TXT", "MISSING.TXT"):
                p.send("\x1bt")  # Alt-T
                check(p.wait_for("Enter path + filename"), "no file prompt:\n" + p.text())
                p.send(harness.dos_dir(tmp) + name + "\r")
                check(wait_log(logf, "type a file: " + harness.dos_dir(tmp) + name),
                      "%s: not in the log" % name)
            check(p.wait_for("a note for the caller"), "the file was not shown:\n" + p.text())
            p.send("\x1c")  # Ctrl-\ is Ctrl-Break on the sysop's terminal
            rc = p.wait_exit(20)
            check(rc == 255, "exit code %r" % rc)
            words, _ = read_log(logf, p.proc.pid)
            in_order(words, ["sysop key Alt-T (type a file)",
                             "type a file: " + harness.dos_dir(tmp) + "NOTE.TXT",
                             "sysop key Alt-T (type a file)",
                             "type a file: " + harness.dos_dir(tmp) + "MISSING.TXT not found",
                             "Ctrl-Break (Ctrl-\\ at the local keyboard or SIGINT)",
                             "exit 255 Ctrl-Break"])
            check(words[-1] == "exit 255 Ctrl-Break", words)
        finally:
            p.close()


if __name__ == "__main__":
    run_cases([test_normal_call, test_caller_hangs_up_while_paged, test_signal_from_the_host,
               test_run_time_error,
               test_sysop_keys_and_chat_at_the_local_keyboard,
               test_a_typed_file_and_ctrl_break_at_the_local_keyboard])
