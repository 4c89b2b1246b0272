"""What bench/quota.py and bench/busy.py share: their inputs checked, the
file read into the page cache, each run's outcome checked, and the
figures of paired runs."""

import os
import statistics
import sys


def expected_answer(script, path, binaries):
    """Exits naming what is wrong with the inputs; else the answer in
    PATH's .answer file, if there is one."""
    if not os.access(path, os.R_OK):
        sys.exit(f"{script}: cannot read {path}")
    for b in binaries:
        if not os.access(b, os.X_OK):
            sys.exit(f"{script}: {b} is not an executable file")
    answer_path = os.path.splitext(path)[0] + ".answer"
    return open(answer_path).read().strip() if os.path.exists(answer_path) else None


def warm(path):
    # The page cache of a file left alone for a minute may be reclaimed
    # (proactive reclaim runs on some virtual machines): read it again.
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


def check_run(script, binary, mode, status, out, err, expected, seen):
    """Exits on a failed run or a wrong answer; else notes the answer."""
    if status != 0:
        sys.exit(f"{script}: {binary} ({mode}) FAILED, exit {status}: {err.strip()}")
    if expected is not None and out != expected:
        sys.exit(f"{script}: {binary} ({mode}) gave a WRONG answer {out!r}, expected {expected!r}")
    seen.add(out)


def spread(values, digits=3):
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}–{max(values):.{digits}f})"


def ratio_spread(numerators, denominators):
    return spread([x / y for x, y in zip(numerators, denominators)], 2)
