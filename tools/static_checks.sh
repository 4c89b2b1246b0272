#!/usr/bin/env bash
# clang-tidy (configured by .clang-tidy at the repository root) and cppcheck
# over src/. Exits non-zero on any finding.
#
# Environment: CLANG_TIDY (default clang-tidy), CPPCHECK (default cppcheck),
# CXX for the configure that writes compile_commands.json (default clang++,
# so that every flag in it is one clang-tidy understands), JOBS.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
clang_tidy=${CLANG_TIDY:-clang-tidy}
cppcheck=${CPPCHECK:-cppcheck}
jobs=${JOBS:-$(nproc)}

work=$(mktemp -d "${TMPDIR:-/tmp}/edge_ratio_static.XXXXXX")
trap 'rm -rf "$work"' EXIT

status=0

echo "== clang-tidy"
# Each kernel file carries its own instruction-set flags in the compile
# database, so every kernel is checked whatever this machine's CPU.
mkdir -p "$work/tidy"
# Tests are left out of the configure: they need GTest, and only src/ is checked.
cmake -S "$repo" -B "$work/build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DEDGE_RATIO_TESTS=OFF \
    -DCMAKE_CXX_COMPILER="${CXX:-clang++}" >"$work/configure.log" 2>&1 || {
    cat "$work/configure.log" >&2
    exit 1
}
# One file per process; each writes its own report so that they don't interleave.
sources=("$repo"/src/*.cpp "$repo"/src/kernels/*.cpp)
[[ $(uname -m) == x86_64 ]] && sources+=("$repo"/src/kernels/x86/*.cpp)
if ! printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -I{} sh -c \
    '"$1" --quiet -p "$2" "$3" >"$4/$(basename "$3").log" 2>&1' \
    sh "$clang_tidy" "$work/build" {} "$work/tidy"; then
    status=1
fi
# A header's findings show up once for each file that includes it.
grep -hE '^[^ ].*: (warning|error):' "$work"/tidy/*.log | sort -u >"$work/tidy-findings.txt" || true
if [[ -s $work/tidy-findings.txt ]]; then
    cat "$work/tidy-findings.txt"
    status=1
elif [[ $status -ne 0 ]]; then
    cat "$work"/tidy/*.log >&2
fi
[[ $status -eq 0 ]] && echo "clang-tidy: clean"

echo "== cppcheck"
if "$cppcheck" --enable=warning,performance,portability --inconclusive --error-exitcode=1 --inline-suppr \
    --std=c++20 --language=c++ -I "$repo/src" -DEDGE_RATIO_X86_KERNELS=1 -DEDGE_RATIO_SOFT_EXTENDED=0 --quiet --suppress=missingIncludeSystem \
    --template='{file}:{line}:{column}: {severity}: {message} [{id}]' "$repo/src"; then
    echo "cppcheck: clean"
else
    status=1
fi

exit $status
