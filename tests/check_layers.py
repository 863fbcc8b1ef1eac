#!/usr/bin/env python3
"""The layer rule, checked on the sources: pager -> doorkit -> (textutil, comm, shell) ->
platform -> edge -> machine. A folder includes its own headers and those of the layers below
it, never one above it or beside it; machine/ (the emulated PC) includes nothing of edge/
(its Linux side), which reaches the chips only through the backend interfaces machine/
defines. Above platform/ only the C++ standard library is included, so nothing there can
call Linux directly. Inside a folder too every include runs down: no unit (a header and
its source) reaches itself again through its includes. That holds without exception inside
machine/ (its dos/ with it) and edge/; above them the one circle allowed is the kit's own
re-entrancy, named in INHERENT_CIRCLES with its reason. Prints every breach and exits 1.

With --graph, prints the include graph of the tree instead (one line per file: what it
includes of the tree) and every include circle (files that reach each other through their
includes, a header and its source counted as one), and exits 0.

usage: check_layers.py [--graph] SRC_DIR"""

import os
import re
import sys

# Each folder of src/ and the folders it may include besides its own.
MAY_INCLUDE = {
    "machine": set(),
    "edge": {"machine"},
    "platform": {"edge", "machine"},
    "textutil": {"platform", "edge", "machine"},
    "comm": {"platform", "edge", "machine"},
    "shell": {"platform", "edge", "machine"},
    "doorkit": {"textutil", "comm", "shell", "platform", "edge", "machine"},
    "pager": {"doorkit", "textutil", "comm", "shell", "platform", "edge", "machine"},
}
# Folders written against the run time and the machine's services only.
ABOVE_PLATFORM = {"textutil", "comm", "shell", "doorkit", "pager"}
# The include circles that are the kit's own re-entrancy rather than a knot, each with why.
# A circle that gains or loses a unit is a new circle and is refused.
INHERENT_CIRCLES = {
    frozenset({"doorkit/key_input", "doorkit/screen_files"}):
        "a key wait ends an inactive call with the TIMEOUT screen file, whose More prompt "
        "waits for a key",
}
# Folders in which no circle is allowed at all.
NO_CIRCLES = {"machine", "edge"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def sources(src):
    """(folder, path relative to src) of every header and source, folders in order."""
    for folder in sorted(os.listdir(src)):
        top = os.path.join(src, folder)
        if not os.path.isdir(top):
            continue
        for root, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                if name.endswith((".h", ".cpp")):
                    yield folder, os.path.relpath(os.path.join(root, name), src)


def includes(src, rel):
    """(line number, kind, target) of every include in one file."""
    with open(os.path.join(src, rel), encoding="utf-8", errors="replace") as f:
        for n, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield n, m.group(1), m.group(2)


def breaches(src):
    found = []
    for folder in sorted(os.listdir(src)):
        if os.path.isdir(os.path.join(src, folder)) and folder not in MAY_INCLUDE:
            found.append("%s/: a folder the layer rule does not know; add it to %s" %
                         (folder, os.path.basename(__file__)))
    for folder, rel in sources(src):
        if folder not in MAY_INCLUDE:
            continue
        for n, kind, target in includes(src, rel):
            where = "%s:%d: #include %s%s%s" % (rel, n, kind, target, '"' if kind == '"' else ">")
            if kind == '"':
                head = target.split("/")[0] if "/" in target else folder
                if head != folder and head not in MAY_INCLUDE[folder]:
                    found.append("%s: %s/ may not include %s/" % (where, folder, head))
            elif folder in ABOVE_PLATFORM and target.endswith(".h"):
                found.append("%s: above platform/ only the C++ standard library" % where)
    return found


def circle_breaches(src):
    """Every include circle that is not one of the inherent ones."""
    found = []
    for c in circles(graph(src)):
        where = " ".join(c)
        folders = {u.split("/")[0] for u in c}
        if folders & NO_CIRCLES:
            found.append("include circle %s: none is allowed inside %s/" %
                         (where, "/, ".join(sorted(folders & NO_CIRCLES))))
        elif frozenset(c) not in INHERENT_CIRCLES:
            found.append("include circle %s: move the shared piece into its own unit, or "
                         "let the lower one be handed what it calls at start" % where)
    return found


def unit(path):
    """A header and its source are one unit of the graph."""
    return os.path.splitext(path)[0]


def graph(src):
    """Each unit and the units of the tree it includes."""
    edges = {}
    for _, rel in sources(src):
        u = unit(rel)
        edges.setdefault(u, set())
        for _, kind, target in includes(src, rel):
            if kind == '"' and os.path.isfile(os.path.join(src, target)) and unit(target) != u:
                edges[u].add(unit(target))
    return edges


def circles(edges):
    """The strongly connected sets of more than one unit (Tarjan), each sorted."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            members = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                members.append(w)
                if w == v:
                    break
            if len(members) > 1:
                found.append(sorted(members))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return sorted(found)


def print_graph(src):
    edges = graph(src)
    for u in sorted(edges):
        print("%s: %s" % (u, " ".join(sorted(edges[u]))))
    found = circles(edges)
    for c in found:
        why = INHERENT_CIRCLES.get(frozenset(c))
        print("circle (%d): %s%s" % (len(c), " ".join(c), " (inherent: %s)" % why if why else ""))
    print("%d unit(s), %d include(s), %d circle(s)" %
          (len(edges), sum(len(t) for t in edges.values()), len(found)))


def main(argv):
    if argv and argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    show_graph = bool(argv) and argv[0] == "--graph"
    if show_graph:
        argv = argv[1:]
    if len(argv) != 1:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    src = argv[0]
    if not os.path.isdir(src):
        print("check_layers.py: %s: not a directory" % src, file=sys.stderr)
        return 2
    if show_graph:
        print_graph(src)
        return 0
    found = breaches(src) + circle_breaches(src)
    for b in found:
        print(b)
    if found:
        print("%d breach(es) of the layer rule" % len(found))
        return 1
    print("layer rule holds for %s" % src)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
