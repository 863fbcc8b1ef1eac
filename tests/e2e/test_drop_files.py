"""Drop files of today's BBS hosts: a DOOR32.SYS whose socket handle the host passes is the
caller's line, a DOOR.SYS names the caller and the port, VANTOR_DROPFILE names one file of
any kind; they are never written; a malformed one is named by file, line and field while
the door runs local."""

import os
import select
import signal
import socket
import subprocess
import tempfile
import time

import harness
from harness import KEOPAGER, check, clean_env, run_cases
from remote_caller import (TIME_LEFT_OFFSET, PtyCaller, Terminal, TelnetCaller, make_host,
                           read_records, time_left)

FAKETIME_ENV = harness.faketime_env("2026-12-22 12:00:59")


def door32(comm, handle, name="Jo Caller", minutes="45"):
    return ("%d\r\n%d\r\n38400\r\nMystic BBS 1.12\r\n7\r\n%s\r\nJoC\r\n50\r\n%s\r\n1\r\n1\r\n"
            % (comm, handle, name, minutes)).encode()


def door_sys(port="COM1:", graphics="GR", minutes="30"):
    lines = [""] * 53
    lines[1:6] = [port, "38400", "8", "1", "38400"]
    lines[10], lines[11], lines[14] = "Sam Sample", "Springfield", "hunter2"  # the password
    lines[15], lines[18], lines[19], lines[20], lines[21] = "30", "1800", minutes, graphics, "24"
    lines[35], lines[36] = "Sy Sop", "Sammy"
    return "".join(l + "\r\n" for l in lines[1:]).encode()


class SocketCaller(TelnetCaller):
    """The caller behind a socket the host already holds: one end of a socketpair for the
    caller, the other handed to the door as its DOOR32.SYS handle."""

    def __init__(self):
        self.conn, self.door_end = socket.socketpair()
        self.pass_fds = (self.door_end.fileno(),)
        self.listener = None
        self.term = Terminal()
        self.state = 0
        self.negotiation = bytearray()

    def started(self):
        self.door_end.close()


def start_door(tmp, env, pass_fds=(), args=("-N1",), wrapper=()):
    return subprocess.Popen([*wrapper, KEOPAGER, *args], cwd=tmp, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, pass_fds=pass_fds, start_new_session=True)


def call_until_end(proc, caller, timeout=30):
    """The caller waits for the reason prompt, types one, and reads until the door ends."""
    end = time.time() + timeout
    typed = False
    while time.time() < end:
        caller.pump(0.05)
        if not typed and "Reason:" in caller.term.text():
            caller.send(b"hello sysop\r")
            typed = True
        if proc.poll() is not None:
            while caller.pump(0.1):
                pass
            return proc.returncode, typed
    proc.kill()
    raise AssertionError("door did not end:\n" + caller.term.text())


def log_words(path):
    with open(path) as f:
        return [l.split(" ", 5)[5] for l in f.read().splitlines()]


def snapshot(path):
    with open(path, "rb") as f:
        return f.read(), os.stat(path).st_mtime_ns


def bbs_with(tmp, name, content):
    """A host directory holding one drop file: the directory and the file's path."""
    host = os.path.join(tmp, "bbs")
    os.mkdir(host)
    path = os.path.join(host, name)
    with open(path, "wb") as f:
        f.write(content)
    return host, path


