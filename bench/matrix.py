"""The benchmark matrix behind bench/run.sh: generates (or reuses) one file per
shape, times every comparison in paired, alternating runs, checks every answer
and writes a Markdown report, a TSV of the figures and an SVG chart.

Run through bench/run.sh, which checks the arguments and the tools first."""

import argparse
import hashlib
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

DEFAULT_SHAPES = [
    "int3", "int6", "int10", "int19", "signed", "dec2", "dec6", "g17", "exp", "mix",
    "int6-crlf", "int6-tab", "int6-spaces", "int6-oneline", "int3-oneline", "mix-crlf",
    "int6-falling", "g17-falling", "exp-falling",
]


class Failure(Exception):
    """A run that exited non-zero, or gave another answer than expected."""


def say(*words):
    print(*words, file=sys.stderr, flush=True)


def rusage_seconds(usage):
    return usage.ru_utime + usage.ru_stime


def run(argv, stdin_path, cpus, scratch):
    """One run of argv with stdin from a file, or from `cat FILE |` when
    argv[0] is "pipe:" (the rest being the reader). Returns wall seconds,
    CPU seconds of the reader (all its threads), its stdout, exit status
    and the first line of stderr."""
    affinity = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    out_path, err_path = os.path.join(scratch, "out"), os.path.join(scratch, "err")
    # cat's copy goes to /dev/null, as in `cat FILE > /dev/null`.
    out_target = os.devnull if argv[0] == "cat" else out_path
    with open(out_target, "wb") as out, open(err_path, "wb") as err:
        if argv[0] == "pipe:":
            start = time.perf_counter()
            feeder = subprocess.Popen(["cat", stdin_path], stdout=subprocess.PIPE, preexec_fn=affinity)
            reader = subprocess.Popen(argv[1:], stdin=feeder.stdout, stdout=out, stderr=err, preexec_fn=affinity)
            feeder.stdout.close()
            _, status, usage = os.wait4(reader.pid, 0)
            _, feeder_status, _ = os.wait4(feeder.pid, 0)
            wall = time.perf_counter() - start
            reader.returncode = feeder.returncode = 0  # reaped here, not by subprocess
        else:
            with open(stdin_path, "rb") as stdin:
                start = time.perf_counter()
                child = subprocess.Popen(argv, stdin=stdin, stdout=out, stderr=err, preexec_fn=affinity)
                _, status, usage = os.wait4(child.pid, 0)
                wall = time.perf_counter() - start
                child.returncode = 0
            feeder_status = 0
    code = os.waitstatus_to_exitcode(status)
    output = ""
    if out_target == out_path:
        with open(out_path, "rb") as f:
            output = f.read().decode(errors="replace")
    with open(err_path, "rb") as f:
        error = f.read().decode(errors="replace").strip().splitlines()
    if code == 0 and os.waitstatus_to_exitcode(feeder_status) not in (0, -13):
        code, error = os.waitstatus_to_exitcode(feeder_status), ["cat failed"]
    return wall, rusage_seconds(usage), output, code, error[0] if error else ""


def size_bytes(text):
    units = {"": 0, "K": 10, "M": 20, "G": 30, "T": 40}
    digits = text.rstrip("KMGTkmgt")
    return int(digits) << units[text[len(digits):].upper()]


def prepare(shape, args, key):
    """The file of a shape at the size and seed, and its expected answer;
    made under a temporary name and renamed, so a failed run leaves none."""
    data = os.path.join(args.dir, "data")
    os.makedirs(data, exist_ok=True)
    stem = f"{shape}-{args.size}-seed{args.seed}-{key}"
    path = os.path.join(data, stem + ".txt")
    answer = os.path.join(data, stem + ".answer")
    for name in os.listdir(data):  # from an older generator, or cut short
        same = name.startswith(f"{shape}-{args.size}-seed{args.seed}-") and not name.startswith(stem + ".")
        if same or (name.startswith(shape + "-") and name.endswith(".partial")):
            os.remove(os.path.join(data, name))
    if not (os.path.exists(path) and os.path.exists(answer)):
        partial = path + ".partial"
        t0 = time.time()
        with open(partial, "wb") as out:
            result = subprocess.run([args.generate, shape, args.size, str(args.seed), "--answer", answer + ".partial"],
                                    stdout=out, stderr=subprocess.PIPE)
        if result.returncode != 0:
            for p in (partial, answer + ".partial"):
                if os.path.exists(p):
                    os.remove(p)
            raise Failure(f"generate {shape} {args.size} failed: {result.stderr.decode().strip()}")
        os.replace(answer + ".partial", answer)
        os.replace(partial, path)
        say(f"  generated {path} in {time.time() - t0:.1f} s")
    with open(answer) as f:
        return path, f.read().strip()


