"""Paired runs of edge_ratio builds on all CPUs, idle and while other
processes keep some CPUs busy, alternating, with medians and min-max.

    python3 bench/busy.py [--busy 3] [--runs 11] FILE BIN...

Before each busy run, --busy processes that spin with no affinity are
started (and given 50 ms to be running); they are stopped after it.
FILE.answer, if present (as bench/run.sh leaves next to its files), is the
expected answer; otherwise all runs must agree."""

import argparse
import os
import subprocess
import sys
import time

from paired import check_run, expected_answer, ratio_spread, spread, warm

SPIN = "while True: pass"


def timed_run(binary, path):
    with open(path, "rb") as stdin:
        start = time.perf_counter()
        run = subprocess.run([binary], stdin=stdin, capture_output=True, text=True)
        return time.perf_counter() - start, run


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--busy", type=int, default=3)
    p.add_argument("--runs", type=int, default=11)
    p.add_argument("file")
    p.add_argument("binaries", nargs="+")
    a = p.parse_args()
    if a.busy < 1 or a.runs < 1:
        sys.exit("busy.py: --busy and --runs must be at least 1")
    expected = expected_answer("busy.py", a.file, a.binaries)
    times = {(b, mode): [] for b in a.binaries for mode in ("idle", "busy")}
    seen = set()

    def record(b, mode):
        seconds, run = timed_run(b, a.file)
        times[(b, mode)].append(seconds)
        check_run("busy.py", b, mode, run.returncode, run.stdout, run.stderr, expected, seen)

    for i in range(a.runs):
        warm(a.file)
        order = a.binaries if i % 2 == 0 else a.binaries[::-1]
        for b in order:
            record(b, "idle")
        spinners = [subprocess.Popen([sys.executable, "-c", SPIN]) for _ in range(a.busy)]
        try:
            time.sleep(0.05)
            for b in order:
                record(b, "busy")
        finally:
            for s in spinners:
                s.kill()
            for s in spinners:
                s.wait()
    if len(seen) > 1:
        sys.exit(f"busy.py: answers differ: {sorted(seen)}")
    print(f"{a.file}, {a.busy} spinning processes vs idle, {a.runs} paired runs, "
          f"{os.cpu_count()} CPUs; load {open('/proc/loadavg').read().split()[0]}")
    print("| build | idle, s | busy, s | busy ÷ idle |")
    print("|---|---:|---:|---:|")
    for b in a.binaries:
        idle, busy = times[(b, "idle")], times[(b, "busy")]
        print(f"| `{b}` | {spread(idle, 4)} | {spread(busy, 4)} | {ratio_spread(busy, idle)} |")

if __name__ == "__main__":
    main()
