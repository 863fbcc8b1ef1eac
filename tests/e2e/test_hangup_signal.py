"""The host hangs up with SIGHUP while the door's output is still waiting for a caller who
does not read: the door ends through its exit handler all the same, with 99 and both host
records written back, through the UART and the FOSSIL driver."""

import os
import signal
import tempfile
import time

import harness
from harness import PtyRun, check, clean_env, KEOPAGER
from remote_caller import read_records, make_host
from test_held_output import DEMO_BYTES, DeafCaller, bytes_read, check_records_back


def sighup_while_held(driver_fields):
    with tempfile.TemporaryDirectory() as tmp:
        host = make_host(tmp, **driver_fields)
        with open(os.path.join(tmp, "DEMO.ANS"), "wb") as f:
            f.write((b"Nobody reads this line. " * 80 + b"\r\n") * (DEMO_BYTES // 1922))
        before = read_records(host)
        started = time.time_ns()
        caller = DeafCaller()
        env = clean_env(PCEXPRESS=host, VANTOR_COM1=caller.endpoint)
        local = PtyRun([KEOPAGER, "-N1"], cwd=tmp, env=env)
        try:
            caller.accept()
            # Held: the door reads no more of its screen file while the line takes nothing.
            last, end = -1, time.time() + 10
            while time.time() < end:
                local.pump(0.25)
                now = bytes_read(local.proc.pid)
                if now == last:
                    break
                last = now
            local.proc.send_signal(signal.SIGHUP)
            rc = local.wait_exit(20)
            check(rc == 99, "exit code %r, want 99" % rc)
            check_records_back(before, host, started)
        finally:
            local.close()
            caller.close()


def test_sighup_while_output_is_held_ends_with_99_and_the_records():
    for what, fields in [("UART", {}), ("FOSSIL", {"PortDriver": 3})]:
        try:
            sighup_while_held(fields)
        except harness.Fail as e:
            raise harness.Fail("%s: %s" % (what, e))


if __name__ == "__main__":
    harness.run_cases([test_sighup_while_output_is_held_ends_with_99_and_the_records])