def test_door32_socket_handle_is_the_callers_line():
    with tempfile.TemporaryDirectory() as tmp:
        host = os.path.join(tmp, "bbs")
        os.mkdir(host)
        caller = SocketCaller()
        handle = caller.door_end.fileno()
        drop = os.path.join(host, "door32.sys")  # any case of the name
        with open(drop, "wb") as f:
            f.write(door32(2, handle))
        before = snapshot(drop)
        logf = os.path.join(tmp, "door.log")
        proc = start_door(tmp, clean_env(PCEXPRESS=host, VANTOR_CONSOLE="headless",
                                         VANTOR_LOG=logf), pass_fds=caller.pass_fds)
        caller.started()
        try:
            rc, typed = call_until_end(proc, caller)
            screen = caller.term.text()
            check(typed and rc == 0, "exit %r, typed %r:\n%s" % (rc, typed, screen))
            check("hello sysop" in screen and "Keo pager" in screen, screen)
            # ,telnet for type 2: the door negotiated with its caller.
            check(caller.negotiation, "no telnet negotiation on the handed-over socket")
            check(snapshot(drop) == before, "DOOR32.SYS was written")
            words = log_words(logf)
            # Paths as the sysop knows them: the file's Linux path, as the host named it.
            check("drop file %s read (DOOR32.SYS)" % drop in words, words)
            check("remote on COM1 fd:%d,telnet profile auto" % handle in words, words)
            check(words[-1] == "exit 0 normal end", words)
        finally:
            if proc.poll() is None:
                proc.kill()
            caller.close()


def test_the_host_keeps_its_caller_when_the_door_ends():
    # The host holds the socket it passed; after the door the caller is back at the BBS.
    with tempfile.TemporaryDirectory() as tmp:
        caller = SocketCaller()
        host, _ = bbs_with(tmp, "DOOR32.SYS", door32(2, caller.door_end.fileno()))
        proc = start_door(tmp, clean_env(PCEXPRESS=host, VANTOR_CONSOLE="headless"),
                          pass_fds=caller.pass_fds)
        try:
            rc, typed = call_until_end(proc, caller)
            check(typed and rc == 0, "exit %r:\n%s" % (rc, caller.term.text()))
            caller.door_end.sendall(b"back at the BBS")
            caller.conn.settimeout(5)
            got = caller.conn.recv(100)
            check(got == b"back at the BBS", "the host's connection after the door: %r" % got)
        finally:
            if proc.poll() is None:
                proc.kill()
            caller.door_end.close()
            caller.close()


def test_door_sys_names_the_caller_and_the_port():
    with tempfile.TemporaryDirectory() as tmp:
        host, drop = bbs_with(tmp, "Door.Sys", door_sys())
        before = snapshot(drop)
        caller = PtyCaller()
        dump = os.path.join(tmp, "screen.txt")
        logf = os.path.join(tmp, "door.log")
        proc = start_door(tmp, clean_env(PCEXPRESS=host, VANTOR_CONSOLE="headless",
                                         VANTOR_COM1=caller.setting, VANTOR_LOG=logf,
                                         VANTOR_SCREEN_DUMP=dump), pass_fds=caller.pass_fds)
        caller.started()
        try:
            rc, typed = call_until_end(proc, caller)
            check(typed and rc == 0, "exit %r:\n%s" % (rc, caller.term.text()))
            check(snapshot(drop) == before, "DOOR.SYS was written")
            with open(logf) as f:
                log = f.read()
            check("hunter2" not in log, "the password line reached the log")
            check("(DOOR.SYS)" in log and "remote on COM1 fd:" in log, log)
        finally:
            if proc.poll() is None:
                proc.kill()
            caller.close()


