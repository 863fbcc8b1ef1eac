"""What is left on disk when things go wrong: the host records reach the disk before the
door ends (one fdatasync per record file), a swap file of a door killed while its shell ran
is named after that door and removed by the next door of the same user (a live door's file,
a link and any other name are left alone), and a screen dump that cannot be written is
reported on standard error and leaves no cut file behind; a door in another pid namespace
(the same process id) leaves a running door's swap file alone, known by its lock."""

import os
import resource
import shutil
import signal
import subprocess
import tempfile

import harness
from harness import PtyRun, check, clean_env, KEOPAGER
from remote_caller import make_host

STRACE = shutil.which("strace")


def test_write_back_commits_each_record_file_once():
    if STRACE is None:
        raise harness.Fail("strace is not installed")
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp)
        trace = os.path.join(tmp, "trace")
        # A remote call with nothing on the line: no carrier, 99, records written back.
        p = subprocess.run([STRACE, "-f", "-qq", "-y", "-e", "trace=fsync,fdatasync,sync",
                            "-o", trace, KEOPAGER, "-N1"], cwd=tmp, capture_output=True,
                           timeout=30, env=clean_env(PCEXPRESS=host, VANTOR_CONSOLE="headless"))
        check(p.returncode == 99, "exit code %r: %r" % (p.returncode, p.stdout[-200:]))
        with open(trace) as f:
            calls = [l.split(None, 1)[1] for l in f if "sync(" in l]
        for name in ("PCEDOOR.DA1", "EXPRESS.CF1"):
            path = os.path.join(os.path.realpath(host), name)
            mine = [c for c in calls if "<%s>" % path in c]
            check(len(mine) == 1 and mine[0].startswith("fdatasync(") and mine[0].endswith("= 0\n"),
                  "%s: %r (all: %r)" % (name, mine, calls))


KILLED_SHELL = """#!/bin/sh
ls -A "$(dirname "$0")/swap" > "$(dirname "$0")/seen.txt"
exec sleep 60
"""


def dead_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


def test_swap_file_of_a_killed_door_is_removed_by_the_next_door():
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "SHELL.SH")
        with open(script, "w") as f:
            f.write(KILLED_SHELL)
        os.chmod(script, 0o755)
        swapdir = os.path.join(tmp, "swap")
        os.mkdir(swapdir)
        seen = os.path.join(tmp, "seen.txt")
        env = clean_env(COMSPEC="C:" + script.replace("/", "\\"),
                        TMP="C:" + swapdir.replace("/", "\\"), VANTOR_EMS=0, VANTOR_XMS=0)
        p = PtyRun([KEOPAGER], cwd=tmp, env=env)
        try:
            check(p.wait_for("Reason:"), "no reason prompt:\n" + p.text())
            p.send("\x1bj")  # Alt-J: the door swaps out and runs the shell
            check(harness.wait_until(lambda: os.path.exists(seen) and os.path.getsize(seen),
                                     timeout=30),
                  "the shell did not start")
            own = "VS%06X.SWP" % p.proc.pid
            with open(seen) as f:
                check(f.read().split() == [own], "swap file while the shell ran: %r, want %s"
                      % (open(seen).read(), own))
            os.killpg(p.proc.pid, signal.SIGKILL)  # the door and its shell
            p.proc.wait()
        finally:
            p.close()
        check(os.listdir(swapdir) == [own], "after the kill: %r" % os.listdir(swapdir))

        victim = os.path.join(tmp, "victim")
        with open(victim, "w") as f:
            f.write("precious")
        kept = {
            "VS%06X.SWP" % os.getpid(): "a running door's",
            "VS%06X.SWP" % dead_pid(): "a link",
            "VSNOTHEX.SWP": "another name",
            "NOTES.TXT": "another name",
        }
        for name, what in kept.items():
            path = os.path.join(swapdir, name)
            if what == "a link":
                os.symlink(victim, path)
            else:
                with open(path, "w") as f:
                    f.write(what)
        leftover = "VS%06X.SWP" % dead_pid()
        with open(os.path.join(swapdir, leftover), "w") as f:
            f.write("memory of a door long gone")

        r = subprocess.run([KEOPAGER, "-?"], cwd=tmp, capture_output=True, timeout=20,
                           env=dict(env, VANTOR_CONSOLE="headless"))
        check(r.returncode == 0, "exit code %r" % r.returncode)
        left = sorted(os.listdir(swapdir))
        check(left == sorted(kept), "left in the swap directory: %r, want %r"
              % (left, sorted(kept)))
        with open(victim) as f:
            check(f.read() == "precious", "the link's target was changed")


WAITING_SHELL = """#!/bin/sh
ls -A "$(dirname "$0")/swap" > "$(dirname "$0")/seen.txt"
while [ ! -e "$(dirname "$0")/release" ]; do sleep 0.05; done
"""


def pid_namespace_wrapper():
    """unshare's arguments for a process in a pid namespace of its own, or None."""
    for args in (["unshare", "--pid", "--fork"],
                 ["unshare", "--user", "--map-root-user", "--pid", "--fork"]):
        if subprocess.run(args + ["true"], capture_output=True).returncode == 0:
            return args
    return None


