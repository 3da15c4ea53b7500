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
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
# The folder's names, kinds, sizes, modes and modification times, and every file's bytes.
snapshot() {
    (cd "$1" && find . -printf '%p %y %s %m %T@\n' | sort && find . -type f -print0 | sort -z | xargs -0 md5sum)
}
expect_line() { # name, file, pattern
    if ! grep -q -E "$3" "$2"; then
        echo "FAIL $1: no line matching '$3'"; cat "$2"; failures=$((failures + 1))
    fi
}
# Command lines qxsim refuses, one per line of stdin as "name|pattern|arguments": each exits 2 with
# one line on stderr that matches "qxsim: pattern".
refused_lines() {
    while IFS='|' read -r name pattern args; do
        # shellcheck disable=SC2086
        check "$name" 2 "$qxsim" $args
        expect_line "$name" "$work/err" "^qxsim: $pattern"
        [ "$(wc -l <"$work/err")" = 1 ] || fail "$name: not one line"
    done
}

check help 0 "$qxsim" --help
expect_line help "$work/out" "^usage: qxsim .*COMMAND"
for c in init card plan run demo sweep sweep-report serve; do
    check "$c --help" 0 "$qxsim" "$c" --help
    expect_line "$c --help" "$work/out" "^usage: qxsim $c"
done
for c in put; do
    check "$c --help" 0 "$qxsim" "$c" --help
    expect_line "$c --help" "$work/out" "^usage: qxsim $c"
done
# The generated help lists every option and the exit status.
check "run --help" 0 "$qxsim" run --help
for o in --key --enter --battery --ac --screens --log --realtime --simulator-window --json --fault f10 "exit status"; do
    expect_line "run --help lists $o" "$work/out" "(^| )$o"
done
check "sweep --help" 0 "$qxsim" sweep --help
for o in --state --jobs --sample --seed --depth --second --chains --shard --results --case --list --make-state --json --quiet "exit status"; do
    expect_line "sweep --help lists $o" "$work/out" "(^| )$o"
done
check version 0 "$qxsim" --version
expect_line version "$work/out" "^qxsim [0-9]+\.[0-9]+\.[0-9]+ \(for the QX-TM5\)$"
check "no command" 2 "$qxsim"
check "unknown command" 2 "$qxsim" frobnicate
expect_line "unknown command" "$work/err" "^qxsim: unknown command 'frobnicate'"

check "serve no device" 2 "$qxsim" serve "$work/no-such-device"
expect_line "serve no device" "$work/err" "^qxsim: serve: no device folder at"
check init 0 "$qxsim" init "$work/dev" --mcu 1.23 --os 1.05000
test -f "$work/dev/nand.img" || { echo "FAIL init: no nand.img"; failures=$((failures + 1)); }
check "init again" 2 "$qxsim" init "$work/dev"
check "sweep without a card" 2 "$qxsim" sweep "$work/dev"
expect_line "sweep without a card" "$work/err" "is not a device folder with a card"
check "serve bad port" 2 "$qxsim" serve "$work/dev" --port 70000
check "serve port not a number" 2 "$qxsim" serve "$work/dev" --port 80x
check "serve on every interface" 2 "$qxsim" serve "$work/dev" --host 0.0.0.0
check "run report into no folder" 2 "$qxsim" run "$work/dev" --report "$work/no-such-folder/r.html"
check "sweep report with a case" 2 "$qxsim" sweep --state first --case cut-after-3 --report "$work/s.html"
expect_line "sweep report with a case" "$work/err" "sweep: --report writes a sweep's report"
check "sweep bad jobs" 2 "$qxsim" sweep --jobs 0
check "sweep bad case" 2 "$qxsim" sweep --case cut-sideways-3
expect_line "sweep bad case" "$work/err" "unknown case id 'cut-sideways-3'"
check "sweep bad shard" 2 "$qxsim" sweep --shard 4/3
expect_line "sweep bad shard" "$work/err" "^qxsim: sweep: --shard K/N needs 1 <= K <= N"
check "sweep shard from nothing" 2 env -u GTEST_SHARD_INDEX -u SLURM_ARRAY_TASK_ID -u JOB_COMPLETION_INDEX \
    "$qxsim" sweep --shard env
