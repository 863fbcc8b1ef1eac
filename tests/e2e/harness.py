"""Runs the real programs on a pseudo-terminal and reads what a reference terminal
emulator (pyte) shows, the screen dump and the WAV file they leave."""

import fcntl
import os
import pty
import select
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import time
import wave

import pyte

BUILD = os.environ.get("VANTOR_BUILD_DIR") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build")
KEOPAGER = os.path.join(BUILD, "keopager")
PCEHOST = os.path.join(BUILD, "pcehost")


class Fail(AssertionError):
    pass


def check(cond, msg):
    if not cond:
        raise Fail(msg)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VANTOR_")}
    env.pop("PCEXPRESS", None)
    env["VANTOR_SPEAKER"] = "none"
    env["TERM"] = "xterm"
    env.update({k: str(v) for k, v in extra.items()})
    return env


def _faketime_library():
    import glob
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
    return found[0] if found else None


FAKETIME_LIB = _faketime_library()


def faketime_env(start, **extra):
    """Settings that start the wall clock of a program (and of what it runs) at start, a
    "YYYY-MM-DD HH:MM:SS" string, and let it run on from there, by preloading libfaketime.
    There is no wrapper process: the `faketime` program shares a semaphore in /dev/shm
    named after its process id, which a killed run leaves behind for the next process
    that gets the same id. Delays and timeouts keep the real monotonic clock. Merge the
    result into clean_env()."""
    check(FAKETIME_LIB is not None, "libfaketime.so.1 is not installed (Debian: faketime)")
    env = {
        "LD_PRELOAD": FAKETIME_LIB,
        "FAKETIME": "@" + start,
        "FAKETIME_DONT_FAKE_MONOTONIC": "1",
        # Preloaded ahead of a sanitizer build's runtime; tell it that is fine.
        "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                               "verify_asan_link_order=0"])),
    }
    env.update({k: str(v) for k, v in extra.items()})
    return env


def wait_until(cond, timeout=10.0, step=0.02):
    """Polls cond() until it is true or timeout seconds pass; returns its last value."""
    end = time.time() + timeout
    while True:
        value = cond()
        if value or time.time() >= end:
            return value
        time.sleep(step)


def send_paced(term, keys):
    """Sends each piece of keys, (bytes, seconds), on its own, reading what term shows for
    those seconds before the next: as a typist's or a slow line's pieces arrive."""
    for data, pause in keys:
        term.send(data)
        end = time.time() + pause
        while time.time() < end:
            term.pump(max(0.001, end - time.time()))


def tcp_listening(port):
    """True while some process listens on TCP port (IPv4 or IPv6) of this host."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                        return True
        except OSError:
            pass
    return False


def read_ready(fd, timeout):
    """What fd holds within timeout seconds; b"" when nothing came, the other side closed
    or the pty is gone."""
    r, _, _ = select.select([fd], [], [], timeout)
    if not r:
        return b""
    try:
        return os.read(fd, 65536)
    except OSError:
        return b""


class PtyRun:
    """A program on a pty of cols x rows, its output fed into a pyte screen."""

    def __init__(self, args, cwd=None, env=None, cols=80, rows=25, pass_fds=()):
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.saved_attrs = termios.tcgetattr(self.slave)
        self.proc = subprocess.Popen(
            args, stdin=self.slave, stdout=self.slave, stderr=self.slave, cwd=cwd,
            env=env if env is not None else clean_env(), start_new_session=True,
            preexec_fn=self._ctty, pass_fds=pass_fds)
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = bytearray()

    def _ctty(self):
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    def pump(self, timeout=0.05):
        data = read_ready(self.master, timeout)
        if not data:
            return False
        self.raw += data
        self.stream.feed(data)
        return True

    def text(self):
        return "\n".join(self.screen.display)

    def wait_for(self, needle, timeout=10.0):
        end = time.time() + timeout
        while time.time() < end:
            if needle in self.text():
                return True
            self.pump(0.05)
            if self.proc.poll() is not None:
                while self.pump(0.05):
                    pass
                return needle in self.text()
        return needle in self.text()

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        os.write(self.master, data)

    def wait_exit(self, timeout=20.0):
        end = time.time() + timeout
        while time.time() < end:
            self.pump(0.05)
            rc = self.proc.poll()
            if rc is not None:
                while self.pump(0.05):
                    pass
                return rc
        self.proc.kill()
        raise Fail("program did not end within %.0f s" % timeout)

    def tty_attrs(self):
        return termios.tcgetattr(self.slave)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def read_dump(path):
    """The screen dump: R text lines, then R lines of hex attributes."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    rows = len(lines) // 2
    text = lines[:rows]
    attrs = [bytes.fromhex(l) for l in lines[rows:]]
    return text, attrs


