#!/usr/bin/env bash
# The top of the record count: edge_ratio fed 2147483646 and 2147483647
# records (about 12.9 GB each) through a pipe, stored nowhere.
#
#   bench/limits.sh [options] [N...]
#
# N defaults to "2147483646 2147483647". Options:
#   --bin FILE     edge_ratio to run (default ./build/edge_ratio)
#   --build DIR    where the limits tool is built (default ./build-limits)
#   --no-cut       skip the run whose last record is cut
#   --one-cpu      also run each N pinned to one CPU (the serial scan)
#
# For each N it runs `limits N | /usr/bin/time -f '%e s %M KB' edge_ratio`
# and checks status 0 and stdout exactly `5000.50` (the last record wins;
# all others give 1.00). Then, unless --no-cut, the largest N once more with
# the last record's weight missing, which must give status 1 and
#   edge_ratio: <stdin>:N+2:4: expected weight of record N, found end of input after N-1 of N records
# (a line number past 2^31), and N = 2147483648, which must be refused at
# once as an out-of-range edge count. Time and peak resident memory are
# reported, never judged; the script exits 1 only on a wrong answer,
# message or status.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
bin=$root/build/edge_ratio
build=$root/build-limits
cut=1
one_cpu=0
counts=()
while (($#)); do
    case $1 in
        --bin) bin=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --no-cut) cut=0; shift ;;
        --one-cpu) one_cpu=1; shift ;;
        -h|--help) sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        -*) echo "limits.sh: unknown option $1" >&2; exit 2 ;;
        *) counts+=("$1"); shift ;;
    esac
done
((${#counts[@]})) || counts=(2147483646 2147483647)
[[ -x $bin && ! -d $bin ]] || { echo "limits.sh: $bin is not an executable; build edge_ratio first or pass --bin" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "limits.sh: GNU time (/usr/bin/time) is required" >&2; exit 2; }
if ((one_cpu)); then
    command -v taskset >/dev/null || { echo "limits.sh: --one-cpu needs taskset" >&2; exit 2; }
    first_cpu=$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')
fi

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target limits -j >/dev/null
limits=$build/limits

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# run LABEL PIN WANT_STATUS WANT_OUT WANT_ERR LIMITS_ARGS...
run() {
    local label=$1 pin=$2 want_status=$3 want_out=$4 want_err=$5
    shift 5
    local prefix=()
    [[ $pin == 1 ]] && prefix=(taskset -c "$first_cpu")
    set +e
    "$limits" "$@" 2>"$scratch/gen" | "${prefix[@]}" /usr/bin/time -o "$scratch/time" -f '%e s %M KB' \
        "$bin" >"$scratch/out" 2>"$scratch/err"
    local statuses=("${PIPESTATUS[@]}")
    set -e
    local status=${statuses[1]} out err
    out=$(cat "$scratch/out")
    err=$(cat "$scratch/err")
    # GNU time notes a non-zero status in its output file; only the figures matter here.
    local figures
    figures=$(grep -E '^[0-9.]+ s [0-9]+ KB$' "$scratch/time" || echo "no figures")
    if [[ $status == "$want_status" && $out == "$want_out" && $err == "$want_err" ]]; then
        printf '%-44s ok    %s   %s\n' "$label" "${out:-status $status}" "$figures"
    else
        failed=1
        printf '%-44s FAIL  status %s, stdout "%s", stderr "%s" (limits: %s)\n' "$label" "$status" "$out" "$err" \
            "$(cat "$scratch/gen")"
        printf '%-44s       want status %s, stdout "%s", stderr "%s"\n' "" "$want_status" "$want_out" "$want_err"
    fi
}

echo "edge_ratio: $bin ($(nproc) CPUs)"
for n in "${counts[@]}"; do
    run "N=$n" 0 0 5000.50 "" "$n"
    if ((one_cpu)); then
        run "N=$n, one CPU" 1 0 5000.50 "" "$n"
    fi
done
if ((cut)); then
    n=$(printf '%s\n' "${counts[@]}" | sort -n | tail -1)
    run "N=$n, last weight missing" 0 1 "" \
        "edge_ratio: <stdin>:$((n + 2)):4: expected weight of record $n, found end of input after $((n - 1)) of $n records" \
        "$n" --cut
    run "N=2147483648" 0 1 "" \
        'edge_ratio: <stdin>:1:3: expected edge count (a 32-bit integer), found "2147483648", which is out of range' \
        2147483648
fi
exit "$failed"