expect_line "sweep shard from nothing" "$work/err" "none of GTEST_SHARD_INDEX, SLURM_ARRAY_TASK_ID"
check "sweep shard of one case" 2 "$qxsim" sweep --shard 1/2 --case cut-after-3
check "sweep results of one case" 2 "$qxsim" sweep --results "$work/r.jsonl" --case cut-after-3
check "sweep results nowhere" 2 "$qxsim" sweep --state dic --results "$work/no/such/folder/r.jsonl"
expect_line "sweep results nowhere" "$work/err" "cannot write .*r.jsonl.part: No such file or directory"
check "sweep-report of nothing" 2 "$qxsim" sweep-report
check "sweep-report of no file" 2 "$qxsim" sweep-report "$work/none.jsonl"
expect_line "sweep-report of no file" "$work/err" "cannot read .*none.jsonl: No such file or directory$"
check "sweep bad state" 2 "$qxsim" sweep --state nowhere
expect_line "sweep bad state" "$work/err" "unknown device state 'nowhere'"
check "sweep bad depth" 2 "$qxsim" sweep --depth 3
check "sweep every cut at depth 1" 2 "$qxsim" sweep --second all
expect_line "sweep every cut at depth 1" "$work/err" "second all is a choice of depth 2"
check "sweep bad second" 2 "$qxsim" sweep --depth 2 --second some
check "sweep case on two states" 2 "$qxsim" sweep --state first,second --case cut-after-3
check "sweep bad chain id" 2 "$qxsim" sweep --case cut-after-3+cut-before-9
# The sweep's table as JSON holds the rows of the text table; --quiet leaves stderr empty.
check "sweep json" 0 "$qxsim" sweep --state dic --sample 0 --jobs 4 --json --quiet
[ ! -s "$work/err" ] || fail "sweep --quiet: progress on stderr: $(head -3 "$work/err")"
[ "$(wc -l <"$work/out")" = 1 ] || fail "sweep --json: not one line"
expect_line "sweep json" "$work/out" '^\{"failing":\[\],"jobs":4,"rows":\[\{"cases":[0-9]+,.*"state":"dic",'
cases=$(grep -o -E '"cases":[0-9]+' "$work/out" | cut -d: -f2)
all=$(grep -o -E '"ofAll":[0-9]+' "$work/out" | cut -d: -f2)
check "sweep table" 0 "$qxsim" sweep --state dic --sample 0 --jobs 4
expect_line "sweep table" "$work/out" "^\| dic \| 1 \| $cases \| $all \| "
check "sweep make state" 0 "$qxsim" sweep --make-state dic "$work/state"
test -d "$work/state/card" || { echo "FAIL sweep make state: no card"; failures=$((failures + 1)); }
check "sweep make state again" 2 "$qxsim" sweep --make-state dic "$work/state"
check "run fault bad id" 2 "$qxsim" run "$work/state" --fault cut-sideways-3
check "run fault" 0 "$qxsim" run "$work/state" --fault cut-after-20
expect_line "run fault" "$work/out" "is left as the fault left it"
check "init moved layout" 0 "$qxsim" init "$work/moved" --layout moved --dictionary large
check "init bad layout" 2 "$qxsim" init "$work/dev3" --layout round
expect_line "init bad layout" "$work/err" "init: .*layout takes standard or moved"
check "init bad dictionary" 2 "$qxsim" init "$work/dev3" --dictionary huge
check "init bad version" 2 "$qxsim" init "$work/dev2" --mcu 12
test ! -e "$work/dev2" || { echo "FAIL init bad version: left a folder"; failures=$((failures + 1)); }
# A public key file of the package tool (40 bytes): the device trusts it as it stands.
{ printf 'QXPK\001\001\000\000'; head -c 32 /dev/urandom; } >"$work/maker.pub"
check "init trust" 0 "$qxsim" init "$work/trusting" --trust "$work/maker.pub"
expect_line "init trust" "$work/out" "^it takes only packages signed by key [0-9a-f]{16}$"
cmp -s "$work/maker.pub" "$work/trusting/nand2/TRUSTED.KEYS" || fail "init trust: the list is not the key file"
head -c 39 "$work/maker.pub" >"$work/short.pub"
check "init trust cut short" 2 "$qxsim" init "$work/dev2" --trust "$work/short.pub"
expect_line "init trust cut short" "$work/err" "init: .*short.pub: a public key file of 39 bytes, not 40$"
test ! -e "$work/dev2" || fail "init trust cut short: left a folder"

