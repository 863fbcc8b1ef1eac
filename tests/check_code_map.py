#!/usr/bin/env python3
"""Every file of the tree has its line in CODE-MAP.md, and every file the map names exists.

A file counts as mapped when the map names it by its path below its section's folder, by
its own name in a section of its folder, or (for seeds and goldens) when its folder is named.
Run from anywhere: the tree is the parent of this script's folder."""
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
# Folders whose contents are data, mapped as one line for the folder.
DATA_DIRS = ("fuzz/corpus/", "tests/e2e/golden/")


def tracked_files():
    try:
        out = subprocess.run(["git", "-C", str(ROOT), "ls-files"], capture_output=True,
                             text=True, check=True).stdout.split()
        if out:
            return out
    except (OSError, subprocess.CalledProcessError):
        pass
    # Not a git checkout (an unpacked source tree): every file but build output.
    return [str(p.relative_to(ROOT)) for p in ROOT.rglob("*")
            if p.is_file() and not p.relative_to(ROOT).parts[0].startswith(("build", ".git"))
            and "__pycache__" not in p.parts]


FILE_NAME = re.compile(r"[\w@.-]+\.(cpp|h|py|sh|md|txt|1|conf|socket|service)$|^\.[\w/]+$")


def main():
    text = (ROOT / "CODE-MAP.md").read_text(encoding="utf-8")
    files = set(tracked_files())
    # Each "## folder/" or "### folder/" heading scopes the names in backticks under it: a
    # name is a path below the heading's folder or below that folder's parent.
    names = set()
    stale = []
    for section in re.split(r"^#{2,3} ", text, flags=re.M)[1:]:
        heading, _, body = section.partition("\n")
        folders = [f.rstrip("/") + "/" for f in re.findall(r"([\w./-]+/)", heading)] or [""]
        scopes = set(folders) | {f.rstrip("/").rpartition("/")[0] + "/" for f in folders} | {""}
        scopes = {s.lstrip("/") for s in scopes}
        for name in re.findall(r"`([^`\s]+)`", body):
            paths = {scope + name for scope in scopes}
            names |= paths
            if "*" not in name and "<" not in name and FILE_NAME.search(name.rsplit("/", 1)[-1]) and not (paths & files) and \
                    not any((ROOT / p).exists() for p in paths):
                stale.append(name)
    missing = [f for f in sorted(files)
               if not f.startswith(DATA_DIRS) and not f.endswith(".md") and f not in names]
    for f in missing:
        print("CODE-MAP.md has no line for %s: add one under its folder" % f)
    for name in stale:
        print("CODE-MAP.md names %s, which is not in the tree" % name)
    return 1 if missing or stale else 0


if __name__ == "__main__":
    sys.exit(main())
