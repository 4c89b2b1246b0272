#!/usr/bin/env bash
# Builds the libFuzzer harnesses and runs each for SECONDS (default 60) over
# a copy of its seed corpus, so that the repository stays untouched.
# Exits non-zero if any harness finds a crash, a sanitizer report or a hang.
#
#   fuzz/run.sh [SECONDS]
#
# Environment: CXX (default clang++), BUILD_DIR (default build-fuzz in the
# repository, which git ignores), FUZZ_HARNESSES (a subset, space-separated),
# FUZZ_TIMEOUT (seconds one input may take before it counts as a hang,
# default 120; only a guard against an endless loop).
set -euo pipefail

seconds=${1:-60}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-$repo/build-fuzz}
harnesses=${FUZZ_HARNESSES:-"fuzz_tokens fuzz_solver fuzz_extended"}
timeout=${FUZZ_TIMEOUT:-120}

cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

max_len_of() {
    case $1 in
    fuzz_solver) echo 4096 ;;
    fuzz_tokens) echo 512 ;;
    fuzz_extended) echo 24 ;;
    *) echo 4096 ;;
    esac
}

work=$(mktemp -d "${TMPDIR:-/tmp}/edge_ratio_fuzz.XXXXXX")
failed=()
for harness in $harnesses; do
    dir="$work/$harness"
    mkdir -p "$dir/corpus" "$dir/artifacts"
    cp -R "$here/corpus/$harness/." "$dir/corpus/"
    echo "== $harness: ${seconds}s"
    # -jobs=1 runs the fuzzer in a child whose log lands in the job's
    # directory; the parent's status says whether the child found anything.
    status=0
    (cd "$dir" && "$build/$harness" -jobs=1 -max_total_time="$seconds" -max_len="$(max_len_of "$harness")" \
        -timeout="$timeout" -print_final_stats=1 -artifact_prefix="$dir/artifacts/" corpus) \
        >"$dir/driver.log" 2>&1 || status=$?
    log="$dir/fuzz-0.log"
    [[ -f $log ]] || log="$dir/driver.log"
    grep -E '^stat::number_of_executed_units|^Done ' "$log" || true
    if [[ $status -ne 0 ]] || compgen -G "$dir/artifacts/*" >/dev/null; then
        echo "!! $harness failed (status $status); log: $log" >&2
        tail -n 60 "$log" >&2
        ls -l "$dir/artifacts" >&2
        failed+=("$harness")
    fi
done

if [[ ${#failed[@]} -ne 0 ]]; then
    echo "fuzzing found problems in: ${failed[*]}; inputs and logs kept in $work" >&2
    exit 1
fi
rm -rf "$work"
echo "fuzzing found nothing"
