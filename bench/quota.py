"""Paired runs of edge_ratio builds under a cgroup CPU quota and under an
affinity mask of as many CPUs, alternating, with medians and min-max.

    python3 bench/quota.py --group CGROUP_DIR --cpus 0,1 [--runs 11] FILE BIN...

CGROUP_DIR is a cgroup directory (v2, or v1 in the cpu hierarchy) that has
the quota set already; each quota run moves itself there before it starts.
On cgroup v2, as root:
    mkdir /sys/fs/cgroup/q2 && echo '200000 100000' > /sys/fs/cgroup/q2/cpu.max
On cgroup v1:
    mkdir /sys/fs/cgroup/cpu/q2 && echo 200000 > /sys/fs/cgroup/cpu/q2/cpu.cfs_quota_us
FILE.answer, if present (as bench/run.sh leaves next to its files), is the
expected answer; otherwise all runs must agree."""

import argparse
import os
import statistics
import subprocess
import sys
import time


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--group", required=True)
    p.add_argument("--cpus", required=True)
    p.add_argument("--runs", type=int, default=11)
    p.add_argument("file")
    p.add_argument("binaries", nargs="+")
    a = p.parse_args()
    procs = os.path.join(a.group, "cgroup.procs")
    if not os.access(procs, os.W_OK):
        sys.exit(f"quota.py: cannot write {procs}: make the cgroup and run as root (see --help)")
    answer_path = os.path.splitext(a.file)[0] + ".answer"
    expected = open(answer_path).read().strip() if os.path.exists(answer_path) else None
    commands = {}
    for b in a.binaries:
        commands[(b, "quota")] = ["sh", "-c", 'echo $$ > "$2" && exec "$0" < "$1"', b, a.file, procs]
        commands[(b, "taskset")] = ["sh", "-c", f'exec taskset -c {a.cpus} "$0" < "$1"', b, a.file]
    times = {k: [] for k in commands}
    seen = set()
    for _ in range(a.runs):
        for key, argv in commands.items():
            start = time.perf_counter()
            run = subprocess.run(argv, capture_output=True, text=True)
            times[key].append(time.perf_counter() - start)
            if run.returncode != 0:
                sys.exit(f"quota.py: {key[0]} ({key[1]}) FAILED, exit {run.returncode}: {run.stderr.strip()}")
            if expected is not None and run.stdout != expected:
                sys.exit(f"quota.py: {key[0]} ({key[1]}) gave a WRONG answer {run.stdout!r}, expected {expected!r}")
            seen.add(run.stdout)
    if len(seen) > 1:
        sys.exit(f"quota.py: answers differ: {sorted(seen)}")
    quota = open(os.path.join(a.group, "cpu.max")).read().strip() if os.path.exists(os.path.join(a.group, "cpu.max")) \
        else open(os.path.join(a.group, "cpu.cfs_quota_us")).read().strip() + " per " + \
        open(os.path.join(a.group, "cpu.cfs_period_us")).read().strip()
    print(f"{a.file}, quota {quota} vs taskset -c {a.cpus}, {a.runs} paired runs; load {open('/proc/loadavg').read().split()[0]}")
    print("| build | under the quota, s | taskset, s | quota ÷ taskset |")
    print("|---|---:|---:|---:|")
    for b in a.binaries:
        q, t = times[(b, "quota")], times[(b, "taskset")]
        r = [x / y for x, y in zip(q, t)]
        print(f"| `{b}` | {statistics.median(q):.3f} ({min(q):.3f}–{max(q):.3f}) | "
              f"{statistics.median(t):.3f} ({min(t):.3f}–{max(t):.3f}) | "
              f"{statistics.median(r):.2f} ({min(r):.2f}–{max(r):.2f}) |")
    if len(a.binaries) > 1:
        first = times[(a.binaries[0], "quota")]
        for b in a.binaries[1:]:
            r = [x / y for x, y in zip(first, times[(b, "quota")])]
            print(f"\nunder the quota, `{a.binaries[0]}` ÷ `{b}`: {statistics.median(r):.2f} ({min(r):.2f}–{max(r):.2f})")


if __name__ == "__main__":
    main()
