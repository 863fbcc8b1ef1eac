"""The stress tool catches the faults it claims to: doors built from a copy of the tree with
one fault each (the minutes not written back, stale minutes, an overcharge, the lockout's
security level forgotten, the configuration never written back, the configuration written
back with the colours the door repaired) must each make tools/stress_nodes.py fail, for
the fault's own reason, while the unchanged door passes. One build tree serves every
door: each fault is a small edit of the copy, undone before the next, so only the edited
file is rebuilt."""

import os
import shutil
import subprocess
import sys
import tempfile

import harness
from harness import check

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TOOL = os.path.join(ROOT, "tools", "stress_nodes.py")
HOST_FILES = "src/doorkit/host_files.cpp"
SYSOP_KEYS = "src/doorkit/sysop_keys.cpp"
SET_MINUTES = "if (DoorState.TimeLimitOn) DoorInfo.SetTimeLeft(MinutesLeft());"
CONFIG_BACK = "WriteBack(HostFileName(\"EXPRESS.CF\"), g_config_raw, BbsConfigRec::kSize);"

# (what is broken, file, text as it stands, text of the broken door, what the tool must say)
FAULTS = [
    ("minutes not written back", HOST_FILES, SET_MINUTES, "", "minutes left written back"),
    ("stale minutes", HOST_FILES, SET_MINUTES,
     "if (DoorState.TimeLimitOn) DoorInfo.SetTimeLeft(DoorState.TimeLimit);",
     "minutes left written back"),
    ("an extra minute charged", HOST_FILES, SET_MINUTES,
     "if (DoorState.TimeLimitOn) DoorInfo.SetTimeLeft(MinutesLeft() - 1);",
     "minutes left written back"),
    ("the lockout's level forgotten", SYSOP_KEYS, "  DoorInfo.SetSecLevel(0);\n"
     "  rt::SetExitMeaning(\"the sysop locked", "  rt::SetExitMeaning(\"the sysop locked",
     "security level"),
    ("configuration not written back", HOST_FILES, CONFIG_BACK, "", "EXPRESS.CF0 was not written back"),
    ("repaired colours written back", HOST_FILES, CONFIG_BACK,
     "WriteBack(HostFileName(\"EXPRESS.CF\"), BbsConfig.bytes, BbsConfigRec::kSize);",
     "written back as"),
]

# A door charged a whole minute (the bar) and a locked-out caller, on nodes 0 and 1.
PLANS = "reason,lockout"


def copy_tree(dest):
    skip = shutil.ignore_patterns(".git", "build*", "__pycache__")
    for name in ("CMakeLists.txt", "src", "tools", "bench", "man", "README.md", "examples"):
        src = os.path.join(ROOT, name)
        if os.path.isdir(src):
            shutil.copytree(src, os.path.join(dest, name), ignore=skip)
        elif os.path.exists(src):
            shutil.copy2(src, os.path.join(dest, name))


def build(src, out):
    gen = ["-G", "Ninja"] if shutil.which("ninja") else []
    if not os.path.exists(os.path.join(out, "CMakeCache.txt")):
        r = subprocess.run(["cmake", "-S", src, "-B", out, *gen, "-DVANTOR_TESTS=OFF"],
                           capture_output=True, text=True)
        check(r.returncode == 0, "configure: %s" % r.stdout[-2000:] + r.stderr[-2000:])
    r = subprocess.run(["cmake", "--build", out, "-j4", "--target", "keopager", "pcehost"],
                       capture_output=True, text=True)
    check(r.returncode == 0, "build: %s" % r.stdout[-3000:] + r.stderr[-2000:])


def run_tool(build_dir):
    r = subprocess.run([sys.executable, TOOL, "--build", build_dir, "--nodes", "2",
                        "--rounds", "1", "--plans", PLANS, "--seed", "5", "--timeout", "40"],
                       capture_output=True, text=True, timeout=240)
    return r.returncode, r.stdout + r.stderr


def test_each_broken_door_fails_the_tool_and_the_sound_one_passes():
    with tempfile.TemporaryDirectory(prefix="stress-tool-") as tmp:
        src, out = os.path.join(tmp, "src"), os.path.join(tmp, "build")
        os.mkdir(src)
        copy_tree(src)
        build(src, out)
        rc, text = run_tool(out)
        check(rc == 0, "the unchanged door failed the tool:\n%s" % text)
        for what, name, old, new, says in FAULTS:
            path = os.path.join(src, name)
            with open(path) as f:
                sound = f.read()
            # An edit that no longer finds its text would test the sound door twice.
            check(sound.count(old) == 1, "%s: %r is not in %s once" % (what, old, name))
            with open(path, "w") as f:
                f.write(sound.replace(old, new))
            try:
                build(src, out)
                rc, text = run_tool(out)
            finally:
                with open(path, "w") as f:
                    f.write(sound)
            check(rc == 1, "%s: the tool gave %d:\n%s" % (what, rc, text))
            check(says in text, "%s: the tool failed, but not saying %r:\n%s" % (what, says, text))


if __name__ == "__main__":
    harness.run_cases([test_each_broken_door_fails_the_tool_and_the_sound_one_passes])