def test_dropfile_setting_names_a_file_of_any_kind():
    with tempfile.TemporaryDirectory() as tmp:
        # The door's own record elsewhere: read, and written back there with the minutes.
        host = make_host(tmp)
        own = os.path.join(tmp, "elsewhere.dat")
        drop0, _ = read_records(host)
        with open(own, "wb") as f:
            f.write(drop0)
        os.remove(os.path.join(host, "PCEDOOR.DA1"))
        caller = PtyCaller()
        logf = os.path.join(tmp, "door.log")
        env = clean_env(PCEXPRESS=host, VANTOR_CONSOLE="headless", VANTOR_COM1=caller.setting,
                        VANTOR_DROPFILE=own, VANTOR_LOG=logf, **FAKETIME_ENV)
        proc = start_door(tmp, env, pass_fds=caller.pass_fds)
        caller.started()
        try:
            rc, typed = call_until_end(proc, caller)
            check(typed and rc == 0, "exit %r:\n%s" % (rc, caller.term.text()))
            with open(own, "rb") as f:
                drop1 = f.read()
            o = 0x525
            check(drop1[:o] == drop0[:o] and drop1[o + 2:] == drop0[o + 2:],
                  "the record changed outside the minutes left")
            check(time_left(drop1) == time_left(drop0) - 1, "minutes left %d" % time_left(drop1))
            check("(PCEDOOR)" in open(logf).read(), open(logf).read())
        finally:
            if proc.poll() is None:
                proc.kill()
            caller.close()
    with tempfile.TemporaryDirectory() as tmp:
        # A DOOR32.SYS under a name of the sysop's choosing, told by its content.
        caller = SocketCaller()
        drop = os.path.join(tmp, "call-info.txt")
        with open(drop, "wb") as f:
            f.write(door32(2, caller.door_end.fileno()))
        proc = start_door(tmp, clean_env(VANTOR_CONSOLE="headless", VANTOR_DROPFILE=drop),
                          pass_fds=caller.pass_fds)
        caller.started()
        try:
            rc, typed = call_until_end(proc, caller)
            check(typed and rc == 0, "exit %r:\n%s" % (rc, caller.term.text()))
        finally:
            if proc.poll() is None:
                proc.kill()
            caller.close()


def test_which_drop_file_is_read_and_which_line_serves_the_call():
    # Searched in order: the door's own, then DOOR32.SYS, then DOOR.SYS.
    for present, kind in ((("own", "door32", "doorsys"), "(PCEDOOR)"),
                          (("door32", "doorsys"), "(DOOR32.SYS)"),
                          (("doorsys",), "(DOOR.SYS)")):
        with tempfile.TemporaryDirectory() as tmp:
            host = make_host(tmp)
            if "own" not in present:
                os.remove(os.path.join(host, "PCEDOOR.DA1"))
            if "door32" in present:
                with open(os.path.join(host, "DOOR32.SYS"), "wb") as f:
                    f.write(door32(0, 0))
            if "doorsys" in present:
                with open(os.path.join(host, "DOOR.SYS"), "wb") as f:
                    f.write(door_sys(port="COM0:"))
            logf = os.path.join(tmp, "door.log")
            proc = start_door(tmp, clean_env(PCEXPRESS=host, VANTOR_CONSOLE="headless",
                                             VANTOR_LOG=logf), args=("-N1", "-L"))
            try:
                check(harness.wait_until(lambda: os.path.exists(logf) and
                                         " local: " in open(logf).read(), 15),
                      "%r: the door did not start" % (present,))
                words = log_words(logf)
                read = [w for w in words if w.startswith("drop file ")]
                check(len(read) == 1 and read[0].endswith(kind), "%r: %r" % (present, words))
                proc.send_signal(signal.SIGTERM)
                proc.wait(15)
            finally:
                if proc.poll() is None:
                    proc.kill()

    # Comm type 1: the handle is a serial line, with no telnet on it.
    with tempfile.TemporaryDirectory() as tmp:
        caller = PtyCaller()
        raw = bytearray()
        feed = caller.term.feed
        caller.term.feed = lambda data: (raw.extend(data), feed(data))
        host, _ = bbs_with(tmp, "DOOR32.SYS", door32(1, caller.slave))
        logf = os.path.join(tmp, "door.log")
        proc = start_door(tmp, clean_env(PCEXPRESS=host, VANTOR_CONSOLE="headless",
                                         VANTOR_LOG=logf), pass_fds=caller.pass_fds)
        handle = caller.slave
        caller.started()
        try:
            rc, typed = call_until_end(proc, caller)
            check(typed and rc == 0, "exit %r:\n%s" % (rc, caller.term.text()))
            check(b"\xff\xfb" not in raw and b"\xff\xfd" not in raw,
                  "telnet negotiation on a serial line")
            check("remote on COM1 fd:%d profile cp437" % handle in log_words(logf),
                  log_words(logf))
        finally:
            if proc.poll() is None:
                proc.kill()
            caller.close()

    # A line the sysop set for COM1 wins over the handle the host wrote, and the log says so.
    with tempfile.TemporaryDirectory() as tmp:
        passed = SocketCaller()
        caller = PtyCaller()
        passed_fd = passed.door_end.fileno()
        host, drop = bbs_with(tmp, "DOOR32.SYS", door32(2, passed_fd))
        logf = os.path.join(tmp, "door.log")
        proc = start_door(tmp, clean_env(PCEXPRESS=host, VANTOR_CONSOLE="headless",
                                         VANTOR_COM1=caller.setting, VANTOR_LOG=logf),
                          pass_fds=caller.pass_fds + passed.pass_fds)
        caller.started()
        passed.started()
        try:
            rc, typed = call_until_end(proc, caller)
            check(typed and rc == 0, "exit %r:\n%s" % (rc, caller.term.text()))
            passed.conn.settimeout(5)
            got = passed.conn.recv(65536)
            check(got == b"", "the handle in DOOR32.SYS got %r" % got[:200])
            check("VANTOR_COM1=%s serves the call in place of the %s handle %d" % (
                caller.setting, drop, passed_fd) in log_words(logf),
                log_words(logf))
        finally:
            if proc.poll() is None:
                proc.kill()
            caller.close()
            passed.close()


