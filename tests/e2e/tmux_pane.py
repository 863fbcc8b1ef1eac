"""A shell in a pane of a private tmux server: what a sysop's terminal shows (text and
attributes) and the modes the programs left it in, read back the way tmux keeps them."""

import os
import shutil
import subprocess
import tempfile
import time

from harness import Fail

PROMPT = "pane$"

# Pane modes a program can leave behind; tmux keeps them per pane.
MODE_FLAGS = ("cursor_flag", "insert_flag", "keypad_cursor_flag", "keypad_flag",
              "wrap_flag", "origin_flag", "mouse_any_flag", "alternate_on",
              "scroll_region_upper", "scroll_region_lower")


class Pane:
    def __init__(self, cols=80, rows=25, env=None):
        if not shutil.which("tmux"):
            raise Fail("tmux is not installed")
        self.dir = tempfile.mkdtemp(prefix="pane")
        self.sock = os.path.join(self.dir, "tmux.sock")
        self.env = dict(os.environ if env is None else env)
        self.env.pop("TMUX", None)
        rc = os.path.join(self.dir, "shrc")
        with open(rc, "w") as f:
            f.write("PS1='%s '\n" % PROMPT + "unset PROMPT_COMMAND\nbind 'set enable-bracketed-paste off' "
                    "2>/dev/null\n")
        self._tmux("-f", "/dev/null", "new-session", "-d", "-x", str(cols), "-y", str(rows),
                   "bash --noprofile --rcfile %s -i" % rc)
        self._tmux("set-option", "-g", "status", "off")
        self.wait_for(PROMPT)

    def _tmux(self, *args):
        r = subprocess.run(["tmux", "-S", self.sock, *args], env=self.env,
                           capture_output=True, text=True, timeout=20)
        if r.returncode != 0:
            raise Fail("tmux %s: %s" % (args[0], r.stderr.strip()))
        return r.stdout

    def run(self, command):
        """Types a command line and Enter."""
        self._tmux("send-keys", "-t", "0", "-l", command)
        self._tmux("send-keys", "-t", "0", "Enter")

    def keys(self, *keys):
        """tmux key names (Enter, M-j) or literal text with a leading '-l'."""
        self._tmux("send-keys", "-t", "0", *keys)

    def text(self):
        return self._tmux("capture-pane", "-t", "0", "-p")

    def styled(self):
        """The pane with each cell's attributes as escape sequences."""
        return self._tmux("capture-pane", "-t", "0", "-p", "-e")

    def modes(self):
        fmt = " ".join("%s=#{%s}" % (f, f) for f in MODE_FLAGS)
        return self._tmux("display-message", "-t", "0", "-p", fmt).strip()

    def wait_for(self, needle, timeout=15.0):
        end = time.time() + timeout
        while True:
            t = self.text()
            if needle in t:
                return t
            if time.time() >= end:
                raise Fail("%r not seen within %.0f s; the pane shows:\n%s" %
                           (needle, timeout, t))
            time.sleep(0.05)

    def wait_prompt(self, timeout=30.0):
        """Waits until the shell prompts again (its prompt is the last line shown)."""
        end = time.time() + timeout
        while True:
            t = self.text()
            lines = [l for l in t.split("\n") if l.strip()]
            if lines and lines[-1].startswith(PROMPT):
                return t
            if time.time() >= end:
                raise Fail("no prompt came back within %.0f s; the pane shows:\n%s" %
                           (timeout, t))
            time.sleep(0.05)

    def close(self):
        try:
            self._tmux("kill-server")
        except Fail:
            pass
        shutil.rmtree(self.dir, ignore_errors=True)