def median_spread(values):
    return statistics.median(values), min(values), max(values)


class Measure:
    """Commands timed in turn, `reps` times, and compared by median."""

    def __init__(self, name, cpus, reps, commands):
        self.name, self.cpus, self.reps, self.commands = name, cpus, reps, commands
        self.wall = {c: [] for c in commands}
        self.cpu = {c: [] for c in commands}


def bench_shape(shape, args, key, scratch):
    path, expected = prepare(shape, args, key)
    nbytes = os.path.getsize(path)
    with open(path, "rb") as f:  # into the page cache
        while f.read(1 << 24):
            pass
    one, two = [min(os.sched_getaffinity(0))], sorted(os.sched_getaffinity(0))[:2]
    programs = {"new": [args.binary]}
    if args.baseline:
        programs["old"] = [args.baseline]
    cat = ["cat", path]
    measures = [
        Measure("one core", one, args.runs, {"cat": cat, **programs}),
        Measure("two CPUs", two, args.runs, {"cat": cat, **programs}),
        Measure("all CPUs", None, args.all_runs, {"cat": cat, **programs}),
        Measure("pipe", None, args.runs, {"drain": ["pipe:", args.drain],
                                          **{k: ["pipe:"] + v for k, v in programs.items()}}),
    ]
    problems = []
    answers = {}
    for rep in range(max(m.reps for m in measures)):
        for m in measures:
            if rep >= m.reps:
                continue
            # In turn forwards and backwards, so that no command always runs
            # right after another (a file's pages or the CPUs' clocks may
            # favour the second).
            order = list(m.commands.items())
            if rep % 2 == 1:
                order.reverse()
            for label, argv in order:
                stdin = "/dev/null" if label == "cat" else path
                wall, cpu, out, code, err = run(argv, stdin, m.cpus, scratch)
                m.wall[label].append(wall)
                m.cpu[label].append(cpu)
                if label in ("cat", "drain"):
                    if code != 0:
                        problems.append(f"{label} failed in the {m.name} runs (exit {code})")
                    continue
                who = "edge_ratio" if label == "new" else "baseline"
                if code != 0:
                    problems.append(f"{who} FAILED in the {m.name} runs: exit {code}: {err}")
                elif out != expected:
                    problems.append(f"{who} gave a WRONG answer in the {m.name} runs: {out[:60]!r}, expected {expected[:60]!r}")
                answers.setdefault(label, set()).add(out)
    for label, seen in answers.items():
        if len(seen) > 1:
            problems.append(f"{label}: answers differ between runs: {sorted(s[:40] for s in seen)}")
    # Peak memory from one more run each way through peak_rss: the rusage of
    # a child of this script counts the script's own memory, which the fork
    # copies, as the child's (see bench/peak_rss.cpp).
    peak = 0
    rss_path = os.path.join(scratch, "rss")
    for m in measures:
        argv = m.commands["new"]
        wrapped = (["pipe:", args.peak_rss, rss_path] + argv[1:] if argv[0] == "pipe:"
                   else [args.peak_rss, rss_path] + argv)
        _, _, out, code, err = run(wrapped, path, m.cpus, scratch)
        if code != 0:
            problems.append(f"edge_ratio FAILED in the {m.name} run for peak memory: exit {code}: {err}")
            continue
        if out != expected:
            problems.append(f"edge_ratio gave a WRONG answer in the {m.name} run for peak memory: {out[:60]!r}")
        with open(rss_path) as f:
            peak = max(peak, int(f.read()))
    return {"shape": shape, "bytes": nbytes, "expected": expected, "measures": measures, "peak_kib": peak,
            "problems": sorted(set(problems))}