def wav_tone(path):
    """Returns (rate, [(start_s, length_s, hz)]) for the square-wave bursts in a WAV."""
    with wave.open(path) as w:
        rate = w.getframerate()
        n = w.getnframes()
        raw = w.readframes(n)
    samples = struct.unpack("<%dh" % (len(raw) // 2), raw)
    bursts = []
    i = 0
    gap = rate // 100  # 10 ms of silence ends a burst
    while i < len(samples):
        if samples[i] == 0:
            i += 1
            continue
        start = i
        last_nonzero = i
        crossings = 0
        prev = samples[i] > 0
        while i < len(samples) and i - last_nonzero < gap:
            s = samples[i]
            if s != 0:
                last_nonzero = i
                pos = s > 0
                if pos != prev:
                    crossings += 1
                    prev = pos
            i += 1
        length = (last_nonzero - start + 1) / rate
        hz = crossings / 2 / length if length else 0
        bursts.append((start / rate, length, hz))
    return rate, bursts


def run_cases(cases):
    failed = 0
    for fn in cases:
        name = fn.__name__
        try:
            fn()
            print("ok   %s" % name)
        except Exception as e:  # report every case, then fail the run
            failed += 1
            print("FAIL %s: %s" % (name, e))
    passed = len(cases) - failed
    print("%d passed, %d failed" % (passed, failed))
    raise SystemExit(1 if failed else 0)


# Callers over TCP loopback: the test listens, the door connects to it (VANTOR_COMn=tcp:...).

TELNET_IAC = 255


class TelnetDecoder:
    """Drops the door's telnet commands from what the caller receives; state survives
    split reads."""

    def __init__(self):
        self.state = 0  # 0 data, 1 after IAC, 2 option byte, 3 subnegotiation, 4 IAC in it

    def feed(self, data):
        out = bytearray()
        for b in data:
            if self.state == 0:
                if b == TELNET_IAC:
                    self.state = 1
                else:
                    out.append(b)
            elif self.state == 1:
                if b == TELNET_IAC:
                    out.append(b)
                    self.state = 0
                elif 251 <= b <= 254:
                    self.state = 2
                elif b == 250:
                    self.state = 3
                else:
                    self.state = 0
            elif self.state == 2:
                self.state = 0
            elif self.state == 3:
                if b == TELNET_IAC:
                    self.state = 4
            else:
                self.state = 0 if b == 240 else 3
        return bytes(out)


class TcpCaller:
    """One caller: a listening socket on 127.0.0.1, then the door's connection to it.
    `endpoint` is the machine setting that makes the door call here."""

    def __init__(self, telnet=True, rcvbuf=None):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.endpoint = "tcp:127.0.0.1:%d%s" % (self.port, ",telnet" if telnet else "")
        self.telnet = telnet
        self.decoder = TelnetDecoder()
        self.sock = None
        self.received = bytearray()  # what the caller's screen gets, telnet commands removed
        self.closed_by_door = False

    def accept(self, timeout=10.0):
        self.listener.settimeout(timeout)
        try:
            self.sock, _ = self.listener.accept()
        except socket.timeout:
            raise Fail("the door did not call within %.0f s" % timeout)
        finally:
            self.listener.close()
        return self

    def pump(self, timeout=0.05):
        """Reads what is there (waiting up to timeout); False once nothing came."""
        if self.sock is None or self.closed_by_door:
            return False
        r, _, _ = select.select([self.sock], [], [], timeout)
        if not r:
            return False
        try:
            data = self.sock.recv(65536)
        except (ConnectionResetError, OSError):
            data = b""
        if not data:
            self.closed_by_door = True
            return False
        self.received += self.decoder.feed(data) if self.telnet else data
        return True

    def wait_for(self, needle, timeout=10.0, start=0):
        if isinstance(needle, str):
            needle = needle.encode("latin-1")
        end = time.time() + timeout
        while needle not in self.received[start:]:
            if time.time() >= end or self.closed_by_door:
                return False
            self.pump(0.05)
        return True

    def send(self, data):
        """Sends keys; a 255 is doubled on a telnet line so it arrives as a key."""
        if isinstance(data, str):
            data = data.encode("latin-1")
        if self.telnet:
            data = data.replace(b"\xff", b"\xff\xff")
        self.sock.sendall(data)

    def read_until_closed(self, timeout=30.0):
        end = time.time() + timeout
        while not self.closed_by_door and time.time() < end:
            self.pump(0.1)
        return self.closed_by_door

    def hang_up(self, abort=False):
        """Drops the line: a FIN, or with abort a reset, as when a modem link dies. The
        shutdown first wakes a thread blocked sending on the socket, which would otherwise
        keep the connection open after close."""
        if self.sock is not None:
            try:
                if abort:
                    self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                         struct.pack("ii", 1, 0))
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            try:
                self.sock.close()
            except OSError:
                pass
            self.sock = None

    def close(self):
        self.hang_up()
        try:
            self.listener.close()
        except OSError:
            pass


def dos_dir(linux_dir):
    """The DOS name of a Linux directory with C: as / (the machine's default drive map)."""
    path = os.path.realpath(linux_dir).strip("/")
    return "C:\\" + path.replace("/", "\\") + ("\\" if path else "")


def make_remote_node(host_dir, node):
    """pcehost init for one node of a shared host directory, the caller on a line; a
    further node keeps the directory's shared files."""
    init = ["init", host_dir, "--node", str(node)]
    for args in (init,
                 ["set", os.path.join(host_dir, "PCEDOOR.DA%d" % node), "LocalLogin=0"]):
        r = subprocess.run([PCEHOST, *args], capture_output=True, timeout=20)
        check(r.returncode == 0, "pcehost %s: %r" % (args[0], r.stderr))


def proc_status_kb(pid, field="VmHWM"):
    """A kB figure of /proc/<pid>/status, or None once the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def proc_cpu_seconds(pid):
    """User plus system time used so far, from /proc/<pid>/stat."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_exit_watching(proc, timeout):
    """Waits for a Popen child, sampling its VmHWM meanwhile; returns (exit code, the
    last VmHWM seen in kB) or raises Fail after killing it when it does not end in time.
    (The child's rusage is no use here: it counts the forked Python before the exec.)"""
    end = time.time() + timeout
    hwm = 0
    while True:
        kb = proc_status_kb(proc.pid)
        if kb:
            hwm = max(hwm, kb)
        rc = proc.poll()
        if rc is not None:
            return rc, hwm
        if time.time() >= end:
            proc.kill()
            proc.wait()
            raise Fail("door %d did not end within %.0f s" % (proc.pid, timeout))
        time.sleep(0.02)


# A job-control shell's part, in brief: the program runs as the terminal's foreground job
# in a process group of its own, so a stop request really stops it (a session leader's
# stop is discarded); the shell leaves the terminal's modes alone meanwhile.
_JOB_SHELL = r"""
import os, signal, sys
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(0, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(sys.argv[1], sys.argv[1:])
while True:
    _, st = os.waitpid(pid, os.WUNTRACED)
    if not os.WIFSTOPPED(st):
        sys.exit(os.waitstatus_to_exitcode(st))
"""


def as_job(args):
    """The command line that runs args (a path first) as such a job; give it to PtyRun."""
    return ["/usr/bin/python3", "-c", _JOB_SHELL, *args]


def job_pid(shell_pid):
    """The process id of the job that as_job's shell started."""
    for _ in range(250):
        try:
            path = "/proc/%d/task/%d/children" % (shell_pid, shell_pid)
            kids = open(path).read().split()
            if kids:
                return int(kids[0])
        except OSError:
            pass
        time.sleep(0.02)
    raise Fail("no job started")


def proc_state(pid):
    return open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[0]


def wait_stopped(run, pid, timeout=5.0):
    """Pumps run until process pid is stopped; true when it is."""
    end = time.time() + timeout
    while proc_state(pid) != "T" and time.time() < end:
        run.pump(0.02)
    while run.pump(0.1):
        pass
    return proc_state(pid) == "T"


# The door's waits: its idle wait blocks in ppoll (a few milliseconds a slice at the least);
# a loop that never blocks polls every 0.5 ms.
WAIT_CALLS = "ppoll,poll,select,pselect6,epoll_wait,epoll_pwait,nanosleep,clock_nanosleep"


def wakeups_during(pid, seconds):
    """How many times process pid wakes from a wait in the next `seconds`, counted by
    strace: a door that rests wakes a bounded number of times per second however loaded the
    machine is (fewer, when it is loaded), where a spinning one polls without end."""
    with tempfile.NamedTemporaryFile(mode="r", suffix=".strace") as out:
        tracer = subprocess.Popen(["strace", "-c", "-e", "trace=" + WAIT_CALLS, "-p", str(pid),
                                   "-o", out.name],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        # strace says "attached" on standard error once it traces the process.
        attached = b""
        while b"attached" not in attached:
            r, _, _ = select.select([tracer.stderr], [], [], 10)
            chunk = os.read(tracer.stderr.fileno(), 4096) if r else b""
            if not chunk:
                tracer.kill()
                raise Fail("strace could not attach to %d: %r" % (pid, attached))
            attached += chunk
        time.sleep(seconds)
        tracer.send_signal(signal.SIGINT)
        tracer.wait(10)
        for line in out.read().splitlines():
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3])
    return 0
