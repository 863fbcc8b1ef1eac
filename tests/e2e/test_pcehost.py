"""The host stand-in: every verb's help, the host directory init writes (checked byte by
byte at the record offsets), show and set, bad values refused with nothing written, and
the pager run on that directory, locally and with a caller, writing the records back."""

import os
import re
import select
import socket
import subprocess
import tempfile
import time

import harness
from harness import PtyRun, check, clean_env, KEOPAGER, PCEHOST

DROP_SIZE, CONFIG_SIZE, CONF_SIZE, DAT_SIZE = 1704, 15211, 718, 139


def pcehost(*args):
    p = subprocess.run([PCEHOST, *args], capture_output=True, text=True, env=clean_env(),
                       timeout=30)
    return p.returncode, p.stdout, p.stderr


def read(path):
    with open(path, "rb") as f:
        return f.read()


def le(data, off, width, signed=False):
    return int.from_bytes(data[off:off + width], "little", signed=signed)


def pstr(data, off):
    return data[off + 1:off + 1 + data[off]].decode("latin-1")


def dos_name(path):
    return "C:" + os.path.realpath(path).replace("/", "\\")


def init(tmp, node=0):
    host = os.path.join(tmp, "bbs", "node")
    rc, out, err = pcehost("init", host, "--node", str(node))
    check(rc == 0, "init: rc %d, %s" % (rc, err))
    return host


def test_help_and_usage_exit_codes():
    for verb in ("init", "show", "set"):
        rc, out, _ = pcehost(verb, "--help")
        check(rc == 0, "%s --help: rc %d" % (verb, rc))
        check(out.startswith("usage: pcehost " + verb), "%s --help: %r" % (verb, out[:80]))
    rc, out, _ = pcehost("--help")
    check(rc == 0 and all(v in out for v in ("init", "show", "set")), "pcehost --help: %r" % out)
    for args in ((), ("frobnicate",), ("init",), ("show",), ("show", "a", "b"),
                 ("set", "x/PCEDOOR.DA0"), ("init", "d", "--bogus")):
        rc, _, err = pcehost(*args)
        check(rc == 2, "%r: rc %d, want 2 (%s)" % (args, rc, err))
        check(err.strip(), "%r: no message" % (args,))


