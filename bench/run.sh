#!/usr/bin/env bash
# Benchmark matrix for edge_ratio, in one sitting.
#
#   bench/run.sh [options] [EDGE_RATIO_BIN]
#
# For every shape of input (integer widths, signs, decimals, 17 significant
# digits, exponent forms, a mix, five layouts, a falling order) it times, in
# paired runs that alternate the commands compared:
#   one core   taskset -c 0 edge_ratio < FILE    vs  taskset -c 0 cat FILE > /dev/null
#   two CPUs   the same on CPUs 0,1
#   all CPUs   the same with no affinity
#   pipe       cat FILE | edge_ratio              vs  cat FILE | drain (1 MiB pipe)
#   CPU time   all threads' user+system time on all CPUs vs on one core
# and, with --baseline, an older build the same ways. Every answer is checked
# against the one the generator computed for the file. Prints a Markdown
# table per shape and writes it, a TSV and an SVG chart under DIR/results.
#
# EDGE_RATIO_BIN defaults to ./build/edge_ratio. Options:
#   --size SIZE        bytes per file, e.g. 200M (default), 1G; K/M/G powers of 1024
#   --dir DIR          files and results (default /tmp/edge_ratio-bench); a file
#                      is made again when the generator or the size changes
#   --baseline BIN     an older edge_ratio to compare with
#   --shapes "LIST"    shapes to time (default: the whole matrix); a shape is
#                      FORM[-LAYOUT][-falling], see bench/generate.cpp
#   --runs N           paired runs per comparison (default 7)
#   --all-runs N       paired runs on all CPUs (default 11)
#   --seed N           generator seed (default 1)
#   --tools DIR        prebuilt generate, drain and peak_rss; otherwise built in DIR/tools
#   --quick            2M files, 3 runs (over --size, --runs, --all-runs):
#                      a check of the script in seconds, not figures
#
# Needs: Python 3, cmake and a C++ compiler (for the tools), cat; gnuplot
# for the chart (skipped without it). It installs nothing. Exit status: 0 when
# every run succeeded with the right answer, 1 when one failed or was wrong,
# 2 for bad arguments or a missing tool.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
command_line="bench/run.sh $*"
dir=/tmp/edge_ratio-bench
size=200M
baseline=
shapes=default
runs=7
all_runs=11
seed=1
tools=
quick=0
bin=

die() { echo "run.sh: $*" >&2; exit 2; }
need_value() { (($# >= 2)) && [[ -n $2 ]] || die "$1 needs a value (see --help)"; }
whole() { [[ $2 =~ ^[0-9]+$ ]] && (($2 >= $3)) || die "$1 must be a whole number of at least $3, not '$2'"; }

while (($#)); do
    case $1 in
        --size|--dir|--baseline|--shapes|--runs|--all-runs|--seed|--tools) need_value "$@" ;;&
        --size) size=$2; shift 2 ;;
        --dir) dir=$2; shift 2 ;;
        --baseline) baseline=$2; shift 2 ;;
        --shapes) shapes=$2; shift 2 ;;
        --runs) whole "$1" "$2" 1; runs=$2; shift 2 ;;
        --all-runs) whole "$1" "$2" 1; all_runs=$2; shift 2 ;;
        --seed) whole "$1" "$2" 0; seed=$2; shift 2 ;;
        --tools) tools=$2; shift 2 ;;
        --quick) quick=1; shift ;;
        -h|--help) sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        -*) die "unknown option '$1' (see --help)" ;;
        *) [[ -z $bin ]] || die "one program to time, not '$bin' and '$1'"; bin=$1; shift ;;
    esac
done
if ((quick)); then
    size=2M runs=3 all_runs=3
fi
[[ $size =~ ^[1-9][0-9]*[KMGkmg]?$ ]] || die "bad --size '$size': want a count of bytes with K, M or G, e.g. 200M"
bin=${bin:-./build/edge_ratio}
absolute() { printf '%s/%s' "$(cd "$(dirname "$1")" && pwd)" "$(basename "$1")"; }
[[ -f $bin && -x $bin ]] || die "$bin is not an executable file; build edge_ratio first or give its path"
bin=$(absolute "$bin")
if [[ -n $baseline ]]; then
    [[ -f $baseline && -x $baseline ]] || die "--baseline $baseline is not an executable file"
    baseline=$(absolute "$baseline")
fi

missing() { echo "run.sh: $1 is missing; install it with: apt-get install $2" >&2; exit 2; }
command -v python3 >/dev/null || missing "Python 3" python3
command -v cat >/dev/null || missing cat coreutils
gnuplot=$(command -v gnuplot || true)
[[ -n $gnuplot ]] || echo "run.sh: gnuplot is missing, so no chart is drawn; install it with: apt-get install gnuplot-nox" >&2

mkdir -p "$dir" || die "cannot create --dir $dir"
if [[ -z $tools ]]; then
    command -v cmake >/dev/null || missing cmake "cmake g++"
    tools=$dir/tools
    cmake -S "$here" -B "$tools" >/dev/null || die "configuring the tools in $tools failed (is a C++ compiler installed? apt-get install g++)"
    cmake --build "$tools" -j 6 --target generate drain peak_rss >/dev/null || die "building the tools in $tools failed"
fi
for tool in generate drain peak_rss; do
    [[ -x $tools/$tool ]] || die "$tools/$tool is missing"
done

# Every shape is known to the generator before anything is timed.
[[ $shapes == default ]] || for s in $shapes; do
    "$tools/generate" "$s" --records 1 > /dev/null || die "bad shape '$s' in --shapes"
done

# Room for the files not made yet (a rough bound: one SIZE per shape).
count=$( [[ $shapes == default ]] && echo 17 || wc -w <<< "$shapes")
unit=${size: -1}; number=${size%[KMGkmg]}
case ${unit^^} in K) shift_by=10 ;; M) shift_by=20 ;; G) shift_by=30 ;; *) shift_by=0; number=$size ;; esac
need=$(( (number << shift_by) * count ))
avail=$(( $(df -Pk "$dir" | awk 'NR==2 {print $4}') * 1024 ))
((need < avail)) || die "$count files of $size need $((need >> 20)) MiB; $dir has $((avail >> 20)) MiB free"

args=(--binary "$bin" --size "$size" --dir "$dir" --generate "$tools/generate" --drain "$tools/drain"
      --peak-rss "$tools/peak_rss"
      --shapes "$shapes" --runs "$runs" --all-runs "$all_runs" --seed "$seed" --command "$command_line")
[[ -z $baseline ]] || args+=(--baseline "$baseline")
[[ -z $gnuplot ]] || args+=(--gnuplot "$gnuplot")
exec python3 "$here/matrix.py" "${args[@]}"
