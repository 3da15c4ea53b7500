#!/usr/bin/env bash
# Builds the release preset and runs the benchmarks: prints one table (full update against its
# I/O floor, the checks against a plain byte sum, the patch list per entry, the power-cut sweep's
# runs per second on one core and on all of them) and the machine it ran on. Extra arguments go to
# the benchmark program (e.g. --benchmark_filter=check); QX_BENCH_SWEEP=0 leaves the sweep out
# (its full run on all cores takes minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/packages.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target qx_bench qx_bench_update qxsim >/dev/null
echo "machine: $jobs cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
build/release/bench/qx_bench "$@"
if [ "${QX_BENCH_SWEEP:-1}" = 0 ]; then
    exit 0
fi

# One sweep of the first update's state, its table's row as "cases|runs of the tool|runs per second".
sweep_rate() {
    local out
    out=$(build/release/tools/qxsim/qxsim sweep "$@" 2>/dev/null) || {
        echo "bench: qxsim sweep $* failed" >&2
        return 1
    }
    awk -F'|' '$2 ~ /^ first $/ && $3 ~ /^ 1 $/ { gsub(/ /, ""); print $4 "|" $6 "|" $11 }' <<<"$out"
}
# The sweep's copies of the device live in memory where the machine has a RAM disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
one=$(sweep_rate --jobs 1 --sample 40)
all=$(sweep_rate --jobs "$jobs")
row() { # label, "cases|runs|rate"
    local rest=${2#*|}
    echo "| $1 | ${2%%|*} | ${rest%%|*} | ${rest##*|} |"
}
echo
echo "| sweep, first update | cases | runs of the tool | runs per second |"
echo "|---|---|---|---|"
row "one core (--jobs 1 --sample 40)" "$one"
row "all $jobs cores (--jobs $jobs, depth 1)" "$all"
