"""Installed like a Linux program: cmake --install into a temporary prefix gives working
programs, readable manual pages and the examples, and the examples work as written (the
telnet service of the systemd unit and the inetd line under socat, the door commands for
a host that gives stdio and for one that passes the caller's socket in DOOR32.SYS). The README's first command builds and runs the pager without
GoogleTest; its second refuses clearly."""

import os
import re
import shlex
import shutil
import socket
import subprocess
import tempfile
import time

import harness
from harness import BUILD, KEOPAGER, Fail, TcpCaller, TelnetDecoder, check, clean_env
from remote_caller import check_written_back, make_host, read_records

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def install(prefix):
    r = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix],
                       capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "cmake --install: %s" % r.stderr)


def help_text(program, arg):
    r = subprocess.run([program, arg], capture_output=True, env=clean_env(),
                       stdin=subprocess.DEVNULL, timeout=20)
    return r.returncode, r.stdout


def test_install_gives_programs_pages_and_examples():
    with tempfile.TemporaryDirectory() as prefix:
        install(prefix)
        doc = os.path.join(prefix, "share", "doc", "vantor")
        for rel, mode in (("bin/keopager", 0o111), ("bin/pcehost", 0o111),
                          ("share/man/man1/keopager.1", 0), ("share/man/man1/pcehost.1", 0),
                          ("share/doc/vantor/README.md", 0),
                          ("share/doc/vantor/examples/telnet-door.sh", 0o111),
                          ("libexec/vantor/telnet-door.sh", 0o111),
                          ("share/doc/vantor/examples/stdio-door.sh", 0o111),
                          ("share/doc/vantor/examples/door32-door.sh", 0o111),
                          ("share/doc/vantor/examples/door32-host.py", 0o111),
                          ("share/doc/vantor/examples/inetd.conf", 0),
                          ("share/doc/vantor/examples/systemd/keopager-telnet.socket", 0),
                          ("share/doc/vantor/examples/systemd/keopager-telnet@.service", 0)):
            path = os.path.join(prefix, rel)
            check(os.path.isfile(path), "not installed: %s" % rel)
            check(os.stat(path).st_mode & mode == mode, "not executable: %s" % rel)

        # The installed pager answers -? and --help alike with its help screen.
        keopager = os.path.join(prefix, "bin", "keopager")
        rc, out = help_text(keopager, "-?")
        check(rc == 0, "installed keopager -?: exit %d" % rc)
        check(b"Valid command line switches for all doors written with VANTOR Version 2.67"
              in out and b" -?  This help screen switch" in out, "help: %r" % out)
        check(help_text(keopager, "--help") == (0, out), "--help differs from -?")
        rc, out = help_text(os.path.join(prefix, "bin", "pcehost"), "--help")
        check(rc == 0 and b"call" in out, "installed pcehost --help: %d %r" % (rc, out))

        # Both pages render without a complaint from man and hold what a sysop looks up.
        wants = {
            "keopager.1": ["SYNOPSIS", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "SIGNALS",
                           "FILES", "--help", "78", "99", "255", "SIGTERM", "DOOR32.SYS",
                           "VANTOR_WATCH", "VANTOR_LOG", "VANTOR_DROPFILE", ",utf8"],
            "pcehost.1": ["SYNOPSIS", "VERBS", "EXIT STATUS", "init DIR", "show FILE",
                          "set FILE", "call DIR", "watch", "nodes", "Ctrl-]"],
        }
        for page, words in wants.items():
            path = os.path.join(prefix, "share", "man", "man1", page)
            r = subprocess.run(["man", "--warnings", "-l", path], capture_output=True,
                               text=True, env=dict(clean_env(), MANWIDTH="80",
                                                   MAN_KEEP_FORMATTING="0"), timeout=30)
            check(r.returncode == 0, "man -l %s: exit %d %s" % (page, r.returncode, r.stderr))
            check(not r.stderr.strip(), "man -l %s warns: %s" % (page, r.stderr))
            text = re.sub(r".\x08", "", r.stdout)
            missing = [w for w in words if w not in text]
            check(not missing, "%s lacks %r" % (page, missing))


def unit_command(unit_text, prefix, runtime):
    """The environment and command of a systemd service unit, paths moved to prefix; its
    runtime directory is made under runtime, which stands for %t (the instance, %i, is
    "call")."""
    env, command = {}, None
    unit_text = unit_text.replace("%t", runtime).replace("%i", "call")
    for line in unit_text.split("\n"):
        if line.startswith("RuntimeDirectory="):
            os.makedirs(os.path.join(runtime, line.split("=", 1)[1]), mode=0o700)
        elif line.startswith("Environment="):
            for kv in shlex.split(line[len("Environment="):]):
                k, v = kv.split("=", 1)
                env[k] = v
        elif line.startswith("ExecStart="):
            command = shlex.split(line[len("ExecStart="):])
    check(command, "no ExecStart")
    return ({k: v.replace("/usr/local", prefix) for k, v in env.items()},
            [a.replace("/usr/local", prefix) for a in command])