check run 1 "$qxsim" run "$work/dev" --screens "$work/screens" --log "$work/log"
expect_line run "$work/out" "^final screen [0-9]+$"
ls "$work/screens"/*.png >/dev/null 2>&1 || { echo "FAIL run: no screens written"; failures=$((failures + 1)); }
expect_line run "$work/log" "LOG: "
test ! -e "$work/log.part" || fail "run: the log's temporary file is left"
check "run no folder" 2 "$qxsim" run "$work/none"
expect_line "run no folder" "$work/err" "^qxsim: run: no device folder"
check "run bad key" 2 "$qxsim" run "$work/dev" --key q+
check "run bad option" 2 "$qxsim" run "$work/dev" --frob
check "run bad key names f10" 2 "$qxsim" run "$work/dev" --key f11
expect_line "run bad key names f10" "$work/err" "^qxsim: run: unknown key 'f11' \(y, n, enter, esc, f10, "

# --screens: the frames an earlier run wrote there go, a file of the user's stays.
check "run, screens again" 1 "$qxsim" run "$work/dev" --screens "$work/screens"
echo mine >"$work/screens/notes.txt"
cp "$work/screens/final.png" "$work/screens/my-picture.png"
touch "$work/screens/screen-9999-999999ms-1.png"
check "run, stale frames" 1 "$qxsim" run "$work/dev" --screens="$work/screens"
test ! -e "$work/screens/screen-9999-999999ms-1.png" || fail "run, stale frames: a frame of an earlier run is left"
test -f "$work/screens/notes.txt" -a -f "$work/screens/my-picture.png" || fail "run, stale frames: a file of the user's went"
frames=$(grep -o -E "[0-9]+ frames and final.png" "$work/out" | cut -d' ' -f1)
[ "$(ls "$work/screens" | grep -c -E '^screen-.*\.png$')" = "$frames" ] ||
    fail "run, stale frames: the folder holds other frames than the $frames the run names: $(ls "$work/screens")"

# A folder held by another command: the second exits 2, naming the folder, and changes nothing.
if command -v flock >/dev/null; then
    snapshot "$work/dev" >"$work/before"
    for cmd in "run $work/dev" "plan $work/dev" "card $work/dev"; do
        # shellcheck disable=SC2086
        check "held: $cmd" 2 flock -x "$work/dev" "$qxsim" $cmd
        expect_line "held: $cmd" "$work/err" "^qxsim: [a-z]+: $work/dev is in use by another qxsim command"
    done
    snapshot "$work/dev" >"$work/after"
    cmp -s "$work/before" "$work/after" || fail "held: a command changed the folder it did not hold"
else
    echo "SKIP held folder: no flock(1) on this host"
fi

# A device file that is there but does not open is named with the host's reason, not as missing.
check "init unopenable" 0 "$qxsim" init "$work/dev5"
mv "$work/dev5/nand.img" "$work/nand.img" && mkdir "$work/dev5/nand.img"
check "run, nand.img a folder" 2 "$qxsim" run "$work/dev5"
expect_line "run, nand.img a folder" "$work/err" "^qxsim: run: cannot open .*nand.img for reading and writing: Is a directory$"
rmdir "$work/dev5/nand.img" && mv "$work/nand.img" "$work/dev5/nand.img"
if [ "$(id -u)" != 0 ]; then
    chmod -R a-w "$work/dev5"
    check "run, read-only folder" 2 "$qxsim" run "$work/dev5"
    expect_line "run, read-only folder" "$work/err" "^qxsim: run: cannot open .*nand.img for reading and writing: Permission denied$"
    chmod -R u+w "$work/dev5"
    chmod a-r "$work/dev5/mcu.bin"
    check "plan, unreadable file" 2 "$qxsim" plan "$work/dev5"
    expect_line "plan, unreadable file" "$work/err" "^qxsim: plan: cannot read .*mcu.bin: Permission denied$"
    chmod u+r "$work/dev5/mcu.bin"
else
    echo "SKIP read-only device folder: root opens every file whatever its mode"
fi
check "run broken folder" 2 bash -c "rm '$work/dev/nand.img' && '$qxsim' run '$work/dev'"
expect_line "run broken folder" "$work/err" "nand.img is missing"

# ---- card and plan
# A plan, which must leave the device folder as it was.
check_plan() { # name, expected exit code, device folder, options...
    local name=$1 want=$2 dev=$3
    shift 3
    snapshot "$dev" >"$work/before"
    check "$name" "$want" "$qxsim" plan "$dev" "$@"
    snapshot "$dev" >"$work/after"
    cmp -s "$work/before" "$work/after" || { fail "$name: the plan changed the device folder"; diff "$work/before" "$work/after" | head; }
}
pkg="$work/d1/card/private/zuriviv/QXTM5"

check "init d1" 0 "$qxsim" init "$work/d1"
# Booting on the folder itself would write here: the MCU leaves an update mode that has no loader,
# and the start-up puts back a configuration sector whose sum is wrong.
printf '\001' | dd of="$work/d1/mcu.bin" bs=1 seek=65544 conv=notrunc 2>/dev/null
printf '\377' | dd of="$work/d1/nand.img" bs=1 seek=$((16 * 512 + 100)) conv=notrunc 2>/dev/null
check_plan "plan, no card" 1 "$work/d1"
expect_line "plan, no card" "$work/out" "^problem: no card inserted"
expect_line "plan, no card" "$work/out" "^plan: the device shows that it is not a target of this update$"
mkdir "$work/d1/card"
check_plan "plan, empty card" 1 "$work/d1"
expect_line "plan, empty card" "$work/out" "^problem: no update packages on the card in .*QXTM5"

check card 0 "$qxsim" card "$work/d1"
for f in m b o d; do
    test -f "$pkg/TM5_$f.dat" || fail "card: no TM5_$f.dat"
done
expect_line card "$work/out" "TM5_d.dat \(dictionary data 1.01000 from 1.00000"
check_plan plan 0 "$work/d1"
expect_line plan "$work/out" "^installed: MCU 1.00, DIAG 1.00000, OS 1.00000, dictionary 1.00000 "
expect_line plan "$work/out" "^trust: none \(no .Nand2.TRUSTED.KEYS\): the device checks no signature$"
grep -q "signature:" "$work/out" && fail "plan: a device without trusted keys shows signatures"
expect_line plan "$work/out" "TM5_m.dat +MCU firmware +1.01 +update \(installed 1.00\), check passed$"
expect_line plan "$work/out" "TM5_b.dat +DIAG image +1.01000 +update \(installed 1.00000\), check passed$"
expect_line plan "$work/out" "TM5_o.dat +OS image +1.01000 +update \(installed 1.00000\), check passed$"
expect_line plan "$work/out" "TM5_d.dat +dictionary data 1.01000 +update \(installed 1.00000\), check passed$"
expect_line plan "$work/out" "^  1.01000 from 1.00000: applies$"
expect_line plan "$work/out" "^  write   .Nand.DIC.EIWA.DIC \(3073 bytes\)$"
expect_line plan "$work/out" "^  delete  .Nand.MENU.MENU.DAT$"
grep -E "^  (write|delete) " "$work/out" | tail -1 | grep -q -E "^  write   .Nand.version.txt \(64 bytes\)$" ||
    fail "plan: the version file is not the last file written"
expect_line plan "$work/out" "^plan: the device asks once, then updates DIAG image, OS image, dictionary data, MCU firmware$"
check_plan "plan --json" 0 "$work/d1" --json
[ "$(wc -l <"$work/out")" = 1 ] || fail "plan --json: not one line"
expect_line "plan --json" "$work/out" '"update":\{"mcu":true,"diag":true,"os":true,"dic":true\}'
expect_line "plan --json" "$work/out" '"installed":\{"mcu":"1.00","diag":"1.00000","os":"1.00000","dic":"1.00000"'
expect_line "plan --json" "$work/out" '"path":"\\\\Nand\\\\MENU\\\\MENU.DAT","action":"delete"'
expect_line "plan --json" "$work/out" '"outcome":"update","problems":\[\]\}$'
expect_line "plan --json" "$work/out" '"card":true,"trust":\{"state":"off","keys":\[\],"why":""\},"packages"'
grep -q '"signature"' "$work/out" && fail "plan --json: a device without trusted keys shows signatures"
if command -v jq >/dev/null; then
    jq -e '.packages | length == 4' "$work/out" >/dev/null || fail "plan --json: not JSON with four packages"
elif command -v python3 >/dev/null; then
    python3 -c 'import json, sys; assert len(json.load(sys.stdin)["packages"]) == 4' <"$work/out" ||
        fail "plan --json: not JSON with four packages"
fi
expect_line "plan --json" "$work/out" '"run":\{"screens":\[160,159,155,156\],"updaters":\[\{"component":"diag","caption":"Update DIAG","ended":true,"result":6\}'
expect_line "plan --json" "$work/out" '"after":\{"mcu":"1.01","diag":"1.01000","os":"1.01000","dic":"1.01000"\},"finalScreen":156\}'
expect_line "plan --json" "$work/out" '"path":"nand/MENU/MENU.DAT","devicePath":"\\\\Nand\\\\MENU\\\\MENU.DAT","action":"delete","size":0,"blake2b":""'

# A device that trusts a key, with a card signed by it; then one package without its signature.
check "make-state signed" 0 "$qxsim" sweep --make-state signed "$work/ds"
# Its key comes from a fixed seed: the state is the same bytes each time it is made.
check "make-state signed, again" 0 "$qxsim" sweep --make-state signed "$work/ds2"
diff -r "$work/ds" "$work/ds2" >/dev/null || fail "make-state signed: another key or card the second time"
rm -rf "$work/ds2"
check_plan "plan, signed card" 0 "$work/ds"
expect_line "plan, signed card" "$work/out" "^trust: key [0-9a-f]{16} \(.Nand2.TRUSTED.KEYS\): every package must be signed by one of them$"
[ "$(grep -c -E "^    signature: key [0-9a-f]{16}, trusted, holds for its bytes$" "$work/out")" = 4 ] ||
    fail "plan, signed card: not four signatures that hold"
rm "$work/ds/card/private/zuriviv/QXTM5/TM5_o.dat.sig"
check_plan "plan, unsigned o.dat" 1 "$work/ds"
expect_line "plan, unsigned o.dat" "$work/out" "^    signature: none$"
expect_line "plan, unsigned o.dat" "$work/out" "^problem: TM5_o.dat is refused for its signature: no signature \(.*TM5_o.dat.sig\)$"
expect_line "plan, unsigned o.dat" "$work/out" "^plan: the device shows that the update data is damaged, and writes nothing$"
check_plan "plan --json, unsigned o.dat" 1 "$work/ds" --json
expect_line "plan --json, unsigned o.dat" "$work/out" '"trust":\{"state":"keys","keys":\["[0-9a-f]{16}"\],"why":""\}'
expect_line "plan --json, unsigned o.dat" "$work/out" '"check":"passed","signature":\{"state":"none","keyId":"","problem":"no signature'
expect_line "plan --json, unsigned o.dat" "$work/out" '"outcome":"damaged"'

# --only writes the packages named and leaves the others as they are.
m_before=$(stat -c '%i %y' "$pkg/TM5_m.dat")
check "card --only" 0 "$qxsim" card "$work/d1" --only dic,os --dic 1.02000 --os 1.20
[ "$(stat -c '%i %y' "$pkg/TM5_m.dat")" = "$m_before" ] || fail "card --only: m.dat was written"
check_plan "plan after --only" 0 "$work/d1"
expect_line "plan after --only" "$work/out" "TM5_o.dat +OS image +1.20000 +update"
expect_line "plan after --only" "$work/out" "TM5_d.dat +dictionary data 1.02000 +update"
expect_line "plan after --only" "$work/out" "TM5_m.dat +MCU firmware +1.01 +update"

# --damage: the plan names the damaged package, and the device would write nothing.
for kind in mcu:m diag:b os:o dic:d; do
    k=${kind%%:*} f=${kind##*:}
    check "card --damage $k" 0 "$qxsim" card "$work/d1" --damage "$k"
    check_plan "plan, $k damaged" 1 "$work/d1"
    expect_line "plan, $k damaged" "$work/out" "^problem: TM5_$f.dat is damaged: .*does not hold"
    expect_line "plan, $k damaged" "$work/out" "TM5_$f.dat .*check failed$"
    [ "$(grep -c 'check failed' "$work/out")" = 1 ] || fail "plan, $k damaged: another package failed its check"
    expect_line "plan, $k damaged" "$work/out" "^plan: the device shows that the update data is damaged"
done

# Versions given as they are, older ones too: nothing newer on the card.
check "card, same versions" 0 "$qxsim" card "$work/d1" --mcu 1.00 --diag 1.00 --os 0.90 --dic 1.00000
check_plan "plan, up to date" 0 "$work/d1" --json
expect_line "plan, up to date" "$work/out" '"update":\{"mcu":false,"diag":false,"os":false,"dic":false\}'
expect_line "plan, up to date" "$work/out" '"outcome":"up-to-date"'
rm "$pkg/TM5_b.dat"
check_plan "plan, a package missing" 1 "$work/d1"
expect_line "plan, a package missing" "$work/out" "^problem: TM5_b.dat is missing"

# A dictionary update left unfinished is repeated, and a package older than the data is refused.
check "init d3" 0 "$qxsim" init "$work/d3"
cp "$work/d3/nand/version.txt" "$work/d3/nand/version_.txt"
check "card, older dictionary" 0 "$qxsim" card "$work/d3" --mcu 1.00 --diag 1.00 --os 1.00 --dic 0.99000
check_plan "plan, older dictionary" 1 "$work/d3"
expect_line "plan, older dictionary" "$work/out" "^a dictionary data update did not complete"
expect_line "plan, older dictionary" "$work/out" "^problem: every patch of TM5_d.dat brings a version older than the installed 1.00000\\*"
expect_line "plan, older dictionary" "$work/out" "^plan: the device asks once and starts to update dictionary data, and the dictionary data update fails$"

# Special files as packages: the run ends and the plan says what the file is and what the run does.
check "init d4" 0 "$qxsim" init "$work/d4"
check "card d4" 0 "$qxsim" card "$work/d4"
p4="$work/d4/card/private/zuriviv/QXTM5"
rm "$p4/TM5_o.dat" && mkfifo "$p4/TM5_o.dat"
rm "$p4/TM5_m.dat" && ln -s "$(printf 'gone\377')" "$p4/TM5_m.dat"
check_plan "plan, special files" 1 "$work/d4"
expect_line "plan, special files" "$work/out" "^problem: TM5_o.dat is a FIFO: the device cannot read its version"
expect_line "plan, special files" "$work/out" "^problem: TM5_m.dat is missing: it is a link to nothing"
expect_line "plan, special files" "$work/out" "^plan: the device shows that the update data is damaged"
check_plan "plan --json, special files" 1 "$work/d4" --json
jq -e '.packages[2].entry == "a FIFO" and (.packages[0].entry | startswith("a link to nothing (to gone"))' \
    "$work/out" >/dev/null || fail "plan --json, special files: not the entries"
check "run, special files" 1 timeout 120 "$qxsim" run "$work/d4" --key y
expect_line "run, special files" "$work/out" "^final screen 158$"

# Bad input: one line, exit 2, nothing written.
check "init d2" 0 "$qxsim" init "$work/d2"
mkdir "$work/notdevice"
refused_lines <<EOF2
card, no folder|card: no device folder given|card
card, no such folder|card: no device folder at|card $work/none
card, not a device folder|card: .*nand.img is missing|card $work/notdevice
card, unknown option|card: unknown option '--frob'|card $work/d2 --frob
card, unknown kind|card: --damage takes mcu, diag, os or dic, not 'foo'|card $work/d2 --damage foo
card, unknown --only|card: --only takes .*not 'xx'|card $work/d2 --only mcu,xx
card, bad version|card: --mcu: MCU version '12'|card $work/d2 --mcu 12
card, no value|card: --dic needs a value|card $work/d2 --dic
card, damage left out|card: --damage os names a package that --only leaves out|card $work/d2 --only mcu --damage os
plan, no such folder|plan: no device folder at|plan $work/none
plan, not a device folder|plan: .*nand.img is missing|plan $work/notdevice
plan, unknown option|plan: unknown option '--xml'|plan $work/d2 --xml
EOF2
test ! -e "$work/d2/card" || fail "card with bad input: wrote a card"
test -z "$(ls -A "$work/notdevice")" || fail "card with bad input: wrote into a folder that is not a device"

check demo 0 "$qxsim" demo --out "$work/demo"
expect_line demo "$work/out" "screen 156  the update is complete"
expect_line demo "$work/out" "updater \"Update MCU\" ended with 0"
expect_line demo "$work/out" "^final screen 154$"
ls "$work/demo/screens"/*.png >/dev/null 2>&1 || { echo "FAIL demo: no screens written"; failures=$((failures + 1)); }
expect_line demo "$work/out" "[0-9]+ frames and final.png \(the last frame again\) in .*/demo/screens$"
check "demo bad option" 2 "$qxsim" demo --frob
# Again into its own folder: what it made is made anew, a file of the user's there stays.
echo mine >"$work/demo/notes.txt"
check "demo again" 0 "$qxsim" demo --out="$work/demo"
test -f "$work/demo/notes.txt" || fail "demo again: removed a file of the user's"
# A folder of the user's: refused, nothing in it touched.
mkdir -p "$work/mydata/device" && echo keep >"$work/mydata/device/notes.txt" && echo keep >"$work/mydata/list.txt"
snapshot "$work/mydata" >"$work/before"
check "demo into a folder of the user's" 2 "$qxsim" demo --out "$work/mydata"
expect_line "demo into a folder of the user's" "$work/err" "^qxsim: demo: .*mydata is not empty and no demo made it"
[ "$(wc -l <"$work/err")" = 1 ] || fail "demo into a folder of the user's: not one line"
snapshot "$work/mydata" >"$work/after"
cmp -s "$work/before" "$work/after" || fail "demo into a folder of the user's: changed it"
check "demo into a file" 2 "$qxsim" demo --out "$work/mydata/list.txt"

