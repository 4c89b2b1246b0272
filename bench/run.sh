#!/usr/bin/env bash
# Throughput benchmark for edge_ratio, in one sitting.
#
#   bench/run.sh [options] [EDGE_RATIO_BIN [SIZE]]
#
# EDGE_RATIO_BIN defaults to ./build/edge_ratio, SIZE (per profile file) to 2G.
# Options:
#   --dir DIR            where files and results live (default /tmp/edge_ratio_bench)
#   --tools DIR          prebuilt bench tools (generate, baseline, drain); otherwise
#                        they are built into DIR/tools
#   --profiles "LIST"    subset of "int short real"
#   --runs N             hyperfine runs per command (default 3)
#   --warmup N           hyperfine warmup runs (default 1)
#   --baseline-size S    file size for the slow baseline (default 64M)
#   --baseline-all       time the baseline on every profile, not only int
#   --seed N             generator seed (default 1)
#   --regen              regenerate files even if present
#
# Files are generated once and kept; page cache is warmed, never dropped, so
# the numbers are for data already in memory. Timings are reported, never
# judged. The script exits 1 only if edge_ratio fails or its answers disagree
# (across all-core, one-core and pipe runs, and with the baseline on the
# small file).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=/tmp/edge_ratio_bench
tools=
profiles="int short real"
runs=3
warmup=1
baseline_size=64M
baseline_all=0
seed=1
regen=0
positional=()
while (($#)); do
    case $1 in
        --dir) dir=$2; shift 2 ;;
        --tools) tools=$2; shift 2 ;;
        --profiles) profiles=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --warmup) warmup=$2; shift 2 ;;
        --baseline-size) baseline_size=$2; shift 2 ;;
        --baseline-all) baseline_all=1; shift ;;
        --seed) seed=$2; shift 2 ;;
        --regen) regen=1; shift ;;
        -h|--help) sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
        *) positional+=("$1"); shift ;;
    esac
