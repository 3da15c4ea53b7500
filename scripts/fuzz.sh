#!/usr/bin/env bash
# The fuzz targets of fuzz/, built with clang and libFuzzer in the fuzz preset (AddressSanitizer and
# UndefinedBehaviorSanitizer).
#
#   bash scripts/fuzz.sh clang                  finds a clang++ that links libFuzzer; installs clang
#                                               with apt-get when there is none and this is root;
#                                               exit 1 when there is still none
#   bash scripts/fuzz.sh replay                 runs each target over its committed corpus
#                                               (fuzz/corpus/TARGET), no new inputs
#   bash scripts/fuzz.sh run SECONDS [TARGET]   fuzzes each target (or the ones named) for SECONDS,
#                                               all at once; new inputs go to out/fuzz/corpus/TARGET,
#                                               crashes to out/fuzz/crashes/, logs to out/fuzz/
#   bash scripts/fuzz.sh seeds                  writes the seed corpus anew from the package builders
#
# A crash prints the command that replays it. Exit 0 when every target ran without one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/packages.sh

targets=(patch_list version_records system_settings nand_region package_report)
# Longest input while fuzzing: a d.dat seed crosses the reader's 256 KB buffer and m.dat is 16 KB,
# but inputs that long would make the d.dat targets too slow; the replay runs every seed whole.
declare -A max_len=([patch_list]=16384 [package_report]=16385)

usage() {
    sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
}

# Sets cxx and cc to a clang that builds and links a libFuzzer program.
find_clang() {
    local probe
    probe=$(mktemp -d)
    for c in clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14; do
        if command -v "$c" >/dev/null &&
            echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
            "$c" -x c++ -fsanitize=fuzzer,address,undefined - -o "$probe/probe" 2>/dev/null; then
            cxx=$(command -v "$c")
            cc=${cxx/clang++/clang}
            rm -rf "$probe"
            return 0
        fi
    done
    rm -rf "$probe"
    return 1
}

need_clang() {
    if find_clang; then
        return 0
    fi
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        echo "fuzz: no clang++ with libFuzzer; installing clang (apt-get install -y clang libclang-rt-dev)"
        if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q clang libclang-rt-dev >/dev/null; then
            apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q clang libclang-rt-dev >/dev/null || true
        fi
        if find_clang; then
            return 0
        fi
    fi
    echo "fuzz: no clang++ that links libFuzzer (-fsanitize=fuzzer) on this machine, and it could not be installed"
    return 1
}

build() {
    need_clang
    local jobs
    jobs=$(nproc 2>/dev/null || echo 2)
    mkdir -p out/fuzz
    if ! { cmake --preset fuzz -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" &&
        cmake --build --preset fuzz -j "$jobs"; } >out/fuzz/build.log 2>&1; then
        tail -30 out/fuzz/build.log
        echo "fuzz: the fuzz preset does not build (out/fuzz/build.log)"
        return 1
    fi
}

bin() {
    echo "build/fuzz/fuzz/fuzz_$1"
}

# The targets' device folders: in memory when the host has a RAM disk, removed on every way out.
scratch() {
    local base=/dev/shm
    [ -d "$base" ] && [ -w "$base" ] || base=$(pwd)/out/fuzz
    mkdir -p "$base"
    scratch_dir=$(mktemp -d "$base/qxfuzz-XXXXXX")
    trap 'rm -rf "$scratch_dir"' EXIT
}

replay() {
    build
    scratch
    local failed=0
    for t in "${targets[@]}"; do
        local log
        log=$(mktemp "$scratch_dir/replay-XXXXXX")
        if TMPDIR=$scratch_dir "$(bin "$t")" -runs=0 "fuzz/corpus/$t" >"$log" 2>&1; then
            echo "fuzz replay: $t: $(ls "fuzz/corpus/$t" | wc -l) inputs, no crash"
        else
            failed=1
            echo "fuzz replay: $t: CRASH"
            grep -E "property broken|ERROR:|SUMMARY:|Running:|Test unit written" "$log" || tail -20 "$log"
            echo "  replay it: $(bin "$t") FILE   (each file of fuzz/corpus/$t)"
        fi
    done
    return $failed
}

run() {
    local seconds=$1
    shift
    local chosen=("${targets[@]}")
    [ $# -gt 0 ] && chosen=("$@")
    build
    scratch
    mkdir -p out/fuzz/crashes
    local pids=()
    for t in "${chosen[@]}"; do
        [ -x "$(bin "$t")" ] || { echo "fuzz: no target $t (targets: ${targets[*]})"; return 2; }
        mkdir -p "out/fuzz/corpus/$t"
        local opts=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="out/fuzz/crashes/$t-")
        [ -n "${max_len[$t]:-}" ] && opts+=(-max_len="${max_len[$t]}")
        (
            TIMEFORMAT="cpu %U %S"
            time TMPDIR=$scratch_dir "$(bin "$t")" "${opts[@]}" "out/fuzz/corpus/$t" "fuzz/corpus/$t"
        ) >"out/fuzz/$t.log" 2>&1 &
        pids+=($!)
    done
    echo "fuzz: ${#chosen[@]} targets for ${seconds} s each (logs in out/fuzz/)"
    local failed=0 i=0
    for t in "${chosen[@]}"; do
        local status=0
        wait "${pids[$i]}" || status=$?
        i=$((i + 1))
        local log="out/fuzz/$t.log"
        local runs rate cpu
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
        cpu=$(awk '/^cpu /{printf "%.1f", $2 + $3}' "$log" | tail -1)
        if [ "$status" = 0 ]; then
            echo "fuzz run: $t: ${runs:-?} runs, ${rate:-?} exec/s, ${cpu:-?} s CPU, no crash"
        else
            failed=1
            echo "fuzz run: $t: CRASH after ${runs:-?} runs (${cpu:-?} s CPU)"
            grep -E "property broken|ERROR:|SUMMARY:" "$log" | head -5 || true
            local unit
            unit=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
            [ -n "$unit" ] && echo "  replay it: $(bin "$t") $unit"
        fi
    done
    return $failed
}

case "${1:-}" in
clang)
    need_clang && echo "fuzz: $cxx"
    ;;
replay)
    replay
    ;;
run)
    [[ "${2:-}" =~ ^[0-9]+$ ]] || { usage; exit 2; }
    run "$2" "${@:3}"
    ;;
seeds)
    build
    build/fuzz/fuzz/qx_fuzz_corpus fuzz/corpus
    ;;
-h | --help)
    usage
    ;;
*)
    usage
    exit 2
    ;;
esac