# The same command line in the forms the library takes: options before or after the folder, and
# --opt=value, make the same device and card.
check "init, options first" 0 "$qxsim" init --diag=1.05 --mcu 1.2 "$work/f1"
check "init, options last" 0 "$qxsim" init "$work/f2" --diag 1.05000 --mcu=1.20
expect_line "init, options last" "$work/out" "\(MCU 1.20, DIAG 1.05000, OS 1.00000, dictionary 1.00000\)$"
check "card, options first" 0 "$qxsim" card --only=mcu,os --os 1.2 "$work/f1"
expect_line "card, options first" "$work/out" "TM5_o.dat \(OS image 1.20000\)$"
check "card, options last" 0 "$qxsim" card "$work/f2" --os=1.20000 --only mcu,os
cmp -s "$work/f1/card/private/zuriviv/QXTM5/TM5_o.dat" "$work/f2/card/private/zuriviv/QXTM5/TM5_o.dat" ||
    fail "card: the same versions in two forms made two OS packages"
check "plan, json first" 1 "$qxsim" plan --json "$work/f1"
expect_line "plan, json first" "$work/out" '"installed":\{"mcu":"1.20","diag":"1.05000"'
# Keys are pressed in the order given, whichever form each takes.
check "init k" 0 "$qxsim" init "$work/k" && check "card k" 0 "$qxsim" card "$work/k" && cp -r "$work/k" "$work/k2"
check "keys n then y" 1 "$qxsim" run --key n "$work/k" --key=y
expect_line "keys n then y" "$work/out" "^final screen 172$"
check "keys y then n" 0 "$qxsim" run --key=y "$work/k2" --enter --key n
expect_line "keys y then n" "$work/out" "^final screen 156$"
check "sweep-report, no file" 2 "$qxsim" sweep-report
expect_line "sweep-report, no file" "$work/err" "^qxsim: sweep-report: no results file given"

