#!/usr/bin/env bash
# The qxsim commands as a user meets them: help, making a device, a run, and bad input.
set -u
qxsim=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # name, expected exit code, command...
    local name=$1 want=$2
    shift 2
    "$@" >"$work/out" 2>"$work/err"
    local got=$?
    if [ "$got" != "$want" ]; then
        echo "FAIL $name: exit $got, expected $want"; cat "$work/out" "$work/err"; failures=$((failures + 1))
    fi
}
expect_line() { # name, file, pattern
    if ! grep -q -E "$3" "$2"; then
        echo "FAIL $1: no line matching '$3'"; cat "$2"; failures=$((failures + 1))
    fi
}

check help 0 "$qxsim" --help
expect_line help "$work/out" "^usage: qxsim COMMAND"
for c in init run demo; do
    check "$c --help" 0 "$qxsim" "$c" --help
    expect_line "$c --help" "$work/out" "^usage: qxsim $c"
done
check "no command" 2 "$qxsim"
check "unknown command" 2 "$qxsim" frobnicate
expect_line "unknown command" "$work/err" "^qxsim: unknown command 'frobnicate'"

check init 0 "$qxsim" init "$work/dev" --mcu 1.23 --os 1.05000
test -f "$work/dev/nand.img" || { echo "FAIL init: no nand.img"; failures=$((failures + 1)); }
check "init again" 2 "$qxsim" init "$work/dev"
check "init bad version" 2 "$qxsim" init "$work/dev2" --mcu 12
test ! -e "$work/dev2" || { echo "FAIL init bad version: left a folder"; failures=$((failures + 1)); }

check run 1 "$qxsim" run "$work/dev" --screens "$work/screens" --log "$work/log"
expect_line run "$work/out" "^final screen [0-9]+$"
ls "$work/screens"/*.png >/dev/null 2>&1 || { echo "FAIL run: no screens written"; failures=$((failures + 1)); }
expect_line run "$work/log" "LOG: "
check "run no folder" 2 "$qxsim" run "$work/none"
expect_line "run no folder" "$work/err" "^qxsim: run: no device folder"
check "run bad key" 2 "$qxsim" run "$work/dev" --key q+
check "run bad option" 2 "$qxsim" run "$work/dev" --frob
check "run broken folder" 2 bash -c "rm '$work/dev/nand.img' && '$qxsim' run '$work/dev'"
expect_line "run broken folder" "$work/err" "nand.img is missing"

[ "$failures" = 0 ] && echo "qxsim commands: all passed"
exit "$failures"
