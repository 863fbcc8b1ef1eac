"""The event log (VANTOR_LOG) as a sysop reads it after a call: one line per event,
"<ISO 8601 time> node <N> pid <P> <words>", the first "start", the last "exit <code>" and
its meaning; a normal call, a caller who hangs up, a signal from the host, the sysop's keys
and chat at the local keyboard."""

import contextlib
import json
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
    """The words of each line, after checking every line's time, node and pid. The log is
    UTF-8 throughout: the caller's code page 437 text comes out as its characters."""
    with open(path, encoding="utf-8") as f:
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


@contextlib.contextmanager
def remote_call(**env):
    """A remote call on a pty with its log in a scratch directory: (run, log path)."""
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp)
        logf = os.path.join(tmp, "door.log")
        run = RemoteRun(tmp, host, PtyCaller(), VANTOR_LOG=logf, **env)
        try:
            yield run, logf
        finally:
            run.close()


def test_normal_call():
    with remote_call() as (run, logf):
        check(run.wait_for("Reason:"), "no reason prompt")
        # A control key the editor drops, and an e with acute accent in code page 437.
        run.caller.send(b"need \x01h\x82lp\r")
        check(run.wait_exit(30) == 0, "exit code")
        words, nodes = read_log(logf, run.proc.pid)
        check(nodes == {1}, "nodes %r" % nodes)
        # The reason is for the sysop's eyes: the log has its length, never its text.
        in_order(words, ["start -N1: caller \"Sam Caller\" from /dev/pts/", "drop file ",
                         "configuration ", "remote on COM1 fd:", "reason typed (9 characters)",
                         "paging the sysop", "paging done", "exit 0 normal end"])
        check(words[-1] == "exit 0 normal end", words)
        check("need" not in open(logf, encoding="utf-8").read(), "the reason reached the log")
        check(any(w.startswith("remote on COM1 fd:") and w.endswith("profile cp437")
                  for w in words), words)


def test_caller_hangs_up_while_paged():
    with remote_call() as (run, logf):
        check(run.wait_for("Reason:"), "no reason prompt")
        run.caller.send(b"bye\r")
        # The bar fills for several seconds: hang up once the paging has begun.
        check(wait_log(logf, "paging the sysop"), "paging never started")
        run.caller.hang_up()
        check(run.wait_exit(30) == 99, "exit code")
        words, _ = read_log(logf, run.proc.pid)
        in_order(words, ["reason typed (3 characters)", "paging the sysop", "carrier lost",
                         "exit 99 carrier lost"])


def test_signal_from_the_host():
    with remote_call() as (run, logf):
        check(run.wait_for("Reason:"), "no reason prompt")
        run.proc.send_signal(signal.SIGTERM)
        rc = run.wait_exit(30)
        check(rc == 143, "exit code %r" % rc)
        words, _ = read_log(logf, run.proc.pid)
        in_order(words, ["remote on COM1", "signal SIGTERM", "exit 143 ended by SIGTERM"])
        check(not any(w.startswith("reason typed") for w in words), words)


def test_run_time_error():
    with remote_call() as (run, logf):
        check(run.wait_for("Reason:"), "no reason prompt")
        run.proc.send_signal(signal.SIGFPE)  # a division fault
        rc = run.wait_exit(30)
        check(rc == 0, "exit code %r" % rc)
        words, _ = read_log(logf, run.proc.pid)
        check(any(re.fullmatch(r"run-time error 200 \(FATAL ERROR: Division by zero\) at "
                               r"[0-9A-F]{4}:[0-9A-F]{4}", w) for w in words), words)
        check(words[-1] == "exit 0 after a run-time error report", words)


def test_stderr_as_the_log_unless_it_is_the_sysops_screen():
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp)
        p = subprocess.Popen([KEOPAGER, "-N1"], cwd=tmp, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=clean_env(PCEXPRESS=host, VANTOR_CONSOLE="headless",
                                           VANTOR_LOG="stderr", VANTOR_FOSSIL="maybe"))
        out, err = p.communicate(timeout=30)
        check(p.returncode == 78, "exit %r" % p.returncode)
        words = []
        for l in err.decode().splitlines():
            m = LINE.match(l)
            check(m and m.group(2) == str(p.pid), "malformed log line %r" % l)
            words.append(m.group(3))
        check(words == ["start -N1", "setting VANTOR_FOSSIL=maybe: unknown value; accepted: on "
                        "or off", "exit 78 bad setting"], words)
        check(out.decode().splitlines() == [words[1][len("setting "):]], out)

    with tempfile.TemporaryDirectory() as tmp:
        host = os.path.join(tmp, "host")
        r = subprocess.run([harness.PCEHOST, "init", host], capture_output=True, timeout=20)
        check(r.returncode == 0, "pcehost init: %r" % r.stderr)
        p = PtyRun([KEOPAGER], cwd=tmp, env=clean_env(PCEXPRESS=harness.dos_dir(host),
                                                       VANTOR_LOG="stderr"))
        try:
            check(p.wait_for("Reason:"), "no reason prompt:\n" + p.text())
            p.send("\x1bh")  # Alt-H
            check(p.wait_exit(20) == 0, "exit %r" % p.proc.returncode)
            check(b" pid %d " % p.proc.pid not in p.raw,
                  "the log reached the sysop's screen: %r" % bytes(p.raw[-300:]))
        finally:
            p.close()


