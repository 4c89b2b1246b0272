"""Paired runs of edge_ratio builds under a cgroup CPU quota and under an
affinity mask of as many CPUs, alternating, with medians and min-max.

    python3 bench/quota.py --group CGROUP_DIR --cpus 0,1 [--runs 11] FILE BIN...

CGROUP_DIR is a cgroup directory (v2, or v1 in the cpu hierarchy) that has
the quota set already. Each quota run moves itself there, and each taskset
run sets its affinity, before its clock starts: a move between cgroups waits
for an RCU grace period, some 15 ms here, which is not the run's time.
On cgroup v2, as root:
    mkdir /sys/fs/cgroup/q2 && echo '200000 100000' > /sys/fs/cgroup/q2/cpu.max
On cgroup v1:
    mkdir /sys/fs/cgroup/cpu/q2 && echo 200000 > /sys/fs/cgroup/cpu/q2/cpu.cfs_quota_us
FILE.answer, if present (as bench/run.sh leaves next to its files), is the
expected answer; otherwise all runs must agree."""

import argparse
import os
import sys
import time

from paired import check_run, expected_answer, ratio_spread, spread, warm


def parse_cpus(text):
    """A taskset-style list such as 0,1 or 0-3,8."""
    cpus = set()
    for part in text.split(","):
        low, _, high = part.partition("-")
        cpus.update(range(int(low), int(high or low) + 1))
    return cpus


def write_pid(procs):
    with open(procs, "w") as f:
        f.write(str(os.getpid()))


def timed_run(binary, path, setup):
    """Runs binary < path after setup() has run in the child, and times it
    from the exec on. Moving into a cgroup waits for an RCU grace period,
    milliseconds that belong to the harness, not to the run."""
    ready_r, ready_w = os.pipe()
    go_r, go_w = os.pipe()
    out_r, out_w = os.pipe()
    err_r, err_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(ready_r), os.close(go_w), os.close(out_r), os.close(err_r)
            setup()
            fd = os.open(path, os.O_RDONLY)
            os.dup2(fd, 0), os.dup2(out_w, 1), os.dup2(err_w, 2)
            os.write(ready_w, b"r")
            os.read(go_r, 1)
            os.execv(binary, [binary])
        except OSError as e:
            os.write(2, f"{e}\n".encode())
        finally:
            os._exit(127)
    for fd in (ready_w, go_r, out_w, err_w):
        os.close(fd)
    if os.read(ready_r, 1) != b"r":
        os.waitpid(pid, 0)
        sys.exit(f"quota.py: could not start {binary} (setup failed)")
    start = time.perf_counter()
    os.write(go_w, b"g")
    # Outputs are a few bytes, far under a pipe's capacity: read them after.
    _, status = os.waitpid(pid, 0)
    seconds = time.perf_counter() - start
    out = os.read(out_r, 1 << 16).decode()
    err = os.read(err_r, 1 << 16).decode()
    for fd in (ready_r, go_w, out_r, err_r):
        os.close(fd)
    return seconds, os.waitstatus_to_exitcode(status), out, err


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--group", required=True)
    p.add_argument("--cpus", required=True)
    p.add_argument("--runs", type=int, default=11)
    p.add_argument("file")
    p.add_argument("binaries", nargs="+")
    a = p.parse_args()
    procs = os.path.join(a.group, "cgroup.procs")
    expected = expected_answer("quota.py", a.file, a.binaries)
    try:
        cpus = parse_cpus(a.cpus)
    except ValueError:
        sys.exit(f"quota.py: --cpus {a.cpus!r} is not a CPU list such as 0,1 or 0-3")
    if not os.access(procs, os.W_OK):
        sys.exit(f"quota.py: cannot write {procs}: make the cgroup and run as root (see --help)")
    setups = {"quota": lambda: write_pid(procs), "taskset": lambda: os.sched_setaffinity(0, cpus)}
    times = {(b, mode): [] for b in a.binaries for mode in setups}
    seen = set()
    for _ in range(a.runs):
        warm(a.file)
        for (b, mode), spent in times.items():
            seconds, status, out, err = timed_run(b, a.file, setups[mode])
            spent.append(seconds)
            check_run("quota.py", b, mode, status, out, err, expected, seen)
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
        print(f"| `{b}` | {spread(q)} | {spread(t)} | {ratio_spread(q, t)} |")
    first = times[(a.binaries[0], "quota")]
    for b in a.binaries[1:]:
        print(f"\nunder the quota, `{a.binaries[0]}` ÷ `{b}`: {ratio_spread(first, times[(b, 'quota')])}")

if __name__ == "__main__":
    main()