def test_init_writes_a_plausible_host_directory():
    with tempfile.TemporaryDirectory() as tmp:
        host = init(tmp, node=3)
        drop = read(os.path.join(host, "PCEDOOR.DA3"))
        config = read(os.path.join(host, "EXPRESS.CF3"))
        confer = read(os.path.join(host, "CONFER.CFG"))
        dat = read(os.path.join(host, "BBS.DAT"))
        check(len(drop) == DROP_SIZE and len(config) == CONFIG_SIZE, "record sizes")
        check(len(confer) % CONF_SIZE == 0 and len(confer) // CONF_SIZE >= 3, "CONFER.CFG size")
        check(len(dat) == DAT_SIZE, "BBS.DAT size")
        check(pstr(drop, 0x000) and pstr(drop, 0x01F), "no caller name or location")
        check(drop[0x524] == 3, "node number %d" % drop[0x524])
        check(le(drop, 0x525, 2, True) > 0 and le(drop, 0x485, 2) == 24, "time left, page length")
        check(drop[0x527] == 1 and drop[0x567] == 1, "ANSI and local login")
        check(pstr(config, 0x1F5) and pstr(config, 0x214), "board or sysop name")
        text_dir = pstr(config, 0x706)
        check(text_dir == dos_name(host) + "\\TEXT\\", "TextFileDir %r" % text_dir)
        for off in (0x780, 0x78B, 0x796, 0x7A1, 0xE4E, 0xE59):
            seq = pstr(config, off)
            check(seq.startswith("\x1b[") and seq.endswith("m"), "colour at %x: %r" % (off, seq))
        names = [pstr(confer, i * CONF_SIZE) for i in range(len(confer) // CONF_SIZE)]
        check(all(names) and len(set(names)) == len(names), "conference names %r" % names)
        check(le(dat, 0, 4) > 0 and le(dat, 17, 2) > 0, "call counters")
        for name in ("CHATSTART", "CHATEND", "LOCKOUT", "TIMEOUT"):
            for ext in (".ANS", ".ASC"):
                check(os.path.getsize(os.path.join(host, "TEXT", name + ext)) > 0, name + ext)
        check(b"\x1b[" in read(os.path.join(host, "DEMO.ANS")), "DEMO.ANS has no ANSI")
        check(b"\x1b" not in read(os.path.join(host, "DEMO.ASC")), "DEMO.ASC has ANSI")

        rc, out, _ = pcehost("show", os.path.join(host, "PCEDOOR.DA3"))
        check(rc == 0, "show drop file rc %d" % rc)
        fields = dict(l.split(": ", 1) for l in out.splitlines() if ": " in l)
        for field in ("UserName", "Location", "SecLevel", "TimeLeft", "AnsiGraphics",
                      "LocalLogin", "ComPort", "PortDriver", "PageLength", "BaudRate"):
            check(field in fields, "show lacks %s:\n%s" % (field, out))
        check(fields["NodeNumber"] == "3", "NodeNumber %r" % fields.get("NodeNumber"))
        rc, out, _ = pcehost("show", os.path.join(host, "EXPRESS.CF3"))
        check(rc == 0 and "BoardName: " in out and "Color91: \\e[" in out, "show config:\n" + out)
        rc, out, _ = pcehost("show", os.path.join(host, "CONFER.CFG"))
        check(rc == 0 and all("Name: " + n in out for n in names), "show CONFER.CFG:\n" + out)
        rc, out, _ = pcehost("show", os.path.join(host, "BBS.DAT"))
        check(rc == 0 and "TotalCalls: %d" % le(dat, 0, 4) in out, "show BBS.DAT:\n" + out)

        # A second init does not overwrite the host's files unless told to.
        pcehost("set", os.path.join(host, "PCEDOOR.DA3"), "SecLevel=99")
        rc, _, err = pcehost("init", host, "--node", "3")
        check(rc == 1 and "exists" in err, "init over files: rc %d %s" % (rc, err))
        check(le(read(os.path.join(host, "PCEDOOR.DA3")), 0x477, 2) == 99, "init overwrote")
        rc, _, _ = pcehost("init", host, "--node", "3", "--force")
        check(rc == 0 and le(read(os.path.join(host, "PCEDOOR.DA3")), 0x477, 2) == 20, "--force")

        # Another node joins the directory: its own records are written, the shared files
        # the host may have changed stay as they are.
        with open(os.path.join(host, "BBS.DAT"), "ab") as f:
            f.write(b"host's own bytes")
        dat_before = read(os.path.join(host, "BBS.DAT"))
        rc, _, err = pcehost("init", host, "--node", "4")
        check(rc == 0 and os.path.getsize(os.path.join(host, "PCEDOOR.DA4")) == 1704,
              "second node: rc %d %s" % (rc, err))
        check(read(os.path.join(host, "BBS.DAT")) == dat_before, "second node rewrote BBS.DAT")


def test_set_changes_only_the_named_fields():
    with tempfile.TemporaryDirectory() as tmp:
        host = init(tmp)
        path = os.path.join(host, "PCEDOOR.DA0")
        before = bytearray(read(path))
        before[0x100:0x110] = bytes(range(0xF0, 0x100))  # reserved bytes the host keeps
        with open(path, "wb") as f:
            f.write(before)
        rc, _, err = pcehost("set", path, "username=Bob Smith", "SecLevel=255", "TimeLeft=-3",
                             "AnsiGraphics=no", "LocalLogin=off", "ComPort=2", "PortDriver=3",
                             "PageLength=010", "BaudRate=0x3840", "FileCredit=-7")
        check(rc == 0, "set: rc %d %s" % (rc, err))
        after = read(path)
        want = bytearray(before)
        want[0:31] = bytes([9]) + b"Bob Smith" + bytes(21)
        want[0x477:0x479] = (255).to_bytes(2, "little")
        want[0x525:0x527] = (-3).to_bytes(2, "little", signed=True)
        want[0x527] = 0
        want[0x567] = 0
        want[0x51A] = 2
        want[0x568] = 3
        want[0x485:0x487] = (10).to_bytes(2, "little")
        want[0x51B:0x51F] = (0x3840).to_bytes(4, "little")
        want[0x4F4:0x4F6] = (-7).to_bytes(2, "little", signed=True)
        check(after == bytes(want), "bytes changed beyond the fields: %r" %
              [hex(i) for i in range(DROP_SIZE) if after[i] != want[i]])

        cfg = os.path.join(host, "EXPRESS.CF0")
        rc, _, err = pcehost("set", cfg, "BoardName=The Board", "Color91=\\e[0;31m",
                             "PortBase=0x2F8", "PortIrq=3")
        check(rc == 0, "set config: %s" % err)
        c = read(cfg)
        check(pstr(c, 0x1F5) == "The Board" and pstr(c, 0x780) == "\x1b[0;31m", "config strings")
        check(le(c, 0x13BE, 2) == 0x2F8 and c[0x13BD] == 3, "port base and IRQ")
        rc, _, err = pcehost("set", os.path.join(host, "CONFER.CFG"), "5.Name=Fifth")
        check(rc == 0, "set conference: %s" % err)
        confer = read(os.path.join(host, "CONFER.CFG"))
        check(len(confer) == 6 * CONF_SIZE and pstr(confer, 5 * CONF_SIZE) == "Fifth",
              "conference 6 in record 5")
        # A host's code page 437 letters are shown as escapes, never as raw bytes.
        data = bytearray(read(path))
        data[0:7] = b"\x06M\x81ller"
        with open(path, "wb") as f:
            f.write(data)
        rc, out, _ = pcehost("show", path)
        check(rc == 0 and "UserName: M\\x81ller" in out, "show of a CP437 name: %r" % out[:80])


def test_bad_values_name_the_field_and_write_nothing():
    with tempfile.TemporaryDirectory() as tmp:
        host = init(tmp)
        drop = os.path.join(host, "PCEDOOR.DA0")
        cfg = os.path.join(host, "EXPRESS.CF0")
        cases = [
            (drop, ["SecLevel=256"], "SecLevel", "0 to 255"),
            (drop, ["SecLevel=-1"], "SecLevel", "0 to 255"),
            (drop, ["TimeLeft=forty"], "TimeLeft", "-32768 to 32767"),
            (drop, ["TimeLeft=40000"], "TimeLeft", "-32768 to 32767"),
            (drop, ["ComPort=9"], "ComPort", "0 to 8"),
            (drop, ["PageLength="], "PageLength", "0 to 255"),
            (drop, ["AnsiGraphics=maybe"], "AnsiGraphics", "0 or 1"),
            (drop, ["UserName=" + "x" * 31], "UserName", "at most 30"),
            (drop, ["UserName=Bob", "RatioType=4"], "RatioType", "0 to 3"),  # all or none
            (drop, ["NoSuchField=1"], "NoSuchField", "no field"),
            (drop, ["SecLevel"], "SecLevel", "FIELD=VALUE"),
            (cfg, ["PortIrq=16"], "PortIrq", "0 to 15"),
            (cfg, ["Color91=\\e[0;1;31;44;5m"], "Color91", "at most 10"),
        ]
        for path, assignments, field, allowed in cases:
            before = read(path)
            rc, _, err = pcehost("set", path, *assignments)
            check(rc == 2, "%r: rc %d" % (assignments, rc))
            check(field in err and allowed in err, "%r: message %r" % (assignments, err))
            check("nothing written" in err, "%r: %r" % (assignments, err))
            check(read(path) == before, "%r changed the file" % (assignments,))
        # Failures: no such file, a file shorter than its record.
        rc, _, err = pcehost("set", os.path.join(host, "PCEDOOR.DA7"), "SecLevel=1")
        check(rc == 1 and "PCEDOOR.DA7" in err, "missing file: rc %d %s" % (rc, err))
        short = os.path.join(host, "PCEDOOR.DA5")
        with open(short, "wb") as f:
            f.write(b"\x05short")
        rc, _, err = pcehost("set", short, "SecLevel=1")
        check(rc == 1 and read(short) == b"\x05short", "short file: rc %d %s" % (rc, err))
        rc, _, err = pcehost("init", os.path.join(host, "PCEDOOR.DA0"))  # a file, not a dir
        check(rc == 1 and err.strip(), "init on a file: rc %d" % rc)
        rc, _, err = pcehost("init", os.path.join(tmp, "n2"), "--node", "10")
        check(rc == 2 and "--node" in err and "0 to 9" in err, "node 10: %s" % err)
        check(not os.path.exists(os.path.join(tmp, "n2")), "bad --node made the directory")


def _age(path):
    """Sets the file's times an hour back, so a later write shows."""
    t = time.time() - 3600
    os.utime(path, (t, t))
    return os.stat(path).st_mtime


def _check_written_back(host, drop_before, cfg_before, minutes, node=0):
    drop = read(os.path.join(host, "PCEDOOR.DA%d" % node))
    cfg = read(os.path.join(host, "EXPRESS.CF%d" % node))
    left = le(drop, 0x525, 2, True)
    check(left in (minutes, minutes - 1), "TimeLeft written back as %d" % left)
    check(drop[:0x525] + drop[0x527:] == drop_before[:0x525] + drop_before[0x527:],
          "drop file bytes changed beyond TimeLeft")
    check(cfg == cfg_before, "configuration not written back as read")


def test_pager_local_run_writes_records_back():
    # With PCEXPRESS naming the host directory, and without it in the host directory
    # itself with the node given by -N.
    for node, use_pcexpress in ((0, True), (3, False)):
        with tempfile.TemporaryDirectory() as tmp:
            host = init(tmp, node)
            drop_path = os.path.join(host, "PCEDOOR.DA%d" % node)
            cfg_path = os.path.join(host, "EXPRESS.CF%d" % node)
            check(pcehost("set", drop_path, "TimeLeft=30")[0] == 0, "set")
            drop_before, cfg_before = read(drop_path), read(cfg_path)
            old_drop, old_cfg = _age(drop_path), _age(cfg_path)
            env = {"VANTOR_SCREEN_DUMP": os.path.join(tmp, "screen.txt")}
            if use_pcexpress:
                env["PCEXPRESS"] = dos_name(host)
            args = [KEOPAGER] + ([] if node == 0 else ["-N%d" % node])
            p = PtyRun(args, cwd=host, env=clean_env(**env))
            try:
                check(p.wait_for("Reason:"), "no reason prompt:\n" + p.text())
                p.send("\r")
                rc = p.wait_exit(30)
                check(rc == 0, "exit code %r" % rc)
            finally:
                p.close()
            check(os.stat(drop_path).st_mtime > old_drop, "drop file not written back")
            check(os.stat(cfg_path).st_mtime > old_cfg, "configuration not written back")
            _check_written_back(host, drop_before, cfg_before, 30, node)


def _run_with_caller(host, answer=b"\r"):
    """Runs the pager with a caller on COM1 (one end of a socket pair); returns the exit
    code and every byte the caller received."""
    door_end, caller = socket.socketpair()
    env = clean_env(PCEXPRESS=dos_name(host), VANTOR_COM1="fd:%d" % door_end.fileno(),
                    VANTOR_CONSOLE="headless")
    p = subprocess.Popen([KEOPAGER], cwd=host, env=env, pass_fds=[door_end.fileno()],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    door_end.close()
    got = b""
    answered = False
    end = time.time() + 30
    try:
        while time.time() < end:
            r, _, _ = select.select([caller], [], [], 0.1)
            if r:
                data = caller.recv(65536)
                if not data:
                    break
                got += data
            if not answered and b"Reason:" in got:
                caller.sendall(answer)
                answered = True
            if p.poll() is not None and not r:
                break
        return p.wait(10), got
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        caller.close()


def test_pager_with_caller_shows_demo_and_writes_records_back():
    with tempfile.TemporaryDirectory() as tmp:
        host = init(tmp)
        drop_path = os.path.join(host, "PCEDOOR.DA0")
        demo_ans = read(os.path.join(host, "DEMO.ANS"))
        demo_asc = read(os.path.join(host, "DEMO.ASC"))
        for ansi, demo in ((1, demo_ans), (0, demo_asc)):
            check(pcehost("set", drop_path, "LocalLogin=0", "ComPort=1", "TimeLeft=45",
                          "AnsiGraphics=%d" % ansi)[0] == 0, "set")
            drop_before = read(drop_path)
            cfg_before = read(os.path.join(host, "EXPRESS.CF0"))
            rc, got = _run_with_caller(host)
            check(rc == 0, "exit code %r, caller got %r" % (rc, got[:200]))
            # The DEMO screen right after the first clear screen and line end, whole.
            start = got.find(b"\x1b[2J\r\n")
            check(start >= 0 and got[start + 6:].startswith(demo),
                  "ANSI %d: DEMO not shown: %r" % (ansi, got[:300]))
            check(b"Reason:" in got and b"Keo pager" in got, "paging screen or credit missing")
            _check_written_back(host, drop_before, cfg_before, 45)
        # Without any DEMO screen only the line end comes between the first clear screen
        # and the paging screen's colours and clear screen.
        for ext in (".ANS", ".ASC"):
            os.remove(os.path.join(host, "DEMO" + ext))
        rc, got = _run_with_caller(host)
        start = got.find(b"\x1b[2J\r\n")
        between = got[start + 6:got.find(b"\x1b[2J", start + 1)] if start >= 0 else b"?"
        check(rc == 0 and re.sub(rb"\x1b\[[0-9;]*m", b"", between) == b"\r\n",
              "no DEMO: rc %r, between the clear screens %r" % (rc, between))


if __name__ == "__main__":
    harness.run_cases([
        test_help_and_usage_exit_codes,
        test_init_writes_a_plausible_host_directory,
        test_set_changes_only_the_named_fields,
        test_bad_values_name_the_field_and_write_nothing,
        test_pager_local_run_writes_records_back,
        test_pager_with_caller_shows_demo_and_writes_records_back,
    ])