def test_a_stop_request_and_going_on():
    with tempfile.TemporaryDirectory() as tmp:
        logf = os.path.join(tmp, "door.log")
        p = PtyRun(harness.as_job([KEOPAGER]), cwd=tmp, env=clean_env(VANTOR_LOG=logf))
        door = None
        try:
            check(p.wait_for("Reason:"), "no reason prompt:\n" + p.text())
            door = harness.job_pid(p.proc.pid)
            os.kill(door, signal.SIGTSTP)
            check(harness.wait_stopped(p, door), "the door did not stop")
            os.kill(door, signal.SIGCONT)
            check(wait_log(logf, "stopped (SIGTSTP), going on after "), "no stop in the log")
            p.send("ok\r")
            check(p.wait_exit(30) == 0, "exit %r" % p.proc.returncode)
            words, _ = read_log(logf, door)
            stops = [w for w in words if w.startswith("stopped")]
            check(len(stops) == 1 and re.fullmatch(r"stopped \(SIGTSTP\), going on after \d+ s",
                                                   stops[0]), words)
            in_order(words, ["start", "stopped (SIGTSTP)", "reason typed (2 characters)",
                             "exit 0"])
        finally:
            if door is not None and p.proc.poll() is None:
                os.kill(door, signal.SIGKILL)  # its own process group: close() misses it
            p.close()


# Run in a mount namespace of its own: a fresh /dev whose /dev/log is this script's socket,
# so the door's syslog lines are read where a system logger would read them.
SYSLOG_CATCHER = r"""
import json, os, socket, subprocess, sys
subprocess.run(["mount", "-t", "tmpfs", "none", "/dev"], check=True)
os.mknod("/dev/null", 0o666 | 0o020000, os.makedev(1, 3))
log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
log.bind("/dev/log")
env = dict(json.loads(sys.argv[1]))
r = subprocess.run(sys.argv[2:], env=env, stdin=subprocess.DEVNULL, capture_output=True)
log.setblocking(False)
got = []
while True:
    try:
        got.append(log.recv(4096).decode("utf-8", "replace"))
    except BlockingIOError:
        break
print(json.dumps({"rc": r.returncode, "lines": got}))
"""


def test_syslog_gets_the_same_lines():
    if os.geteuid() != 0 or subprocess.run(["unshare", "--mount", "true"],
                                           capture_output=True).returncode != 0:
        print("skipped: needs root and a mount namespace to stand in for the system logger")
        return
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp)
        env = clean_env(PCEXPRESS=host, VANTOR_CONSOLE="headless", VANTOR_LOG="syslog",
                        VANTOR_UART="16551")
        r = subprocess.run(["unshare", "--mount", "--propagation", "private", "python3", "-c",
                            SYSLOG_CATCHER, json.dumps(env), KEOPAGER, "-N1"],
                           capture_output=True, text=True, timeout=60)
        check(r.returncode == 0, "catcher: %s" % r.stderr)
        out = json.loads(r.stdout)
        check(out["rc"] == 78, "exit %r" % out["rc"])
        # <facility.priority>time keopager[pid]: node N pid P words (syslog stamps the time)
        msg = re.compile(r"^<14>\w{3} [ \d]\d \d\d:\d\d:\d\d keopager\[(\d+)\]: "
                         r"node 1 pid (\d+) (.*)$")
        words = []
        for line in out["lines"]:
            m = msg.match(line)
            check(m and m.group(1) == m.group(2), "malformed syslog line %r" % line)
            words.append(m.group(3))
        check(len(words) == 3 and words[0] == "start -N1" and
              words[1].startswith("setting VANTOR_UART=16551: unknown UART type") and
              words[2] == "exit 78 bad setting", words)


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
               test_run_time_error, test_stderr_as_the_log_unless_it_is_the_sysops_screen,
               test_syslog_gets_the_same_lines, test_a_stop_request_and_going_on,
               test_sysop_keys_and_chat_at_the_local_keyboard,
               test_a_typed_file_and_ctrl_break_at_the_local_keyboard])
