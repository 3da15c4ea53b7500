#!/usr/bin/env bash
# Redraws docs/screens/: the screen of every path a user can meet, taken from runs of the tool on
# sample devices (the README shows them).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/packages.sh
cmake --preset default >/dev/null
cmake --build --preset default --target qxsim >/dev/null
qxsim=build/default/tools/qxsim/qxsim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
docs=docs/screens
mkdir -p "$docs"

# shot NAME SCREEN [init options] -- [run options]: a fresh device (with a card, except the no-card
# ones), one run; keeps the last frame that shows SCREEN.
shot() {
    local name=$1 screen=$2
    shift 2
    local init=() run=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do init+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    run=("$@")
    local dev="$work/$name"
    "$qxsim" init "$dev" "${init[@]}" >/dev/null
    if [ "$name" = "no-card-small" ]; then
        printf 'screen_width = 480\nscreen_height = 320\n' >>"$dev/device.ini"
    fi
    if [ "$name" != "no-card" ] && [ "$name" != "no-card-small" ]; then
        "$qxsim" card "$dev" >/dev/null
    fi
    "$qxsim" run "$dev" --screens "$work/$name-screens" "${run[@]}" >/dev/null || true
    local file
    file=$(ls "$work/$name-screens"/screen-*-"$screen".png | tail -1)
    cp "$file" "$docs/$screen.png"
}

shot question 159 -- 
shot checking 160 -- 
shot cancelled 172 -- --key n
shot battery 152 -- --key y --battery 20
shot no-card 173
shot no-card-small 153
"$qxsim" init "$work/damaged" >/dev/null
"$qxsim" card "$work/damaged" --damage os >/dev/null
"$qxsim" run "$work/damaged" --key y --screens "$work/damaged-screens" >/dev/null || true
cp "$(ls "$work/damaged-screens"/screen-*-158.png | tail -1)" "$docs/158.png"
"$qxsim" init "$work/update" >/dev/null
"$qxsim" card "$work/update" >/dev/null
"$qxsim" run "$work/update" --key y --screens "$work/update-screens" >"$work/update.out"
# Frames are chosen by what they show, from the times the run names: 155 with its bar on the way
# before any updater opens, and 155 under the MCU updater's window (the longest one open).
# frames_between FROM TO: the frames of 155 kept at FROM <= time < TO, in order.
frames_between() {
    local f t
    for f in "$work/update-screens"/screen-*-155.png; do
        t=$(basename "$f" | cut -d- -f3)
        t=$((10#${t%ms}))
        if [ "$t" -ge "$1" ] && [ "$t" -lt "$2" ]; then echo "$f"; fi
    done
}
# updater_time CAPTION opened|ended: when the run says the updater's window opened or ended.
updater_time() {
    awk -v caption="\"$1\"" -v what="$2" '$3 == "updater" && $0 ~ caption " " what { print $1; exit }' \
        "$work/update.out"
}
first_open=$(awk '$3 == "updater" && / opened$/ { print $1; exit }' "$work/update.out")
before=$(frames_between 0 "$first_open" | tail -1)
under=$(frames_between "$(updater_time "Update MCU" opened)" "$(updater_time "Update MCU" ended)" | tail -1)
[ -n "$before" ] && [ -n "$under" ] || { echo "docs-screens: no frame of 155 before or under an updater" >&2; exit 1; }
cp "$before" "$docs/155.png"
cp "$under" "$docs/155-updater.png"
cp "$(ls "$work/update-screens"/screen-*-156.png | tail -1)" "$docs/156.png"
"$qxsim" run "$work/update" --screens "$work/again-screens" >/dev/null
cp "$(ls "$work/again-screens"/screen-*-154.png | tail -1)" "$docs/154.png"
# The battery runs low while the DIAG image is written: the update stops on 157.
"$qxsim" init "$work/failed" >/dev/null
"$qxsim" card "$work/failed" >/dev/null
echo "battery_at = 1500 low=1" >>"$work/failed/device.ini"
"$qxsim" run "$work/failed" --key y --screens "$work/failed-screens" >/dev/null || true
cp "$(ls "$work/failed-screens"/screen-*-157.png | tail -1)" "$docs/157.png"
echo "screens in $docs"