# Bad command lines of every command: exit 2, one line on stderr, nothing made or changed.
snapshot "$work/f1" >"$work/before"
refused_lines <<EOF3
init, no folder|init: no device folder given|init
init, bad dictionary version|init: dictionary version '1.0'|init $work/f3 --dic 1.0
init, two folders|init: unexpected word|init $work/f3 $work/f4
init, no value|init: --mcu needs a value|init $work/f3 --mcu
card, a word too many|card: unexpected word 'extra'|card $work/f1 extra
card, bad =value|card: --only takes|card $work/f1 --only=frob
put, nothing to put|put: give the device folder and at least one package|put $work/f1
put, no package|put: .*notdevice is a folder, not a regular file|put $work/f1 $work/notdevice
plan, no folder|plan: no device folder given|plan
plan, two folders|plan: unexpected word|plan $work/f1 $work/f2
run, unknown option first|run: unknown option '--frob'|run --frob $work/f1
run, bad battery|run: --battery needs a percentage from 0 to 100|run $work/f1 --battery=101
run, fault with a key|run: --fault takes no other option|run --key y $work/f1 --fault cut-after-3
demo, a folder as a word|demo: unexpected word|demo $work/f1
sweep, bad jobs|sweep: --jobs needs a number from 1 to 1024|sweep --jobs=0
sweep, make-state short|sweep: --make-state needs a state and a folder|sweep --make-state dic
sweep, json of a list|sweep: --json prints a sweep's table|sweep --list --json
sweep-report, unknown option|sweep-report: unknown option '--frob'|sweep-report --frob $work/none.jsonl
EOF3
snapshot "$work/f1" >"$work/after"
cmp -s "$work/before" "$work/after" || fail "bad command lines changed the device folder"
test ! -e "$work/f3" -a ! -e "$work/f4" || fail "bad init command lines made a folder"

[ "$failures" = 0 ] && echo "qxsim commands: all passed"
exit "$failures"
