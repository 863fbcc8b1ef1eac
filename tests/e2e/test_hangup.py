"""Ten calls whose caller hangs up at a random moment: each ends with 99 (or 0 once the
bar is full), never hangs, and leaves both host records written back whole."""

import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

import hangup_reliability  # noqa: E402

if __name__ == "__main__":
    seed = random.randrange(1 << 30)
    sys.exit(hangup_reliability.main(["10", "--seed", str(seed)]))
