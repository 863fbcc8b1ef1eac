"""Machine settings as a sysop meets them: a value the door cannot use stops it with exit
code 78 and one line naming the setting, the value and what is accepted, before the host
files are touched; the log says so; values are taken in any case."""

import os
import signal
import subprocess
import tempfile
import time

from harness import KEOPAGER, check, clean_env, run_cases
from remote_caller import make_host, read_records

# (variable, value, words the line must hold after "NAME=shown value: ")
BAD = [
    ("VANTOR_UART", "16551", "16551: unknown UART type; accepted: 8250B, 16450, 16550 or 16550A"),
    ("VANTOR_COM1", "modem,telnet", 'modem,telnet: unknown line "modem"; accepted: stdio'),
    ("VANTOR_COM2", "stdio,telnet,ansi", 'unknown option "ansi"'),
    ("VANTOR_COM1", "tcp:127.0.0.1:1", "cannot connect"),
    ("VANTOR_FOSSIL", "maybe", "maybe: unknown value; accepted: on or off"),
    ("VANTOR_DRIVE_D", "/no/such/dir", "not a directory; accepted: an existing Linux directory"),
    ("VANTOR_EMS", "4M", "4M: not a number of kilobytes"),
    ("VANTOR_XMS", "70000", "more than 65535 kilobytes; accepted: a number of kilobytes from 0 to 65535"),
    ("VANTOR_WATCH_CONNECTIONS", "0", "not a number from 1 to 256; accepted: a number from 1 to 256"),
    ("VANTOR_CONSOLE", "fancy", "fancy: unknown value; accepted: auto, tty or headless"),
    ("VANTOR_SPEAKER", "beep", "beep: unknown value; accepted: auto, pcspkr, pcm, wav:FILE"),
    ("VANTOR_SPEAKER", "wav:/no/such/dir/x.wav", "cannot create the file"),
    ("VANTOR_SCREEN_DUMP", "/", "/: names a directory, not a file; accepted: a file name"),
    ("VANTOR_DROPFILE", "/tmp/", "/tmp/: names a directory, not a file; accepted: a file name"),
    ("VANTOR_WATCH", "/no/such/dir/node1.sock",
     "no directory /no/such/dir; accepted: a socket path in an existing directory, an existing "
     "directory ending in /, or off"),
    ("VANTOR_WATCH", "/no/such/dir/", "no directory /no/such/dir/; accepted:"),
    ("VANTOR_ON_PAGE", "   ", "no command; accepted: a command"),
    # Binary and long values are shown escaped and cut.
    ("VANTOR_UART", "\x1b[2J" + "9" * 80, "\\x1b[2J" + "9" * 53 + "...: unknown UART type"),
    # A reason quoting the long value cuts it too; what is accepted still follows.
    ("VANTOR_COM1", "m" * 300 + ",telnet",
     "m" * 60 + '...: unknown line "' + "m" * 59 + '..."; accepted: stdio'),
    # So is the value where the reason quotes it: no escape reaches the terminal or log.
    ("VANTOR_COM1", "modem\x1b[2J\nrm,telnet", 'unknown line "modem\\x1b[2j\\x0arm"'),
]


def run_door(tmp, host, extra, log=True):
    env = clean_env(**dict({"PCEXPRESS": host, "VANTOR_CONSOLE": "headless"}, **extra))
    if log:
        env["VANTOR_LOG"] = os.path.join(tmp, "door.log")
    return subprocess.run([KEOPAGER, "-N1"], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=30, cwd=tmp)


def log_lines(tmp):
    with open(os.path.join(tmp, "door.log")) as f:
        return f.read().splitlines()


def test_each_bad_setting_stops_with_78_and_one_line():
    for name, value, says in BAD:
        with tempfile.TemporaryDirectory() as tmp:
            host = make_host(tmp)
            before = read_records(host)
            stamps = [os.stat(os.path.join(host, n)).st_mtime_ns
                      for n in ("PCEDOOR.DA1", "EXPRESS.CF1")]
            r = run_door(tmp, host, {name: value})
            out = r.stdout.decode("utf-8", "replace")
            check(r.returncode == 78, "%s=%r: exit %d, output %r" % (name, value, r.returncode,
                                                                      out))
            lines = [l for l in out.splitlines() if l.strip()]
            check(len(lines) == 1 and lines[0].startswith(name + "=") and says in lines[0],
                  "%s=%r: output %r" % (name, value, out))
            check(read_records(host) == before, "%s: host files changed" % name)
            after = [os.stat(os.path.join(host, n)).st_mtime_ns
                     for n in ("PCEDOOR.DA1", "EXPRESS.CF1")]
            check(after == stamps, "%s: host files written" % name)
            log = log_lines(tmp)
            words = [l.split(" ", 5)[5] for l in log]
            check(len(log) == 3 and words[0].startswith("start") and
                  words[1] == "setting " + lines[0] and words[2] == "exit 78 bad setting",
                  "%s: log %r" % (name, log))
            check(all(l.split(" ")[1:3] == ["node", "1"] for l in log),
                  "%s: log lines do not name node 1: %r" % (name, log))


def test_without_a_log_the_problem_goes_to_stderr_when_it_is_not_the_screen():
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp)
        r = run_door(tmp, host, {"VANTOR_FOSSIL": "maybe"}, log=False)
        err = r.stderr.decode().splitlines()
        check(r.returncode == 78, "exit %d" % r.returncode)
        check(len(err) == 1 and " node 1 pid " in err[0] and
              err[0].endswith("setting VANTOR_FOSSIL=maybe: unknown value; accepted: on or off"),
              "stderr %r" % err)


def test_values_in_any_case_are_taken():
    # The door gets past its settings and waits for a reason; SIGTERM then ends it.
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp)
        logf = os.path.join(tmp, "door.log")
        p = subprocess.Popen(
            [KEOPAGER, "-N1", "-L"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            cwd=tmp, env=clean_env(PCEXPRESS=host, VANTOR_CONSOLE="HEADLESS",
                                   VANTOR_SPEAKER="None", VANTOR_UART="16550a",
                                   VANTOR_FOSSIL="OFF", VANTOR_EMS="0", VANTOR_LOG=logf))
        try:
            deadline = time.time() + 20
            while time.time() < deadline and p.poll() is None:
                if os.path.exists(logf) and "start" in open(logf).read():
                    break
                time.sleep(0.05)
            check(p.poll() is None, "the door ended with %r" % p.returncode)
            p.send_signal(signal.SIGTERM)
            rc = p.wait(20)
        finally:
            if p.poll() is None:
                p.kill()
        check(rc == 143, "exit %d" % rc)
        log = log_lines(tmp)
        check(not any("setting" in l for l in log) and log[-1].endswith("exit 143 ended by SIGTERM"),
              "log %r" % log)


if __name__ == "__main__":
    run_cases([test_each_bad_setting_stops_with_78_and_one_line,
               test_without_a_log_the_problem_goes_to_stderr_when_it_is_not_the_screen,
               test_values_in_any_case_are_taken])
