#!/usr/bin/env python3
"""The layer rule, checked on the sources: pager -> doorkit -> (textutil, comm, shell) ->
platform -> machine. A folder includes its own headers and those of the layers below it,
never one above it or beside it; and above platform/ only the C++ standard library is
included, so nothing there can call Linux directly. Prints every breach and exits 1.

usage: check_layers.py SRC_DIR"""

import os
import re
import sys

# Each folder of src/ and the folders it may include besides its own.
MAY_INCLUDE = {
    "machine": set(),
    "platform": {"machine"},
    "textutil": {"platform", "machine"},
    "comm": {"platform", "machine"},
    "shell": {"platform", "machine"},
    "doorkit": {"textutil", "comm", "shell", "platform", "machine"},
    "pager": {"doorkit", "textutil", "comm", "shell", "platform", "machine"},
}
# Folders written against the run time and the machine's services only.
ABOVE_PLATFORM = {"textutil", "comm", "shell", "doorkit", "pager"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def breaches(src):
    found = []
    for folder in sorted(os.listdir(src)):
        top = os.path.join(src, folder)
        if not os.path.isdir(top):
            continue
        if folder not in MAY_INCLUDE:
            found.append("%s/: a folder the layer rule does not know; add it to %s" %
                         (folder, os.path.basename(__file__)))
            continue
        for root, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(root, name)
                rel = os.path.relpath(path, src)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for n, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        kind, target = m.groups()
                        where = "%s:%d: #include %s%s%s" % (
                            rel, n, kind, target, '"' if kind == '"' else ">")
                        if kind == '"':
                            head = target.split("/")[0] if "/" in target else folder
                            if head != folder and head not in MAY_INCLUDE[folder]:
                                found.append("%s: %s/ may not include %s/" % (where, folder, head))
                        elif folder in ABOVE_PLATFORM and target.endswith(".h"):
                            found.append("%s: above platform/ only the C++ standard library"
                                         % where)
    return found


def main(argv):
    if argv and argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    if len(argv) != 1:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    src = argv[0]
    if not os.path.isdir(src):
        print("check_layers.py: %s: not a directory" % src, file=sys.stderr)
        return 2
    found = breaches(src)
    for b in found:
        print(b)
    if found:
        print("%d include(s) break the layer rule" % len(found))
        return 1
    print("layer rule holds for %s" % src)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