done
bin=${positional[0]:-./build/edge_ratio}
size=${positional[1]:-2G}
[[ -x $bin && ! -d $bin ]] || { echo "run.sh: $bin is not an executable; build edge_ratio first or pass its path" >&2; exit 2; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")

for tool in hyperfine python3 taskset cmake; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is required" >&2; exit 2; }
done
notes=()
gnu_time=/usr/bin/time
if [[ ! -x $gnu_time ]]; then
    if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
        echo "run.sh: /usr/bin/time missing; installing GNU time with apt-get" >&2
        apt-get install -y -qq time >/dev/null 2>&1 || true
        [[ -x $gnu_time ]] && notes+=("GNU time was missing and was installed with apt-get.")
    fi
    if [[ ! -x $gnu_time ]]; then
        gnu_time=
        notes+=("GNU time (/usr/bin/time) is missing, so peak memory is not measured; install the 'time' package.")
    fi
fi

mkdir -p "$dir/results"
if [[ -z $tools ]]; then
    tools=$dir/tools
    cmake -S "$here" -B "$tools" >/dev/null
    cmake --build "$tools" -j >/dev/null
fi
for tool in generate baseline drain; do
    [[ -x $tools/$tool ]] || { echo "run.sh: $tools/$tool missing" >&2; exit 2; }
done

bytes_of() {  # same units as generate: K/M/G/T are powers of 1024
    python3 -c 'import re,sys; m=re.fullmatch(r"(\d+)([KMGTkmgt]?)(i?B)?", sys.argv[1]) or sys.exit("bad size " + sys.argv[1]); print(int(m[1]) << (10 * " KMGT".index(m[2].upper() or " ")))' "$1"
}
need=0
for p in $profiles; do
    sizes=("$size")
    [[ $baseline_size == "$size" ]] || sizes+=("$baseline_size")
    for s in "${sizes[@]}"; do
        f=$dir/$p-$s-seed$seed.txt
        [[ -f $f && $regen == 0 ]] || need=$((need + $(bytes_of "$s")))
    done
done
avail=$(( $(df -Pk "$dir" | awk 'NR==2 {print $4}') * 1024 ))
if ((need > avail)); then
    echo "run.sh: generating needs $((need >> 20)) MiB but $dir has $((avail >> 20)) MiB free" >&2
    exit 2
fi

generate() {  # profile size -> path; reuses a complete earlier file
    local f=$dir/$1-$2-seed$seed.txt
    if [[ ! -f $f || $regen == 1 ]]; then
        local t0=$SECONDS
        "$tools/generate" "$1" "$2" "$seed" > "$f.partial"
        mv "$f.partial" "$f"
        echo "generated $f in $((SECONDS - t0)) s" >&2
    fi
    printf '%s' "$f"
}

# A 3-record problem: startup cost, not throughput.
tiny=$dir/tiny.txt
printf '3 3\n1 2 3\n1 2 1\n2 3 2\n1 3 4\n' > "$tiny"

cpu=$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')
q() { printf '%q' "$1"; }
qbin=$(q "$bin")
drain=$(q "$tools/drain")
baseline=$(q "$tools/baseline")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
meta=$dir/results/meta.tsv
: > "$meta"
failed=0

# Runs one command line through bash; records output, exit status and (with
# GNU time wrapped around edge_ratio) peak RSS in KiB.
run_once() {  # name command
    local name=$1 cmd=$2 status=0
    bash -c "$cmd" > "$scratch/$name.out" 2> "$scratch/$name.err" || status=$?
    echo "$status" > "$scratch/$name.status"
}
memory_cmd() {  # prefix input-redirect: edge_ratio under GNU time, if present
    if [[ -n $gnu_time ]]; then
        printf '%s%s -f %%M -o %s %s%s' "$1" "$gnu_time" "$(q "$scratch/$3.rss")" "$qbin" "$2"
    else
        printf '%s%s%s' "$1" "$qbin" "$2"
    fi
}
field() { cat "$scratch/$1.$2" 2>/dev/null || true; }

for p in $profiles; do
    file=$(generate "$p" "$size")
    small=$(generate "$p" "$baseline_size")
    qf=$(q "$file")
    qs=$(q "$small")
    echo "== $p: warming $file" >&2
    cat "$file" > /dev/null

    run_once "$p.all" "$(memory_cmd '' " < $qf" "$p.all")"
    run_once "$p.one" "taskset -c $cpu $qbin < $qf"
    run_once "$p.pipe" "$(memory_cmd "cat $qf | " '' "$p.pipe")"
    run_once "$p.small" "$qbin < $qs"
    run_once "$p.base" "$baseline < $qs"

    problems=()
    for v in all one pipe small; do
        s=$(field "$p.$v" status)
        [[ $s == 0 ]] || problems+=("edge_ratio exited $s in the $v run: $(head -c 200 "$scratch/$p.$v.err" | tr '\t\n' '  ')")
    done
    a=$(field "$p.all" out)
    [[ $(field "$p.one" out) == "$a" && $(field "$p.pipe" out) == "$a" ]] ||
        problems+=("answers DISAGREE: all-core '$a', one-core '$(field "$p.one" out)', pipe '$(field "$p.pipe" out)'")
    [[ $(field "$p.small" out) == $(field "$p.base" out) ]] ||
        problems+=("DISAGREES with the baseline on the small file")
    if ((${#problems[@]})); then
        verdict=$(printf '%s; ' "${problems[@]}")
        verdict=${verdict%; }
        failed=1
    else
        verdict=agree
    fi

    hyperfine --style basic -i --warmup "$warmup" --runs "$runs" --export-json "$dir/results/$p.json" \
        -n "cat FILE > /dev/null" "cat $qf > /dev/null" \
        -n "edge_ratio < FILE" "$qbin < $qf" \
        -n "taskset -c $cpu edge_ratio < FILE" "taskset -c $cpu $qbin < $qf" \
        -n "cat FILE | edge_ratio" "cat $qf | $qbin" \
        -n "cat FILE | drain" "cat $qf | $drain" >&2
    # The baseline crawls; it gets the small file and its rate is scaled.
    if [[ $p == int || $baseline_all == 1 ]]; then
        hyperfine --style basic -i --warmup 0 --runs "$runs" --export-json "$dir/results/$p-baseline.json" \
            -n "baseline < SMALL" "$baseline < $qs" >&2
    else
        rm -f "$dir/results/$p-baseline.json"
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$p" "$file" "$(stat -c %s "$file")" "$small" "$(stat -c %s "$small")" \
        "$(field "$p.all" rss)" "$(field "$p.pipe" rss)" "$(field "$p.all" out)" "$(field "$p.small" out)" "$(field "$p.base" out)" "$verdict" >> "$meta"
done

echo "== startup: 3-record problem" >&2
tiny_out=$("$bin" < "$tiny" 2>&1) || true
if hyperfine --help | grep -q -- '--input'; then
    hyperfine --style basic -N --input "$tiny" --warmup 100 --runs 1000 --export-json "$dir/results/tiny.json" \
        -n "edge_ratio < tiny" "$qbin" -n "/bin/true" /bin/true >&2
    tiny_how="hyperfine -N --input"
else
    # hyperfine before 1.16 cannot feed stdin without a shell; it subtracts
    # the shell's own spawn time, which leaves some noise at this scale.
    hyperfine --style basic --warmup 100 --runs 1000 --export-json "$dir/results/tiny.json" \
        -n "edge_ratio < tiny" "$qbin < $(q "$tiny")" -n "/bin/true" "/bin/true < $(q "$tiny")" >&2
    tiny_how="hyperfine $(hyperfine --version | awk '{print $2}') has no --input, so through sh with its spawn time subtracted"
fi
[[ $tiny_out == 3.00 ]] || failed=1

report=$dir/results/report-$(date +%Y%m%d-%H%M%S).md
python3 - "$dir/results" "$bin" "$size" "$baseline_size" "$cpu" "$tiny_out" "$tiny_how" "${notes[@]}" > "$report" <<'EOF'
import json, os, platform, subprocess, sys

res, binary, size, bsize, cpu, tiny_out, tiny_how, *notes = sys.argv[1:]

def load(name):
    path = os.path.join(res, name)
    return json.load(open(path))["results"] if os.path.exists(path) else None

def cell_time(r):
    return f"{r['mean']:.3f} s ± {r['stddev'] or 0:.3f}"

def kib(v):
    return f"{int(v) / 1024:.1f} MiB" if v else ""

try:
    model = next(l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name"))
except Exception:
    model = platform.processor()
print(f"# edge_ratio benchmark\n")
print(f"- binary: `{binary}`; files of {size} per profile, baseline on {bsize}")
print(f"- machine: {model}, {os.cpu_count()} CPUs, Linux {platform.release()}; one-core runs on CPU {cpu}")
print(f"- MB/s is 10^6 bytes per second of input; files are in page cache (warmed, not dropped)")
print(f"- ÷ cat is time over `cat FILE > /dev/null` time (for the baseline, its rate scaled to the big file)\n")

print("| profile | command | MB/s | time | ÷ cat | vs | peak RSS |")
print("|---|---|---:|---:|---:|---|---:|")
verdicts = []
for line in open(os.path.join(res, "meta.tsv")):
    p, file, nbytes, small, sbytes, rss_all, rss_pipe, out, out_small, out_base, verdict = line.rstrip("\n").split("\t")
    nbytes, sbytes = int(nbytes), int(sbytes)
    rows = {r["command"]: r for r in load(f"{p}.json")}
    rate = {k: nbytes / r["mean"] / 1e6 for k, r in rows.items()}
    cat = rate["cat FILE > /dev/null"]
    one = next(k for k in rows if k.startswith("taskset"))
    for k, r in rows.items():
        vs, rss = "", ""
        if k == "cat FILE | edge_ratio":
            vs = f"{r['mean'] / rows['cat FILE | drain']['mean']:.2f}× drain pipe time"
            rss = kib(rss_pipe)
        elif k == "edge_ratio < FILE":
            rss = kib(rss_all)
        print(f"| {p} | `{k}` | {rate[k]:.0f} | {cell_time(r)} | {cat / rate[k]:.2f} | {vs} | {rss} |")
    base = load(f"{p}-baseline.json")
    if base:
        r = base[0]
        b = sbytes / r["mean"] / 1e6
        vs = f"edge_ratio speedup {rate['edge_ratio < FILE'] / b:.1f}× (all cores), {rate[one] / b:.1f}× (one core)"
        print(f"| {p} | `baseline < {bsize} file` | {b:.1f} | {cell_time(r)} | {cat / b:.1f} | {vs} | |")
    if verdict == "agree":
        verdicts.append(f"- {p}: all-core, one-core and pipe answers agree (`{out}`); on the {bsize} file edge_ratio and baseline agree (`{out_small}`)")
    else:
        verdicts.append(f"- {p}: **{verdict}** — all-core `{out}`, small file edge_ratio `{out_small}` vs baseline `{out_base}`")

tiny = {r["command"]: r for r in load("tiny.json")}
print("\n| startup (3 records) | mean | min |")
print("|---|---:|---:|")
for k, r in tiny.items():
    print(f"| `{k}` | {r['mean'] * 1e3:.3f} ms ± {(r['stddev'] or 0) * 1e3:.3f} | {r['min'] * 1e3:.3f} ms |")
e, t = tiny.get("edge_ratio < tiny"), tiny.get("/bin/true")
if e and t:
    print(f"\nedge_ratio costs {(e['mean'] - t['mean']) * 1e3:.3f} ms over /bin/true ({tiny_how}).")

print("\n## Answers\n")
print("\n".join(verdicts))
print(f"- 3-record problem: `{tiny_out}` " + ("(expected 3.00)" if tiny_out == "3.00" else "**expected 3.00**"))
for n in notes:
    print(f"- {n}")
EOF
cat "$report"
echo "(saved as $report)" >&2
exit "$failed"
