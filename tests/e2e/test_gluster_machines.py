"""One BBS on several machines: a GlusterFS server and three client machines, each a network
namespace of its own joined by veth pairs to a bridge in the server's, on private addresses
made here (Gluster refuses loopback ones); a one-brick volume, mounted through FUSE on each
client. Doors on every client share the one host directory: a record opened deny-write on
one machine is refused on another with the DOS error a second node gets on one machine; a
CONFER.CFG and BBS.DAT lookup of the kit's macros gets past a holder on another machine
and reads what the host wrote; three machines of sixteen nodes run calls of every ending (the bar, hang-ups,
lockouts, signals, SIGKILL) with every record checked by content afterwards; and a client
machine whose processes are all killed leaves no lock held once the file system has
noticed. A door's node file tells `pcehost nodes` on another machine what it is doing,
goes at its end, and once past its lease is no longer listed. Everything made here is taken down at the end. Needs root, network namespaces,
FUSE and glusterd; where one is missing the test says so in one line and passes."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import harness
from harness import Fail, check

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "stress_nodes.py")
DOS_HOLD = os.path.join(harness.BUILD, "tests", "dos_hold")
HOST_LOOKUP = os.path.join(harness.BUILD, "tests", "host_lookup")
NET = "10.250.25."  # only ever inside this test's own namespaces
SERVER_IP = NET + "1"
CLIENTS = 3
# Three machines of sixteen nodes, a number of calls each (every ending drawn at random).
NODES_PER_MACHINE = 16
CALLS = int(os.environ.get("VANTOR_GLUSTER_CALLS", "20"))
# A shared host directory wants every client to see another's writes and renames at once.
VOLUME_OPTIONS = [("performance.quick-read", "off"), ("performance.io-cache", "off"),
                  ("performance.read-ahead", "off"), ("performance.stat-prefetch", "off"),
                  ("performance.open-behind", "off"), ("network.ping-timeout", "10")]


def missing():
    """Why this machine cannot run the test, or None."""
    if os.geteuid() != 0:
        return "needs root (network namespaces and FUSE mounts)"
    for prog in ("ip", "nsenter", "glusterd", "gluster", "glusterfs", "umount"):
        if not shutil.which(prog) and not os.path.exists("/usr/sbin/" + prog):
            return "%s is not installed (glusterfs-server, glusterfs-client, iproute2)" % prog
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    for prog in (DOS_HOLD, HOST_LOOKUP):
        if not os.access(prog, os.X_OK):
            return "%s is not built" % prog
    probe = "vgprobe%d" % os.getpid()
    r = subprocess.run(["ip", "netns", "add", probe], capture_output=True)
    if r.returncode != 0:
        return "network namespaces are not available (%s)" % r.stderr.decode().strip()
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return None


class Site:
    """The server and client machines; up() builds them, down() takes down whatever of
    them was built."""

    def __init__(self, tmp):
        self.tmp = tmp
        tag = "vg%d" % (os.getpid() % 100000)
        self.volume = tag
        self.server = tag + "-srv"
        self.clients = ["%s-c%d" % (tag, k + 1) for k in range(CLIENTS)]
        self.veths = ["%ss%d" % (tag, k + 1) for k in range(CLIENTS)]
        self.made_ns = []
        self.mounts = []
        self.brick = os.path.join(tmp, "brick")
        self.sock = os.path.join(tmp, "glusterd.socket")
        self.glusterd_pid = None
        self.brick_pid = None
        self.brick_socket = None
        self.views = [os.path.join(tmp, "machine%d" % (k + 1)) for k in range(CLIENTS)]

    def sh(self, *args, ns=None, timeout=60):
        cmd = (["nsenter", "--net=/run/netns/" + ns] if ns else []) + list(args)
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
        if r.returncode != 0:
            raise Fail("%s: %s%s" % (" ".join(cmd), r.stdout, r.stderr))
        return r.stdout

    def gluster(self, *args):
        return self.sh("gluster", "--glusterd-sock=" + self.sock, "--mode=script", *args,
                       ns=self.server)

    def up(self):
        for ns in [self.server] + self.clients:
            self.sh("ip", "netns", "add", ns)
            self.made_ns.append(ns)
            self.sh("ip", "-n", ns, "link", "set", "lo", "up")
        self.sh("ip", "-n", self.server, "link", "add", "br0", "type", "bridge")
        self.sh("ip", "-n", self.server, "addr", "add", SERVER_IP + "/24", "dev", "br0")
        self.sh("ip", "-n", self.server, "link", "set", "br0", "up")
        for k, (ns, veth) in enumerate(zip(self.clients, self.veths)):
            # Made inside the client's namespace, the server's end moved to the server's.
            self.sh("ip", "-n", ns, "link", "add", "eth0", "type", "veth", "peer", "name", veth)
            self.sh("ip", "-n", ns, "link", "set", veth, "netns", self.server)
            self.sh("ip", "-n", self.server, "link", "set", veth, "master", "br0", "up")
            self.sh("ip", "-n", ns, "addr", "add", "%s%d/24" % (NET, 11 + k), "dev", "eth0")
            self.sh("ip", "-n", ns, "link", "set", "eth0", "up")
        work = os.path.join(self.tmp, "glusterd")
        os.makedirs(work)
        os.makedirs(self.brick)
        vol = os.path.join(self.tmp, "glusterd.vol")
        with open(vol, "w") as f:
            f.write("volume management\n    type mgmt/glusterd\n"
                    "    option working-directory %s\n    option transport-type socket\n"
                    "    option transport.socket.bind-address %s\n"
                    "    option ping-timeout 0\n    option event-threads 1\nend-volume\n" %
                    (work, SERVER_IP))
        pidfile = os.path.join(self.tmp, "glusterd.pid")
        self.sh("glusterd", "-f", vol, "-p", pidfile, "-l", os.path.join(self.tmp, "glusterd.log"),
                "--xlator-option", "*.glusterd-sockfile=" + self.sock, ns=self.server)
        check(harness.wait_until(lambda: os.path.exists(pidfile) and os.path.exists(self.sock), 30),
              "glusterd did not start")
        self.glusterd_pid = int(open(pidfile).read())
        end = time.time() + 30
        while True:
            try:
                self.gluster("volume", "list")
                break
            except Fail:
                if time.time() > end:
                    raise
                time.sleep(0.2)
        self.gluster("volume", "create", self.volume, "%s:%s" % (SERVER_IP, self.brick), "force")
        for key, value in VOLUME_OPTIONS:
            self.gluster("volume", "set", self.volume, key, value)
        self.gluster("volume", "start", self.volume)
        self.find_brick()
        for k, ns in enumerate(self.clients):
            self.mount(k)

    def find_brick(self):
        for pid in os.listdir("/proc"):
            try:
                args = open("/proc/%s/cmdline" % pid, "rb").read().split(b"\0")
            except OSError:
                continue
            if b"--brick-name" in args and self.brick.encode() in args:
                self.brick_pid = int(pid)
                if b"-S" in args:
                    self.brick_socket = args[args.index(b"-S") + 1].decode()
        check(self.brick_pid, "the brick did not start")

    def mount(self, k):
        os.makedirs(self.views[k], exist_ok=True)
        self.sh("glusterfs", "--volfile-server=" + SERVER_IP, "--volfile-id=" + self.volume,
                # Without these a client keeps its cached pages of a file across opens and
                # reads a record as it was before another machine rewrote it.
                "--fopen-keep-cache=off", "--attribute-timeout=0", "--entry-timeout=0",
                "--negative-timeout=0",
                "--log-file=" + os.path.join(self.tmp, "client%d.log" % (k + 1)),
                self.views[k], ns=self.clients[k])
        self.mounts.append(self.views[k])
        check(harness.wait_until(lambda: os.path.ismount(self.views[k]), 30),
              "machine %d did not mount the volume" % (k + 1))

    def on(self, k, *args):
        """A command on client machine k (0-based): in its network namespace."""
        return ["nsenter", "--net=/run/netns/" + self.clients[k], *args]

    def processes_of(self, k):
        """The pids of every process in client machine k's network namespace."""
        want = os.stat("/run/netns/" + self.clients[k]).st_ino
        pids = []
        for pid in os.listdir("/proc"):
            if pid.isdigit():
                try:
                    if os.stat("/proc/%s/ns/net" % pid).st_ino == want:
                        pids.append(int(pid))
                except OSError:
                    pass
        return pids

    def down(self):
        for m in reversed(self.mounts):
            subprocess.run(["umount", "-l", m], capture_output=True)
        for k in range(len(self.made_ns) - 1):
            if k < len(self.clients):
                for pid in self.processes_of(k):
                    kill(pid)
        for pid in (self.brick_pid, self.glusterd_pid):
            if pid:
                kill(pid)
        for ns in reversed(self.made_ns):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        # What the brick left in the system's own directories.
        shutil.rmtree("/var/run/gluster/vols/" + self.volume, ignore_errors=True)
        for path in (self.brick_socket,
                     "/var/log/glusterfs/bricks/%s.log" % self.brick.strip("/").replace("/", "-")):
            if path and os.path.exists(path):
                os.unlink(path)


