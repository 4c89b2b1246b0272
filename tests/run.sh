#!/usr/bin/env bash
# Builds edge_ratio and runs every test: tests/run.sh [BUILD_DIR [CMAKE_OPTION...]]
# e.g. tests/run.sh build-asan -DEDGE_RATIO_SANITIZE=ON
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DEDGE_RATIO_TESTS=ON "$@"
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