def test_a_door_in_another_pid_namespace_leaves_a_running_doors_swap_file():
    """Two doors in pid namespaces of their own, sharing TMP, are both process 1: the
    second's start must not take the first's swap file for a killed door's while the
    first runs its shell, and the first comes back to its caller."""
    wrapper = pid_namespace_wrapper()
    if wrapper is None:
        print("skipped: no pid namespaces here (unshare --pid needs root or user namespaces)")
        return
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "SHELL.SH")
        with open(script, "w") as f:
            f.write(WAITING_SHELL)
        os.chmod(script, 0o755)
        swapdir = os.path.join(tmp, "swap")
        os.mkdir(swapdir)
        seen = os.path.join(tmp, "seen.txt")
        host = os.path.join(tmp, "host")
        harness.make_remote_node(host, 1)
        caller = harness.TcpCaller(telnet=False)
        env = clean_env(COMSPEC="C:" + script.replace("/", "\\"),
                        TMP="C:" + swapdir.replace("/", "\\"), VANTOR_EMS=0, VANTOR_XMS=0,
                        PCEXPRESS=harness.dos_dir(host), VANTOR_COM1=caller.endpoint)
        # Headless, the shell runs in a viewer's terminal.
        door = subprocess.Popen(wrapper + [KEOPAGER, "-N1"], cwd=tmp, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=dict(env, VANTOR_CONSOLE="headless"))
        viewer = None
        try:
            caller.accept()
            check(caller.wait_for("Reason:"), "the first door's caller got no paging screen")
            sock = os.path.join(host, ".vantor", "node1.sock")
            check(harness.wait_until(lambda: os.path.exists(sock)), "the door's watch socket")
            viewer = PtyRun([harness.PCEHOST, "watch", sock])
            check(viewer.wait_for("Reason:"), "the viewer's screen:\n" + viewer.text())
            viewer.send("\x1bj")  # Alt-J: the door swaps out and runs the shell
            check(harness.wait_until(lambda: os.path.exists(seen) and os.path.getsize(seen),
                                     timeout=30), "the shell did not start")
            with open(seen) as f:
                own = f.read().split()
            check(own == ["VS000001.SWP"], "the first door's swap file: %r" % own)

            r = subprocess.run(wrapper + [KEOPAGER, "-?"], cwd=tmp, capture_output=True,
                               timeout=20, env=dict(env, VANTOR_CONSOLE="headless",
                                                    VANTOR_COM1=""))
            check(r.returncode == 0, "the second door's exit code %r" % r.returncode)
            check(os.listdir(swapdir) == own, "after the second door's start: %r"
                  % os.listdir(swapdir))

            open(os.path.join(tmp, "release"), "w").close()
            # Back from the shell: its swap file goes, and what the caller types is echoed.
            check(harness.wait_until(lambda: os.listdir(swapdir) == [], timeout=20),
                  "the swap file stayed after the shell: %r" % os.listdir(swapdir))
            check(viewer.wait_for("Reason:"), "the viewer's screen after the shell:\n" +
                  viewer.text())
            mark = len(caller.received)
            caller.send(b"back")
            check(caller.wait_for("back", start=mark, timeout=20),
                  "the caller's typing after the shell was not echoed")
            caller.send(b"\r")
            rc = door.wait(timeout=30)
            check(rc == 0, "the first door's exit code %r (255: it could not come back)" % rc)
        finally:
            if viewer:
                viewer.close()
            if door.poll() is None:
                door.kill()
                door.wait()
            caller.close()


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE, (2048, 2048))


def test_screen_dump_that_cannot_be_written_is_reported():
    with tempfile.TemporaryDirectory() as tmp:
        cut = os.path.join(tmp, "screen.txt")
        # (dump path, what limits it, words of the reason)
        cases = [
            ("/dev/full", None, "no space left on the device"),
            (cut, limit_file_size, "file size limit reached"),
            (os.path.join(tmp, "no", "such", "dir"), None, "no such directory"),
        ]
        for path, limit, reason in cases:
            r = subprocess.run([KEOPAGER, "-?"], cwd=tmp, capture_output=True, timeout=20,
                               preexec_fn=limit, env=clean_env(VANTOR_CONSOLE="headless",
                                                               VANTOR_SCREEN_DUMP=path))
            err = r.stderr.decode("utf-8", "replace")
            want = "VANTOR_SCREEN_DUMP=%s: the screen dump was not written: %s" % (path, reason)
            check(want in err, "%s: stderr %r, want %r" % (path, err, want))
            check(path == "/dev/full" or not os.path.exists(path),
                  "%s: a cut dump was left" % path)
        # The same program writes it whole where there is room.
        r = subprocess.run([KEOPAGER, "-?"], cwd=tmp, capture_output=True, timeout=20,
                           env=clean_env(VANTOR_CONSOLE="headless", VANTOR_SCREEN_DUMP=cut))
        text, attrs = harness.read_dump(cut)
        check(r.stderr == b"" and len(text) == 25 and len(attrs) == 25,
              "dump with room: %r, %d rows" % (r.stderr, len(text)))


if __name__ == "__main__":
    harness.run_cases([test_write_back_commits_each_record_file_once,
                       test_swap_file_of_a_killed_door_is_removed_by_the_next_door,
                       test_a_door_in_another_pid_namespace_leaves_a_running_doors_swap_file,
                       test_screen_dump_that_cannot_be_written_is_reported])