def kill(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Holder:
    """dos_hold on a machine: a DOS open with a sharing mode, held until closed."""

    def __init__(self, site, k, path, mode, cycle_ms=None):
        args = [DOS_HOLD, path, "0x%02X" % mode] + (["--cycle", str(cycle_ms)] if cycle_ms else [])
        self.proc = subprocess.Popen(site.on(k, *args), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.said = "" if cycle_ms else self.proc.stdout.readline().strip()

    def close(self):
        self.proc.stdin.close()
        out = self.proc.stdout.read().strip()
        self.proc.wait(30)
        return out


def open_once(site, k, path, mode):
    """What a second node's open on machine k gets: "opened" or "error N"."""
    h = Holder(site, k, path, mode)
    h.close()
    return h.said


def test_deny_write_is_refused_on_another_machine(site):
    views = [os.path.join(v, "bbs") for v in site.views]
    drop = "PCEDOOR.DA0"
    holder = Holder(site, 0, os.path.join(views[0], drop), 0x22)  # read/write, deny write
    try:
        check(holder.said == "opened", "machine 1 could not open its record: %r" % holder.said)
        here = open_once(site, 0, os.path.join(views[0], drop), 0x22)
        check(here == "error 32", "a second node on the same machine got %r" % here)
        for k in (1, 2):
            there = open_once(site, k, os.path.join(views[k], drop), 0x22)
            check(there == here, "machine %d got %r where a node beside the holder gets %r" %
                  (k + 1, there, here))
            reader = open_once(site, k, os.path.join(views[k], drop), 0x40)
            check(reader == "opened", "machine %d's reader (deny none) got %r" % (k + 1, reader))
    finally:
        holder.close()
    freed = open_once(site, 2, os.path.join(views[2], drop), 0x12)
    check(freed == "opened", "machine 3 could not open the record once it was let go: %r" % freed)


def test_lookups_get_past_a_holder_on_another_machine(site):
    views = [os.path.join(v, "bbs") for v in site.views]
    stress = __import__("stress_nodes")
    stress.pcehost("set", os.path.join(views[0], "CONFER.CFG"), "0.Name=Across Machines")
    stress.pcehost("set", os.path.join(views[0], "BBS.DAT"), "TotalCalls=424242")
    # Machine 2 takes both files exclusively again and again, as a host writing them in
    # place does, each time for a millisecond; machine 3's lookups meet it and retry.
    holders = [Holder(site, 1, os.path.join(views[1], name), 0x12, cycle_ms=1)
               for name in ("CONFER.CFG", "BBS.DAT")]
    try:
        time.sleep(0.2)  # both at work before the lookups start
        r = subprocess.run(site.on(2, HOST_LOOKUP, views[2], "300"), capture_output=True,
                           text=True, timeout=300)
    finally:
        said = [h.close() for h in holders]
    check(r.returncode == 0, "host_lookup: %s" % r.stderr)
    lines = r.stdout.splitlines()
    check(lines[:-1] == ["300 [Across Machines] [424242]"],
          "machine 3's lookups did not all read what the host wrote: %r" % lines)
    check(int(lines[-1].split()[1]) > 0, "no lookup met machine 2's holds: %r" % lines)
    for s in said:
        check(s.startswith("held ") and int(s.split()[1]) > 10,
              "machine 2's holder barely held its file: %r" % s)


def test_three_machines_of_sixteen_nodes(site):
    r = subprocess.run([sys.executable, TOOL, "--build", harness.BUILD,
                        "--hosts", ",".join(site.views), "--nodes",
                        str(CLIENTS * NODES_PER_MACHINE), "--rounds", str(CALLS),
                        "--seed", os.environ.get("VANTOR_STRESS_SEED", "25"), "--timeout", "90"],
                       capture_output=True, text=True, timeout=3000)
    print(r.stdout.strip().splitlines()[-1] if r.stdout.strip() else "")
    check(r.returncode == 0 and "%d rounds, 0 with faults" % CALLS in r.stdout,
          "the stress tool over three machines:\n%s%s" % (r.stdout[-4000:], r.stderr[-2000:]))
    m = re.search(r"(\d+) normal ends, (\d+) carrier lost, (\d+) terminated, (\d+) killed, "
                  r"(\d+) locked out", r.stdout)
    check(m and all(int(n) > 0 for n in m.groups()),
          "not every ending came: %s" % r.stdout.strip().splitlines()[-1])


def as_machine(k, *args):
    """A command run under client machine k's own name (a UTS namespace of its own)."""
    return ["unshare", "--uts", "sh", "-c", 'hostname "$0" && exec "$@"', "machine%d" % (k + 1),
            *args]


def nodes_seen_from(site, k, bbs):
    r = subprocess.run(as_machine(k, harness.PCEHOST, "nodes", bbs), capture_output=True,
                       text=True, timeout=60)
    check(r.returncode == 0, "pcehost nodes: %s" % r.stderr)
    return r.stdout


def test_a_node_on_another_machine_is_listed(site):
    views = [os.path.join(v, "bbs") for v in site.views]
    harness.make_remote_node(views[0], 2)
    __import__("stress_nodes").pcehost("set", os.path.join(views[0], "PCEDOOR.DA2"),
                                       "UserName=Ada Lovelace")
    node_file = os.path.join(views[0], ".vantor", "node2.json")
    c = harness.TcpCaller()
    env = harness.clean_env(VANTOR_COM1=c.endpoint, VANTOR_CONSOLE="headless",
                            PCEXPRESS=harness.dos_dir(views[1]))
    p = subprocess.Popen(as_machine(1, harness.KEOPAGER, "-N2"), cwd=views[1], env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    try:
        c.accept(timeout=30)
        check(c.wait_for("Reason:", timeout=30), "no reason prompt")
        check(harness.wait_until(lambda: os.path.exists(node_file), 10),
              "machine 2's door left no node file machine 1 can see")
        seen = json.load(open(node_file))
        check(seen.get("machine") == "machine2" and seen.get("pid") == p.pid and
              seen.get("caller") == "Ada Lovelace" and seen.get("node") == 2 and
              isinstance(seen.get("left"), int) and seen.get("lease", 0) > 0,
              "node file %r" % seen)
        out = nodes_seen_from(site, 0, views[0])
        row = [line for line in out.splitlines() if "Ada Lovelace" in line]
        check("on other machines:" in out and len(row) == 1 and "machine2" in row[0] and
              row[0].split()[0] == "2" and str(p.pid) in row[0],
              "pcehost nodes on machine 1:\n%s" % out)
        c.hang_up()
        check(harness.wait_exit_watching(p, 30)[0] == 99, "the door did not end with 99")
    finally:
        c.close()
        if p.poll() is None:
            p.kill()
            p.wait()
    check(not os.path.exists(node_file), "the door's node file stayed after its end")
    out = nodes_seen_from(site, 0, views[0])
    check("Ada Lovelace" not in out, "an ended door still listed:\n%s" % out)
    # A door killed outright leaves its file; once past its lease it is not listed.
    os.makedirs(os.path.dirname(node_file), mode=0o700, exist_ok=True)
    with open(node_file, "w") as f:
        json.dump(dict(seen, pid=p.pid), f)
    check("Ada Lovelace" in nodes_seen_from(site, 0, views[0]), "a live node file not listed")
    old = time.time() - seen["lease"] - 5
    os.utime(node_file, (old, old))
    out = nodes_seen_from(site, 0, views[0])
    check("Ada Lovelace" not in out and "1 node file past its lease left out" in out,
          "a node file past its lease:\n%s" % out)
    os.unlink(node_file)


def test_a_dead_machine_leaves_no_lock(site):
    views = [os.path.join(v, "bbs") for v in site.views]
    drop = "PCEDOOR.DA0"
    holder = Holder(site, 2, os.path.join(views[2], drop), 0x12)  # exclusive
    check(holder.said == "opened", "machine 3 could not open the record: %r" % holder.said)
    refused = open_once(site, 0, os.path.join(views[0], drop), 0x40)
    check(refused == "error 32", "machine 1 was let in beside an exclusive holder: %r" % refused)
    # Machine 3 dies: every process in it, its file system client among them.
    pids = site.processes_of(2)
    check(len(pids) >= 2, "machine 3 runs %r" % pids)
    for pid in pids:
        kill(pid)
    holder.proc.wait(30)
    subprocess.run(["umount", "-l", site.views[2]], capture_output=True)
    got = harness.wait_until(
        lambda: open_once(site, 0, os.path.join(views[0], drop), 0x12) == "opened", timeout=120,
        step=1.0)
    check(got, "the dead machine's lock was still held after two minutes")


def on_site(case, site):
    run = lambda: case(site)  # noqa: E731
    run.__name__ = case.__name__
    return run


def main():
    why = missing()
    if why:
        print("skipped: the GlusterFS machines test %s" % why)
        return
    sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
    # A run stopped from outside still takes down what it made.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    tmp = tempfile.mkdtemp(prefix="vantor-gluster-")
    site = Site(tmp)
    try:
        site.up()
        harness.PCEHOST = os.path.join(harness.BUILD, "pcehost")
        bbs = os.path.join(site.views[0], "bbs")
        os.mkdir(bbs)
        harness.make_remote_node(bbs, 0)
        cases = [test_deny_write_is_refused_on_another_machine,
                 test_lookups_get_past_a_holder_on_another_machine,
                 test_a_node_on_another_machine_is_listed,
                 test_three_machines_of_sixteen_nodes,
                 test_a_dead_machine_leaves_no_lock]
        harness.run_cases([on_site(c, site) for c in cases])
    finally:
        site.down()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
