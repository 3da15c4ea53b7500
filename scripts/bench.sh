#!/usr/bin/env bash
# Builds the release preset and runs the benchmarks: prints one table (full update against its
# I/O floor, the checks against a plain byte sum, the patch list per entry, the power-cut sweep's
# runs per second on one core and on all of them) and the machine it ran on. Extra arguments go to
# the benchmark program (e.g. --benchmark_filter=check); QX_BENCH_SWEEP=0 leaves the sweep out
# (its full run on all cores takes minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
# What it is doing, on stderr, so that the tables on stdout stay whole: each step takes a minute or
# more.
step() { echo "bench: $*" >&2; }
bash scripts/packages.sh
jobs=$(nproc 2>/dev/null || echo 2)
step "building the release preset"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target qx_bench qx_bench_update qxsim >/dev/null
echo "machine: $jobs cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
step "the benchmarks (a few minutes)"
build/release/bench/qx_bench "$@"
if [ "${QX_BENCH_SWEEP:-1}" = 0 ]; then
    exit 0
fi

# The sweep's copies of the device live in memory where the machine has a RAM disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
qxsim=build/release/tools/qxsim/qxsim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
TIMEFORMAT='%U %S'
# One sweep of the first update's state; sets rate to its depth-1 row as "cases|runs|runs per second"
# and cpu to the CPU seconds of the sweep and every process it made.
sweep_rate() {
    { time "$qxsim" sweep "$@" >"$work/sweep" 2>/dev/null; } 2>"$work/time" || {
        echo "bench: qxsim sweep $* failed" >&2
        return 1
    }
    rate=$(awk -F'|' '$2 ~ /^ first $/ && $3 ~ /^ 1 $/ { gsub(/ /, ""); print $4 "|" $7 "|" $12 }' "$work/sweep")
    cpu=$(awk '{ print $1 + $2 }' "$work/time")
}
# The CPU seconds of one clean full update of the first update's state, the median of five runs of
# the tool, each on a fresh copy of the device.
step "five clean updates of the first update's state"
"$qxsim" sweep --make-state first "$work/state" >/dev/null
for i in 1 2 3 4 5; do
    cp -a "$work/state" "$work/run"
    { time "$qxsim" run "$work/run" --key y >/dev/null 2>&1; } 2>>"$work/clean"
    rm -rf "$work/run"
done
clean=$(awk '{ print $1 + $2 }' "$work/clean" | sort -n | sed -n 3p)
# A case's own CPU time: that of 200 cases more than the sweep's sample without extras, per case,
# so that making the state and its clean update are not counted.
step "the sweep on one core (two runs, a minute or two)"
sweep_rate --jobs 1 --sample 0
base_rate=$rate base_cpu=$cpu
sweep_rate --jobs 1 --sample 200
one=$rate
case_cpu=$(awk -v a="$cpu" -v b="$base_cpu" -v n="${one%%|*}" -v m="${base_rate%%|*}" 'BEGIN { printf "%.3f", (a - b) / (n - m) }')
step "the depth-1 sweep on all $jobs cores"
sweep_rate --jobs "$jobs"
all=$rate
row() { # label, "cases|runs|rate"
    local rest=${2#*|}
    echo "| $1 | ${2%%|*} | ${rest%%|*} | ${rest##*|} |"
}
echo
echo "| sweep, first update | cases | runs of the tool | runs per second |"
echo "|---|---|---|---|"
row "one core (--jobs 1 --sample 200)" "$one"
row "all $jobs cores (--jobs $jobs, depth 1)" "$all"
one_rate=${one##*|} all_rate=${all##*|}
echo
echo "| sweep, first update, CPU | clean full update | a case | case / clean update | all cores / ($jobs x one core) |"
echo "|---|---|---|---|---|"
awk -v c="$clean" -v k="$case_cpu" -v o="$one_rate" -v a="$all_rate" -v j="$jobs" \
    'BEGIN { printf "| seconds, ratios | %.3f s | %.3f s | %.1f | %.2f |\n", c, k, k / c, a / (j * o) }'

# Depth 2 with every cut on the first update: each distinct state of the device made and recovered
# once.
step "every cut of depth 2 on all $jobs cores (about 5 minutes)"
"$qxsim" sweep --state first --depth 2 --second all --sample 0 --jobs "$jobs" >"$work/every" 2>/dev/null || {
    echo "bench: qxsim sweep --second all failed" >&2
    exit 1
}
echo
echo "| sweep, first update, every cut of depth 2 | cases | distinct states | distinct states per case | runs of the tool | wall time |"
echo "|---|---|---|---|---|---|"
awk -F'|' -v j="$jobs" '$3 ~ /every cut/ { wall = $11; gsub(/^ +| +$/, "", wall); gsub(/ /, "")
    printf "| all %s cores | %s | %s | %.5f | %s | %s |\n", j, $4, $6, $6 / $4, $7, wall }' "$work/every"