def wait_stderr_line(proc, timeout=15):
    end, buf = time.time() + timeout, b""
    while time.time() < end and b"\n" not in buf:
        r, _, _ = select.select([proc.stderr], [], [], 0.1)
        if r:
            chunk = os.read(proc.stderr.fileno(), 4096)
            if not chunk:
                break
            buf += chunk
    return buf.decode("utf-8", "replace")


def test_a_drop_file_that_cannot_be_used_ends_the_door_at_once_with_78():
    """With nobody at the local console a door that cannot serve its caller would sit out
    the inactivity limit: it ends at once with the configuration code, and one line on
    standard error says why (the file, the line and the field)."""
    bad_time = door32(2, 0, minutes="lots")
    with open(os.devnull, "rb") as not_a_socket:
        plain = not_a_socket.fileno()
        cases = [
            ("DOOR32.SYS", bad_time, {}, (),
             "DOOR32.SYS line 9 (time left): \"lots\" is not a number"),
            ("DOOR32.SYS", b"7\r\n0\r\n", {}, (),
             "DOOR32.SYS line 1 (comm type): \"7\" is not 0, 1 or 2"),
            ("DOOR32.SYS", door32(2, 5).replace(b"\r\n1\r\n1\r\n", b"\r\n1\r\n300\r\n"), {}, (),
             "DOOR32.SYS line 11 (node number): \"300\" is not 0-255"),
            ("door.sys", door_sys(port="COM12:"), {}, (), "door.sys line 1 (port): \"COM12:\""),
            ("DOOR.SYS", door_sys(minutes="soon"), {}, (),
             "DOOR.SYS line 19 (minutes remaining): \"soon\" is not a number"),
            # A host one line off: its password lands in the security level and is not shown.
            ("DOOR.SYS", door_sys().replace(b"hunter2", b"extra\r\nhunter2"), {}, (),
             "DOOR.SYS line 15 (security level): the value (not shown"),
            # A handle the host did not pass: the host must pass it.
            ("DOOR32.SYS", door32(2, 987), {}, (),
             "DOOR32.SYS handle 987: descriptor 987 was not passed to the door (the host must "
             "pass the descriptor to the door"),
            # The same in the current directory, with no PCEXPRESS: the handle means a call.
            ("DOOR32.SYS", door32(2, 987), {"PCEXPRESS": None}, (),
             "descriptor 987 was not passed to the door"),
            # A host that runs the door on its standard I/O writes no handle.
            ("DOOR32.SYS", door32(2, -1), {}, (),
             "DOOR32.SYS names no descriptor (DOOR32.SYS comm type 2, handle -1): set VANTOR_COM1"),
            ("DOOR32.SYS", door32(1, 0), {}, (),
             "names no descriptor (DOOR32.SYS comm type 1, handle 0): set VANTOR_COM1"),
            # Passed, but not what the comm type says.
            ("DOOR32.SYS", door32(2, plain), {}, (plain,),
             "handle %d: not a socket (comm type 2" % plain),
            ("DOOR32.SYS", door32(1, plain), {}, (plain,),
             "handle %d: not a terminal (comm type 1" % plain),
            (None, None, {}, (), "no drop file"),
            ("notes.txt", b"hello\n", {"VANTOR_DROPFILE": "notes.txt"}, (),
             "not a drop file the door reads"),
        ]
        failures = []
        for name, content, extra, fds, says in cases:
            with tempfile.TemporaryDirectory() as tmp:
                host = os.path.join(tmp, "bbs")
                os.mkdir(host)
                path = None
                env = clean_env(PCEXPRESS=host, VANTOR_CONSOLE="headless")
                for k, v in extra.items():
                    if v is None:
                        del env[k]
                    else:
                        env[k] = os.path.join(host, v)
                if name:
                    path = os.path.join(host if "PCEXPRESS" in env else tmp, name)
                    with open(path, "wb") as f:
                        f.write(content)
                    before = snapshot(path)
                proc = start_door(tmp, env, pass_fds=fds)
                try:
                    rc = proc.wait(15)
                    err = proc.stderr.read().decode("utf-8", "replace").splitlines()
                    if rc != 78:
                        failures.append("%s %r: exit %r" % (name, says, rc))
                    if len(err) != 1 or " node 1 pid %d not started: " % proc.pid not in err[0] \
                            or says not in err[0]:
                        failures.append("%s: stderr %r, want %r" % (name, err, says))
                    if any("hunter2" in l for l in err):
                        failures.append("password line on stderr")
                    if path and snapshot(path) != before:
                        failures.append("%s was written" % name)
                finally:
                    if proc.poll() is None:
                        proc.kill()
        check(not failures, "\n".join(failures))


