#!/usr/bin/env bash
# Builds the release preset and runs the benchmarks: prints one table (full update against its
# I/O floor, the checks against a plain byte sum, the patch list per entry) and the machine it ran
# on. Extra arguments go to the benchmark program (e.g. --benchmark_filter=check).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target qx_bench qx_bench_update >/dev/null
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
build/release/bench/qx_bench "$@"
