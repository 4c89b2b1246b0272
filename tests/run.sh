#!/usr/bin/env bash
# Builds edge_ratio and runs every test: tests/run.sh [BUILD_DIR [CMAKE_OPTION...]]
# e.g. tests/run.sh build-asan -DEDGE_RATIO_SANITIZE=ON
# EDGE_RATIO_JOBS sets how many compile and test jobs run at once (default:
# one a CPU).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DEDGE_RATIO_TESTS=ON "$@"
jobs=${EDGE_RATIO_JOBS:-$(nproc)}
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