def test_stale_door32_handles_are_refused_not_borrowed():
    """A DOOR32.SYS naming descriptors 3 and 4 that the host never passed: those numbers
    would be the door's own log file and watch socket. The door refuses the handle before
    it opens either, and the log gets no telnet negotiation."""
    for comm, handle in ((2, 3), (2, 4), (1, 3), (1, 4)):
        with tempfile.TemporaryDirectory() as tmp:
            host, _ = bbs_with(tmp, "DOOR32.SYS", door32(comm, handle))
            logf = os.path.join(tmp, "door.log")
            proc = start_door(tmp, clean_env(PCEXPRESS=host, VANTOR_CONSOLE="headless",
                                             VANTOR_LOG=logf))
            try:
                rc = proc.wait(15)
                err = proc.stderr.read().decode("utf-8", "replace")
                with open(logf, "rb") as f:
                    log = f.read()
                check(rc == 78, "comm %d handle %d: exit %r" % (comm, handle, rc))
                check(b"\xff" not in log, "comm %d handle %d: bytes for the caller went into the "
                      "log: %r" % (comm, handle, log))
                want = "descriptor %d was not passed to the door" % handle
                check(want in log.decode() and want in err,
                      "comm %d handle %d: log %r, stderr %r" % (comm, handle, log, err))
                check(log.decode().splitlines()[-1].endswith(
                    "exit 78 configuration: no caller can be served"), log)
            finally:
                if proc.poll() is None:
                    proc.kill()


def as_nobody():
    """The door runs as a user who may read the host files but not write them (a root
    test run writes anything, so it drops to nobody first)."""
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)


