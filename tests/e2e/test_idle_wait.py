"""A door waiting for a key sleeps until something can happen: with a TCP caller at the
reason prompt, its console headless or on a pty, it wakes about once a second (the idle
second the node status counts) instead of at a fixed slice, and allocates nothing while it
waits (the minute's own work, the node file rewritten with the minutes left, is kept out of
the window); with the wall clock running twenty or sixty times as fast, the inactivity warning
and ending still come, in order, when the door's own clock reaches them. A door on a
listening line that nobody has called yet sleeps until the call.
Wake-ups are the door's poll calls as strace counts them; allocations come from a counter
preloaded into the door."""

import os
import socket
import subprocess
import tempfile
import time

import harness
from harness import BUILD, KEOPAGER, PCEHOST, PtyRun, TcpCaller, check, clean_env
from remote_caller import make_host

ALLOC_COUNT = os.path.join(BUILD, "alloc_count.so")
WINDOW_S = 4.0


def read_count(path):
    with open(path, "rb") as f:
        return int.from_bytes(f.read(8) or b"\0", "little")


def poll_calls(pid, seconds):
    """The poll calls the process makes in `seconds`, as strace sees them."""
    r = subprocess.run(["timeout", "-s", "INT", str(seconds), "strace", "-qq", "-p", str(pid),
                        "-e", "trace=ppoll,poll,select,pselect6,epoll_wait,nanosleep,"
                        "clock_nanosleep"], capture_output=True, text=True)
    return sum(1 for line in r.stderr.splitlines()
               if line.split("(")[0].strip() in ("ppoll", "poll", "select", "pselect6",
                                                 "epoll_wait", "nanosleep", "clock_nanosleep"))


def start(tmp, console, extra_env, **fields):
    host = make_host(tmp, **fields)
    caller = TcpCaller()
    counter = os.path.join(tmp, "allocs")
    env = clean_env(PCEXPRESS=host, VANTOR_COM1=caller.endpoint,
                    VANTOR_TEST_ALLOC_COUNT=counter, **extra_env)
    env["LD_PRELOAD"] = ":".join(filter(None, [ALLOC_COUNT, extra_env.get("LD_PRELOAD")]))
    if console == "headless":
        env["VANTOR_CONSOLE"] = "headless"
        proc = subprocess.Popen([KEOPAGER, "-N1"], cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        local = None
    else:
        local = PtyRun([KEOPAGER, "-N1"], cwd=tmp, env=env)
        proc = local.proc
    caller.accept()
    return proc, local, caller, counter


def wait_prompt(caller, local):
    end = time.time() + 15
    while b"Reason:" not in caller.received and time.time() < end:
        caller.pump(0.05)
        if local:
            local.pump(0)
    check(b"Reason:" in caller.received, "no reason prompt")


def stop(proc, local, caller):
    if proc.poll() is None:
        proc.kill()
    proc.wait(10)
    if local:
        local.close()
    caller.close()


def test_key_wait_sleeps_until_the_idle_second_and_allocates_nothing():
    check(os.path.exists(ALLOC_COUNT), "allocation counter not built: %s" % ALLOC_COUNT)
    # The wall clock starts just after a minute begins, so the window holds no change of
    # the minute (the caller's minutes left, which rewrites the node's file once a minute).
    clock = harness.faketime_env("2026-12-22 12:00:01")
    # A caller's name longer than a string holds in place (fifteen characters) must not
    # cost the status report of each idle second a copy on the heap.
    for console, name in (("headless", "Sam Caller"), ("pty", "Sam Caller"),
                          ("headless", "Bartholomew Longname-Caller")):
        with tempfile.TemporaryDirectory() as tmp:
            proc, local, caller, counter = start(tmp, console, clock, UserName=name)
            try:
                wait_prompt(caller, local)
                time.sleep(0.5)  # what the prompt drew has gone
                before = read_count(counter)
                console = "%s, caller %s" % (console, name)
                check(before > 0, "%s: the counter counted nothing" % console)
                calls = poll_calls(proc.pid, WINDOW_S)
                allocs = read_count(counter) - before
                check(proc.poll() is None, "%s: the door ended while waiting" % console)
                # A slice of 100 ms would be forty; the idle second is four, and the
                # attach and detach of strace may each end one more.
                check(calls <= 2 * WINDOW_S + 2,
                      "%s: %d wake-ups in %.0f s at the key wait" % (console, calls, WINDOW_S))
                check(allocs == 0, "%s: %d allocations at the key wait" % (console, allocs))
            finally:
                stop(proc, local, caller)


def test_inactivity_warning_and_end_come_on_a_fast_clock():
    # 180 s without a key: the warning at 120 s, the ending at 180 s of the door's clock.
    for speed in ("x20", "x60"):
        fast = harness.faketime_env("2026-12-22 12:00:30",
                                    FAKETIME="@2026-12-22 12:00:30 " + speed)
        with tempfile.TemporaryDirectory() as tmp:
            proc, local, caller, counter = start(tmp, "headless", fast)
            try:
                wait_prompt(caller, local)
                check(caller.wait_for("Warning: Inactivity timeout in 60 sec.", 30),
                      "%s: no inactivity warning" % speed)
                warned_at = len(caller.received)
                check(caller.wait_for("VANTOR: Inactivity occured at ", 30, warned_at),
                      "%s: no inactivity ending after the warning" % speed)
                check(caller.read_until_closed(30), "%s: the line stayed open" % speed)
                check(proc.wait(20) == 0, "%s: exit code %r" % (speed, proc.returncode))
            finally:
                stop(proc, local, caller)


def test_a_door_awaiting_its_caller_sleeps_until_the_call():
    # A listening door nobody has called yet sleeps on its listener; the caller who comes
    # gets the prompt.
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        env = clean_env(PCEXPRESS=host, VANTOR_COM1="listen:127.0.0.1:%d" % port,
                        VANTOR_CONSOLE="headless")
        proc = subprocess.Popen([KEOPAGER, "-N1"], cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # The start-up's last work is done at the first rest: the node list then shows
            # the door awaiting its call.
            end = time.time() + 15
            while time.time() < end and "awaiting call" not in subprocess.run(
                    [PCEHOST, "nodes", host], capture_output=True, text=True).stdout:
                time.sleep(0.05)
            wakeups = poll_calls(proc.pid, WINDOW_S)
            check(wakeups <= 2, "%d wake-ups in %.0f s awaiting the call" % (wakeups, WINDOW_S))
            with socket.create_connection(("127.0.0.1", port), timeout=5) as c:
                got, end = b"", time.time() + 15
                while b"Reason:" not in got and time.time() < end:
                    c.settimeout(max(0.05, end - time.time()))
                    data = c.recv(4096)
                    if not data:
                        break
                    got += data
                check(b"Reason:" in got, "the caller got no prompt: %r" % got[-200:])
            check(proc.wait(20) == 99, "the hung-up door's exit code %r" % proc.returncode)
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait(10)


if __name__ == "__main__":
    harness.run_cases([test_key_wait_sleeps_until_the_idle_second_and_allocates_nothing,
                       test_inactivity_warning_and_end_come_on_a_fast_clock,
                       test_a_door_awaiting_its_caller_sleeps_until_the_call])