def inetd_command(conf_text, prefix):
    """The server program and arguments of the inetd.conf line, paths moved to prefix."""
    lines = [l for l in conf_text.split("\n") if l.strip() and not l.startswith("#")]
    check(len(lines) == 1, "inetd.conf: %r" % lines)
    fields = lines[0].split()
    check(fields[1:4] == ["stream", "tcp", "nowait"], "inetd line: %r" % fields)
    # Field 6 is the program, the rest its argv (argv[0] first).
    return {}, [fields[5].replace("/usr/local", prefix)] + \
        [a.replace("/usr/local", prefix) for a in fields[7:]]


class TelnetClient:
    """A caller connecting to the service, as a telnet client would."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.decoder = TelnetDecoder()
        self.received = bytearray()
        self.closed = False

    def pump(self, timeout=0.05):
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return
        except OSError:
            data = b""
        if not data:
            self.closed = True
        self.received += self.decoder.feed(data)

    def wait_for(self, needle, timeout=20.0):
        end = time.time() + timeout
        while needle not in self.received and not self.closed and time.time() < end:
            self.pump()
        return needle in self.received

    def wait_closed(self, timeout=30.0):
        end = time.time() + timeout
        while not self.closed and time.time() < end:
            self.pump(0.1)
        return self.closed


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_telnet_service_examples_under_socat():
    with tempfile.TemporaryDirectory() as tmp:
        prefix = os.path.join(tmp, "prefix")
        install(prefix)
        examples = os.path.join(prefix, "share", "doc", "vantor", "examples")
        with open(os.path.join(examples, "systemd", "keopager-telnet@.service")) as f:
            unit = f.read()
        with open(os.path.join(examples, "systemd", "keopager-telnet.socket")) as f:
            sock_unit = f.read()
        check("Accept=yes" in sock_unit, "the socket unit does not accept per connection")
        check("StandardInput=socket" in unit and "StandardOutput=socket" in unit,
              "the service does not get the connection as standard I/O")
        with open(os.path.join(examples, "inetd.conf")) as f:
            inetd = f.read()
        runtime = os.path.join(tmp, "run")
        for name, (env, command) in (("systemd", unit_command(unit, prefix, runtime)),
                                     ("inetd", inetd_command(inetd, prefix))):
            scratch = os.path.join(tmp, name)
            os.mkdir(scratch)
            port = free_port()
            # socat plays systemd or inetd: it accepts each caller and starts the command
            # with the connection as its standard input and output.
            run_env = clean_env(TMPDIR=scratch, **env)
            run_env["PATH"] = os.path.join(prefix, "bin") + ":" + run_env.get("PATH", "")
            # (socat's own address syntax takes commas, so the command goes in a file.)
            starter = os.path.join(tmp, name + ".sh")
            with open(starter, "w") as f:
                f.write("#!/bin/sh\nexec %s\n" % shlex.join(command))
            os.chmod(starter, 0o755)
            listener = subprocess.Popen(
                ["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % port,
                 "EXEC:" + starter],
                env=run_env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            try:
                callers = []
                end = time.time() + 10
                while len(callers) < 2:
                    try:
                        callers.append(TelnetClient(port))
                    except OSError:
                        if time.time() > end:
                            raise Fail("%s: socat does not listen" % name)
                        time.sleep(0.05)
                # Two callers at once, each in a call of its own.
                for i, c in enumerate(callers):
                    check(c.wait_for(b"Reason:"), "%s caller %d: no paging screen: %r" %
                          (name, i, bytes(c.received[-300:])))
                for i, c in enumerate(callers):
                    c.sock.sendall(b"caller %d\r\x00" % i)
                for i, c in enumerate(callers):
                    check(c.wait_for(b"caller %d" % i), "%s caller %d: reason not echoed" %
                          (name, i))
                    check(c.wait_for(b"Keo pager"), "%s caller %d: no credit line" % (name, i))
                    check(c.wait_closed(), "%s caller %d: the line was not closed" % (name, i))
                # Each call's host directory goes with it.
                end = time.time() + 10
                while os.listdir(scratch) and time.time() < end:
                    time.sleep(0.05)
                check(os.listdir(scratch) == [], "%s: left behind %r" %
                      (name, os.listdir(scratch)))
            finally:
                listener.terminate()
                _, err = listener.communicate(timeout=10)
            check(b"E " not in err, "%s: socat: %s" % (name, err.decode(errors="replace")))


def test_stdio_door_example_under_a_stdio_host():
    with tempfile.TemporaryDirectory() as tmp:
        prefix = os.path.join(tmp, "prefix")
        install(prefix)
        script = os.path.join(prefix, "share", "doc", "vantor", "examples", "stdio-door.sh")
        host = make_host(tmp, UserName="Stdio Caller")
        before = read_records(host)
        started = time.time_ns()
        # The host: the caller's connection is the door's standard input and output.
        door_side, caller_side = socket.socketpair()
        env = clean_env(KEOPAGER=os.path.join(prefix, "bin", "keopager"))
        p = subprocess.Popen([script, host, "1"], stdin=door_side, stdout=door_side,
                             stderr=subprocess.PIPE, env=env)
        door_side.close()
        try:
            got = bytearray()
            caller_side.settimeout(0.1)
            end = time.time() + 20
            sent = False
            while time.time() < end:
                try:
                    data = caller_side.recv(65536)
                    if not data:
                        break
                    got += data
                except socket.timeout:
                    pass
                if not sent and b"Reason:" in got:
                    caller_side.sendall(b"from stdio\r")
                    sent = True
            check(sent, "no paging screen reached the caller: %r" % bytes(got[-300:]))
            check(b"from stdio" in got and b"Keo pager" in got, "call not finished: %r" %
                  bytes(got[-300:]))
            rc = p.wait(timeout=20)
            check(rc == 0, "exit %d: %s" % (rc, p.stderr.read()))
            check_written_back(before, read_records(host), host, started)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            caller_side.close()


def test_door32_example_host_passes_its_socket():
    with tempfile.TemporaryDirectory() as tmp:
        prefix = os.path.join(tmp, "prefix")
        install(prefix)
        examples = os.path.join(prefix, "share", "doc", "vantor", "examples")
        node = os.path.join(tmp, "node1")
        os.mkdir(node)
        env = clean_env(KEOPAGER=os.path.join(prefix, "bin", "keopager"))
        host = subprocess.Popen([os.path.join(examples, "door32-host.py"), "0", node],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        try:
            first = host.stdout.readline()
            m = re.match(r"waiting for a caller on port (\d+)", first)
            check(m, "host said %r" % first)
            caller = TelnetClient(int(m.group(1)))
            check(caller.wait_for(b"Reason:"), "no paging screen over the passed socket: %r" %
                  bytes(caller.received[-300:]))
            caller.sock.sendall(b"over door32\r\x00")
            check(caller.wait_for(b"Keo pager"), "no credit line")
            check(caller.wait_closed(), "the line was not closed")
            out, err = host.communicate(timeout=20)
            check(host.returncode == 0 and "door exit code: 0" in out,
                  "host: %d %r %r" % (host.returncode, out, err))
            with open(os.path.join(node, "DOOR32.SYS"), newline="") as f:
                lines = f.read().split("\r\n")
            check(lines[0] == "2" and lines[5] == "Jo Caller", "DOOR32.SYS changed: %r" % lines)
        finally:
            if host.poll() is None:
                host.kill()
                host.communicate()


def readme_commands():
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    block = text.split("```sh\n", 1)[1].split("```", 1)[0].strip().split("\n")
    check(len(block) == 2, "README's first block: %r" % block)
    return block


def test_readme_commands_with_and_without_googletest():
    first, second = readme_commands()
    with open(os.path.join(SOURCE, ".ci", "run")) as f:
        check(second in f.read().split("\n"), ".ci/run does not run the README's test command")
    with tempfile.TemporaryDirectory() as tmp:
        build = os.path.join(tmp, "build")
        no_gtest = "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"
        # The second command's configure step refuses, naming what is missing; it does not
        # trap the first command in the same folder.
        conf = second.split("&&")[0].replace("-B build", "-B %s %s" % (
            shlex.quote(build), no_gtest))
        r = subprocess.run(conf, shell=True, cwd=SOURCE, capture_output=True, text=True,
                           env=clean_env(), timeout=120)
        check(r.returncode != 0, "configure with the tests asked for passed without GoogleTest")
        check("GoogleTest" in r.stderr and "libgtest-dev" in r.stderr,
              "unclear failure: %s" % r.stderr[-1000:])
        # The first command as written, in a build directory of its own, on a machine
        # where CMake finds no GoogleTest; the pager shows its help instead of waiting.
        cmd = first.replace("-B build", "-B %s %s" % (shlex.quote(build), no_gtest))
        cmd = cmd.replace("cmake --build build", "cmake --build " + shlex.quote(build))
        cmd = cmd.replace("./build/keopager", shlex.quote(os.path.join(build, "keopager")) +
                          " -?")
        check(" build " not in cmd and "./build/" not in cmd, "command: %s" % cmd)
        r = subprocess.run(cmd, shell=True, cwd=SOURCE, capture_output=True, text=True,
                           env=clean_env(), timeout=280)
        check(r.returncode == 0, "first command failed: %s%s" % (r.stdout[-2000:], r.stderr))
        check("Valid command line switches" in r.stdout, "the pager did not run")
        said = [l for l in r.stdout.split("\n") if "GoogleTest" in l]
        check(len(said) == 1 and "libgtest-dev" in said[0] and "skipped" in said[0],
              "the skip is not told in one line: %r" % said)
        built = os.listdir(build)
        benches = [n for n in os.listdir(os.path.join(build, "bench"))
                   if n.endswith("_bench")] if "bench" in built else []
        check("tests" not in built and "pcehost" not in built and not benches,
              "built more than the pager: %r %r" % (built, benches))


if __name__ == "__main__":
    harness.run_cases([
        test_install_gives_programs_pages_and_examples,
        test_telnet_service_examples_under_socat,
        test_stdio_door_example_under_a_stdio_host,
        test_door32_example_host_passes_its_socket,
        test_readme_commands_with_and_without_googletest,
    ])