def test_host_files_that_cannot_be_used_are_told_on_stderr_and_in_the_log():
    """The door's own host files: whatever makes the door unable to serve the caller the host
    gave it on a line ends the door with 78 and reaches the host (standard error, and the
    log when one is set), and nothing of it reaches the caller."""
    long_dir = "x" * 90

    def missing_dir(tmp, host):
        return os.path.join(tmp, "nowhere"), None, "PCEXPRESS=%s: no such directory" % \
            os.path.join(tmp, "nowhere")

    def no_drop_file(tmp, host):
        os.remove(os.path.join(host, "PCEDOOR.DA1"))
        return host, None, "no drop file (%s/PCEDOOR.DA1" % host

    def truncated_drop_file(tmp, host):
        os.truncate(os.path.join(host, "PCEDOOR.DA1"), 1000)
        return host, None, "PCEDOOR.DA1: shorter than its record of 1704 bytes"

    def truncated_config(tmp, host):
        os.truncate(os.path.join(host, "EXPRESS.CF1"), 15000)
        return host, None, "EXPRESS.CF1: shorter than its record of 15211 bytes"

    def read_only_files(tmp, host):
        for d in (tmp, host):
            os.chmod(d, 0o755)
        for n in ("PCEDOOR.DA1", "EXPRESS.CF1"):
            os.chmod(os.path.join(host, n), 0o444)
        logf = os.path.join(tmp, "door.log")
        open(logf, "w").close()
        os.chmod(logf, 0o666)
        return host, as_nobody, ("PCEDOOR.DA1: cannot be opened (DOS error 5, access denied) "
                                 "after 21 attempts")

    def long_pcexpress(tmp, host):
        return os.path.join(tmp, long_dir), None, "PCEXPRESS cut to 79 characters names no " \
            "directory"

    failures = []
    for damage in (missing_dir, no_drop_file, truncated_drop_file, truncated_config,
                   read_only_files, long_pcexpress):
        for logged in (False, True):
            name = damage.__name__ + (" (log)" if logged else "")
            with tempfile.TemporaryDirectory() as tmp:
                host = make_host(tmp)
                if damage is long_pcexpress:
                    os.mkdir(os.path.join(tmp, long_dir))
                    for n in os.listdir(host):
                        os.rename(os.path.join(host, n), os.path.join(tmp, long_dir, n))
                pcexpress, preexec, says = damage(tmp, host)
                files = {n: snapshot(os.path.join(host, n)) for n in os.listdir(host)
                         if os.path.isfile(os.path.join(host, n))}
                caller = PtyCaller()
                logf = os.path.join(tmp, "door.log")
                env = clean_env(PCEXPRESS=pcexpress, VANTOR_CONSOLE="headless",
                                VANTOR_WATCH="off", VANTOR_COM1=caller.setting)
                if logged:
                    env["VANTOR_LOG"] = logf
                proc = subprocess.Popen([KEOPAGER, "-N1"], cwd=tmp, env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, pass_fds=caller.pass_fds,
                                        preexec_fn=preexec, start_new_session=True)
                caller.started()
                try:
                    # Nobody at the local console: the door ends at once, saying why.
                    rc = proc.wait(15)
                    err = proc.stderr.read().decode("utf-8", "replace")
                    if logged:
                        told = []
                        if os.path.exists(logf):
                            with open(logf) as f:
                                told = [l for l in f.read().splitlines() if " not started: " in l]
                    else:
                        told = [l for l in err.splitlines() if " not started: " in l]
                    got = bytearray()
                    while caller.master is not None:
                        data = harness.read_ready(caller.master, 0.1)
                        if not data:
                            break
                        got += data
                    ok = len(told) == 1 and (" node 1 pid %d not started: " % proc.pid) in told[0] \
                        and says in told[0]
                    if not ok:
                        failures.append("%s: told %r, want %r" % (name, told, says))
                    if logged and len(err.splitlines()) != 1:
                        failures.append("%s: with a log, stderr got %r" % (name, err))
                    if got:
                        failures.append("%s: the caller received %r" % (name, bytes(got[:200])))
                    if rc != 78:
                        failures.append("%s: exit %r" % (name, rc))
                    # Nobody was served: nothing is written back.
                    for n, before in files.items():
                        if snapshot(os.path.join(host, n))[0] != before[0]:
                            failures.append("%s: %s changed" % (name, n))
                finally:
                    if proc.poll() is None:
                        proc.kill()
                    caller.close()
    check(not failures, "\n".join(failures))


