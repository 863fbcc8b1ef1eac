"""A log (VANTOR_LOG) that blocks, stops or points elsewhere never stops or misleads the
door: a FIFO nobody reads, a full device and a missing folder are one line on standard
error and the call goes on; a reader that stops reading costs counted lines, never the
caller's answers; a link planted by another user in a sticky folder is not followed."""

import fcntl
import os
import re
import socket
import struct
import subprocess
import tempfile

import harness
from harness import check, run_cases
from remote_caller import PtyCaller, RemoteRun, make_host

F_SETPIPE_SZ = 1031


def call_goes_on(run, what):
    """The caller gets the paging screen, has a key echoed and the call ends normally."""
    check(run.wait_for("Reason:"), "%s: no paging screen:\n%s" % (what, run.caller.term.text()))
    run.caller.send(b"echoed")
    check(run.wait_for("echoed"), "%s: the caller's typing was not echoed" % what)
    run.caller.send(b"\r")
    rc = run.wait_exit(30)
    check(rc == 0, "%s: exit %r" % (what, rc))


def test_a_log_that_cannot_be_written_is_one_line_and_the_call_goes_on():
    with tempfile.TemporaryDirectory() as tmp:
        fifo = os.path.join(tmp, "nobody-reads")
        os.mkfifo(fifo)
        cases = [(fifo, "a FIFO that nobody reads"),
                 ("/dev/full", "cannot be written: No space left on device"),
                 (os.path.join(tmp, "no", "door.log"), "No such file or directory")]
        for path, why in cases:
            host = make_host(tmp)
            run = RemoteRun(tmp, host, PtyCaller(), VANTOR_LOG=path)
            try:
                call_goes_on(run, path)
                lines = [l for l in run.output().splitlines() if "VANTOR_LOG" in l]
                check(len(lines) == 1 and (" VANTOR_LOG=" + path + ": ") in lines[0] and
                      why in lines[0] and lines[0].endswith("the door goes on without a log"),
                      "%s: standard error %r" % (path, lines))
            finally:
                run.close()
            subprocess.run(["rm", "-rf", host])


def viewer_comes_and_goes(sock):
    """A viewer attaches and detaches at once: two log lines."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect(sock)
    greeting = b""
    while not greeting.endswith(b"\n"):
        got = s.recv(1)
        check(got, "the door closed a viewer's connection")
        greeting += got
    hello = bytes([1]) + struct.pack("<HH", 80, 25) + bytes([0x7F, 0]) + b"xterm"
    s.sendall(b"H" + struct.pack("<H", len(hello)) + hello)
    s.recv(256)  # the screen has begun to come: the door took the hello
    s.close()


def test_a_reader_that_stops_costs_lines_not_the_call():
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp)
        fifo = os.path.join(tmp, "door.log")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            fcntl.fcntl(reader, F_SETPIPE_SZ, 4096)  # a page: a few dozen lines fill it
            run = RemoteRun(tmp, host, PtyCaller(), VANTOR_LOG=fifo)
            try:
                check(run.wait_for("Reason:"), "no paging screen")
                # The reader stops: each viewer that comes and goes is two more lines,
                # far more than the FIFO holds.
                sock = os.path.join(host, ".vantor", "node1.sock")
                for _ in range(80):
                    viewer_comes_and_goes(sock)
                check(len(os.read(reader, 1 << 20)) > 3000, "the log's FIFO did not fill")
                # The door answers its caller all the while.
                call_goes_on(run, "a stopped reader")
                log = b""
                while True:
                    try:
                        chunk = os.read(reader, 1 << 20)
                    except BlockingIOError:
                        break
                    if not chunk:
                        break
                    log += chunk
            finally:
                run.close()
        finally:
            os.close(reader)
        lines = log.decode().splitlines()
        dropped = [l for l in lines if " log: " in l]
        check(len(dropped) == 1 and re.search(r" node 1 pid %d log: \d+ lines dropped, the "
                                              r"log's reader was not reading$" % run.proc.pid,
                                              dropped[0]),
              "the note of the dropped lines: %r" % lines[-5:])
        check(int(dropped[0].split(" log: ")[1].split()[0]) > 10, dropped[0])
        check(lines[-1].endswith("exit 0 normal end"), "the last line %r" % lines[-1:])


def test_a_planted_link_in_a_sticky_folder_is_not_followed():
    if os.geteuid() != 0:
        print("skipped: needs root to plant a link as another user")
        return
    nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o755)
        sticky = os.path.join(tmp, "shared")
        os.mkdir(sticky)
        os.chmod(sticky, 0o1777)
        target = os.path.join(tmp, "precious")
        with open(target, "w") as f:
            f.write("keep\n")
        planted = os.path.join(sticky, "door.log")
        subprocess.run(nobody + ["ln", "-s", target, planted], check=True)
        check(os.lstat(planted).st_uid == 65534, "the link is not another user's")
        own = os.path.join(sticky, "own.log")
        mine = os.path.join(tmp, "mine.log")
        os.symlink(mine, own)
        for log, followed in ((planted, False), (own, True)):
            host = make_host(tmp)
            run = RemoteRun(tmp, host, PtyCaller(), VANTOR_LOG=log)
            try:
                call_goes_on(run, log)
                err = [l for l in run.output().splitlines() if "VANTOR_LOG" in l]
                if followed:
                    check(err == [], "the door's own link: %r" % err)
                    with open(mine) as f:
                        check(" exit 0 normal end" in f.read(), "no log through its own link")
                else:
                    check(len(err) == 1 and "not followed: a symbolic link of uid 65534" in err[0],
                          "standard error %r" % err)
                    with open(target) as f:
                        check(f.read() == "keep\n", "the door wrote through the planted link")
            finally:
                run.close()
            subprocess.run(["rm", "-rf", host])


if __name__ == "__main__":
    run_cases([test_a_log_that_cannot_be_written_is_one_line_and_the_call_goes_on,
               test_a_reader_that_stops_costs_lines_not_the_call,
               test_a_planted_link_in_a_sticky_folder_is_not_followed])