def fmt_ratio(numer, denom):
    """Median ratio of paired runs and its min-max, as text."""
    ratios = [a / b for a, b in zip(numer, denom)]
    med, lo, hi = median_spread(ratios)
    return med, f"{med:.2f} ({lo:.2f}–{hi:.2f})"


def report(results, args, load_before, load_after):
    lines = []
    try:
        model = next(l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name"))
    except (OSError, StopIteration):
        model = platform.processor()
    lines.append(f"- edge_ratio: `{args.binary}`" + (f"; baseline: `{args.baseline}`" if args.baseline else ""))
    lines.append(f"- machine: {model}, {len(os.sched_getaffinity(0))} CPUs usable, Linux {platform.release()}; "
                 f"load average before {load_before}, after {load_after}")
    lines.append(f"- files of {args.size} per shape (seed {args.seed}), in the page cache; "
                 f"{args.runs} paired runs ({args.all_runs} on all CPUs), in turn forwards and backwards; "
                 "figures are medians of the per-pair ratios, (min–max) after them")
    lines.append("- one core = CPU " + str(min(os.sched_getaffinity(0))) + ", two CPUs = the first two usable; "
                 "`cat` and the drain run on the same CPUs as the program; pipe = `cat FILE |` into the program "
                 "vs into a reader that drains a 1 MiB pipe; CPU ratio = user+system time of all threads on all "
                 "CPUs over that on one core")
    lines.append("")
    head = ("| shape | MB/s one core | MB/s all CPUs | one core ÷ cat | two CPUs ÷ cat | all CPUs ÷ cat | pipe ÷ drain "
            "| CPU all ÷ one | peak RSS |")
    if args.baseline:
        head += " one core ÷ baseline | all CPUs ÷ baseline |"
    lines.append(head)
    lines.append("|" + "---|" * (head.count("|") - 1))
    rows = []
    for r in results:
        ms = {m.name: m for m in r["measures"]}
        cells = [r["shape"]]
        one = ms["one core"]
        cells.append(f"{r['bytes'] / statistics.median(one.wall['new']) / 1e6:.0f}")
        cells.append(f"{r['bytes'] / statistics.median(ms['all CPUs'].wall['new']) / 1e6:.0f}")
        figures = {}
        for name, ref in (("one core", "cat"), ("two CPUs", "cat"), ("all CPUs", "cat"), ("pipe", "drain")):
            m = ms[name]
            figures[name], text = fmt_ratio(m.wall["new"], m.wall[ref])
            cells.append(text)
        figures["cpu"], text = fmt_ratio(ms["all CPUs"].cpu["new"], one.cpu["new"][:len(ms["all CPUs"].cpu["new"])])
        cells.append(text)
        cells.append(f"{r['peak_kib'] / 1024:.1f} MiB")
        if args.baseline:
            for name in ("one core", "all CPUs"):
                cells.append(fmt_ratio(ms[name].wall["new"], ms[name].wall["old"])[1])
        if r["problems"]:
            cells[0] += " **FAILED**"
        lines.append("| " + " | ".join(cells) + " |")
        rows.append((r["shape"], figures))
    lines.append("")
    lines.append("Answers: " + ("every run gave the answer the generator computed for its file."
                                if not any(r["problems"] for r in results) else "**some runs failed or were wrong:**"))
    for r in results:
        for p in r["problems"]:
            lines.append(f"- {r['shape']}: {p}")
    lines.append("")
    lines.append("### Per shape")
    for r in results:
        lines.append("")
        lines.append(f"**{r['shape']}** ({r['bytes'] / 1e6:.0f} MB, answer `{r['expected'][:40]}`"
                     + ("…" if len(r["expected"]) > 40 else "") + ")")
        lines.append("")
        lines.append("| run | command | median s (min–max) | MB/s | ÷ reference | CPU s |")
        lines.append("|---|---|---:|---:|---:|---:|")
        for m in r["measures"]:
            ref = "drain" if m.name == "pipe" else "cat"
            for label in m.commands:
                med, lo, hi = median_spread(m.wall[label])
                command = {"cat": "cat FILE > /dev/null", "drain": "cat FILE | drain", "new": "edge_ratio",
                           "old": "baseline"}[label]
                if m.name == "pipe" and label in ("new", "old"):
                    command = "cat FILE | " + command
                elif label in ("new", "old"):
                    command += " < FILE"
                ratio = "" if label == ref else fmt_ratio(m.wall[label], m.wall[ref])[1]
                command = command.replace("|", "\\|")  # a pipe would end the table cell
                lines.append(f"| {m.name} | `{command}` | {med:.3f} ({lo:.3f}–{hi:.3f}) | "
                             f"{r['bytes'] / med / 1e6:.0f} | {ratio} | {statistics.median(m.cpu[label]):.3f} |")
    return "\n".join(lines) + "\n", rows


def chart(rows, tsv, svg, gnuplot):
    with open(tsv, "w") as f:
        f.write("# shape\tone_core_vs_cat\ttwo_cpus_vs_cat\tall_cpus_vs_cat\tpipe_vs_drain\tcpu_all_vs_one\n")
        for shape, fig in rows:
            f.write(f"{shape}\t{fig['one core']:.3f}\t{fig['two CPUs']:.3f}\t{fig['all CPUs']:.3f}\t"
                    f"{fig['pipe']:.3f}\t{fig['cpu']:.3f}\n")
    if not gnuplot:
        return False
    script = f"""
set terminal svg size 1200,560 dynamic noenhanced font 'sans,11' background rgb 'white'
set output '{svg}'
set title 'edge_ratio per shape: time vs cat or a pipe drain, CPU time vs one core (medians of paired runs; lower is better)'
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y 2
set ytics (0.25, 0.5, 1, 2, 4, 8, 16, 32)
set grid ytics
set key outside right top vertical
set bmargin 6
set xtics rotate by 45 right scale 0
set ylabel 'ratio (log scale)'
set datafile separator '\\t'
plot '{tsv}' using 2:xtic(1) title 'one core ÷ cat', \\
     '' using 3 title 'two CPUs ÷ cat', \\
     '' using 4 title 'all CPUs ÷ cat', \\
     '' using 5 title 'pipe ÷ drain', \\
     '' using 6 title 'CPU time all ÷ one'
"""
    result = subprocess.run([gnuplot], input=script.encode(), stderr=subprocess.PIPE)
    if result.returncode != 0:
        say("run.sh: gnuplot failed: " + result.stderr.decode().strip())
        return False
    return True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", required=True)
    p.add_argument("--baseline")
    p.add_argument("--size", required=True)
    p.add_argument("--dir", required=True)
    p.add_argument("--generate", required=True)
    p.add_argument("--drain", required=True)
    p.add_argument("--peak-rss", required=True)
    p.add_argument("--gnuplot")
    p.add_argument("--shapes", required=True)
    p.add_argument("--runs", type=int, required=True)
    p.add_argument("--all-runs", type=int, required=True)
    p.add_argument("--seed", type=int, required=True)
    p.add_argument("--command", required=True)
    args = p.parse_args()

    with open(args.generate, "rb") as f:
        key = hashlib.sha256(f.read()).hexdigest()[:10]
    shapes = args.shapes.split() if args.shapes != "default" else DEFAULT_SHAPES
    os.makedirs(os.path.join(args.dir, "results"), exist_ok=True)
    load_before = open("/proc/loadavg").read().split()[0]
    results = []
    with tempfile.TemporaryDirectory() as scratch:
        for shape in shapes:
            say(f"== {shape}")
            results.append(bench_shape(shape, args, key, scratch))
            for problem in results[-1]["problems"]:
                say(f"  {problem}")
    load_after = open("/proc/loadavg").read().split()[0]
    text, rows = report(results, args, load_before, load_after)
    stamp = time.strftime("%Y%m%d-%H%M%S")
    base = os.path.join(args.dir, "results", f"matrix-{stamp}")
    drawn = chart(rows, base + ".tsv", base + ".svg", args.gnuplot)
    text = f"Made by `{args.command}`.\n\n" + text
    if drawn:
        text += f"\nChart: {base}.svg\n"
    with open(base + ".md", "w") as f:
        f.write(text)
    print(text)
    say(f"(saved as {base}.md, {base}.tsv" + (f", {base}.svg)" if drawn else "; no chart: gnuplot is missing)"))
    return 1 if any(r["problems"] for r in results) else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        say(f"run.sh: {failure}")
        sys.exit(1)
    except KeyboardInterrupt:
        sys.exit(130)
    except OSError as error:
        say(f"run.sh: {error}")
        sys.exit(1)