def test_a_port_with_no_line_attached_is_named():
    # The drop file says remote on COM1 and the sysop attached nothing to COM1.
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp)
        r = subprocess.run([KEOPAGER, "-N1"], cwd=tmp, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=30,
                           env=clean_env(PCEXPRESS=host, VANTOR_CONSOLE="headless"))
        err = r.stderr.decode("utf-8", "replace").splitlines()
        check(r.returncode == 99, "exit %r" % r.returncode)
        check(b"No carrier..." in r.stdout, "stdout %r" % r.stdout)
        check(len(err) == 1 and err[0].endswith(
            "port COM1: No carrier... (code 99); no line is attached to it (VANTOR_COM1 is not "
            "set)"), "stderr %r" % err)


def test_why_the_door_ran_local_stays_off_the_sysops_screen_and_the_callers_line():
    """Standard error that is the sysop's terminal, or the caller's own connection (an
    inetd-style service hands the socket over as 0, 1 and 2), gets none of it."""
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp)
        os.remove(os.path.join(host, "PCEDOOR.DA1"))
        caller = PtyCaller()
        p = harness.PtyRun([KEOPAGER, "-N1"], cwd=tmp, pass_fds=caller.pass_fds,
                           env=clean_env(PCEXPRESS=host, VANTOR_COM1=caller.setting))
        caller.started()
        try:
            check(p.wait_for("Reason:"), "no paging screen on the sysop's terminal:\n" +
                  p.text())
            p.send("\x1bh")  # Alt-H
            check(p.wait_exit(20) == 0, "exit %r" % p.proc.returncode)
            check(b"no drop file" not in p.raw and b"local:" not in p.raw,
                  "the sysop's screen got the problem: %r" % bytes(p.raw[-400:]))
            check(not caller.pump(0.2), "the caller received something")
        finally:
            p.close()
            caller.close()

    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp)
        os.remove(os.path.join(host, "PCEDOOR.DA1"))
        door_side, caller_side = socket.socketpair()
        proc = subprocess.Popen([KEOPAGER, "-N1"], cwd=tmp, stdin=door_side, stdout=door_side,
                                stderr=door_side, start_new_session=True,
                                env=clean_env(PCEXPRESS=host, VANTOR_COM1="stdio"))
        door_side.close()
        try:
            # Standard I/O is the caller's socket, so there is no sysop terminal: the door
            # ends, and its reason stays off the caller's line.
            check(proc.wait(15) == 78, "exit %r" % proc.returncode)
            got = bytearray()
            caller_side.settimeout(5)
            while True:
                data = caller_side.recv(65536)
                if not data:
                    break
                got += data
            check(not got, "the caller received %r" % bytes(got[:300]))
        finally:
            if proc.poll() is None:
                proc.kill()
            caller_side.close()


if __name__ == "__main__":
    run_cases([test_door32_socket_handle_is_the_callers_line,
               test_the_host_keeps_its_caller_when_the_door_ends,
               test_door_sys_names_the_caller_and_the_port,
               test_dropfile_setting_names_a_file_of_any_kind,
               test_which_drop_file_is_read_and_which_line_serves_the_call,
               test_a_drop_file_that_cannot_be_used_ends_the_door_at_once_with_78,
               test_stale_door32_handles_are_refused_not_borrowed,
               test_host_files_that_cannot_be_used_are_told_on_stderr_and_in_the_log,
               test_a_port_with_no_line_attached_is_named,
               test_why_the_door_ran_local_stays_off_the_sysops_screen_and_the_callers_line])
