#!/usr/bin/env python3
"""A smallest host that passes the caller's socket to the door with DOOR32.SYS: it waits
for one telnet caller on PORT, writes NODE_DIR/DOOR32.SYS naming the connection's
descriptor, and runs DOOR (door32-door.sh NODE_DIR by default) with that descriptor
inherited.
    door32-host.py PORT NODE_DIR [DOOR ...]"""

import os
import socket
import subprocess
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    port, node_dir = int(sys.argv[1]), sys.argv[2]
    door = sys.argv[3:] or [os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                         "door32-door.sh"), node_dir]
    listener = socket.create_server(("", port))
    print("waiting for a caller on port %d" % listener.getsockname()[1], flush=True)
    conn, peer = listener.accept()
    listener.close()
    fd = conn.fileno()
    os.set_inheritable(fd, True)
    lines = [
        "2",             # comm type: telnet
        str(fd),         # the socket's descriptor, inherited by the door
        "0",             # baud rate
        "door32-host 1.0",
        "1",             # user record number
        "Jo Caller",     # real name
        "jo",            # handle
        "20",            # security level
        "60",            # minutes left
        "1",             # emulation: ANSI
        "1",             # node
    ]
    with open(os.path.join(node_dir, "DOOR32.SYS"), "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    rc = subprocess.call(door, pass_fds=(fd,))
    conn.close()
    print("door exit code: %d" % rc)
    sys.exit(rc)


if __name__ == "__main__":
    main()
