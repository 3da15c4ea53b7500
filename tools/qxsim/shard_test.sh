#!/usr/bin/env bash
# A sweep in shards is the whole sweep: on one state, at depth 2 and with chains, the shards' cases,
# their runs and the cuts they count of all add up, depth by depth, to those of the sweep run whole,
# and no shard is empty. The shard's index also comes from the environment as GoogleTest sets it.
set -u
qxsim=$1
shards=3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sweep() { "$qxsim" sweep --state dic --sample 0 --depth 2 --second 1 --chains 4 --jobs 4 "$@" 2>/dev/null; }
# depth, cases, of all, runs of each row of a table
rows() { awk -F' *[|] *' '$2 == "dic" { print $3, $4, $5, $6 }'; }

sweep >"$work/whole" || { echo "FAIL: the whole sweep exits $?"; cat "$work/whole"; exit 1; }
for k in $(seq 1 $shards); do
    if [ "$k" = 2 ]; then
        GTEST_SHARD_INDEX=1 GTEST_TOTAL_SHARDS=$shards sweep --shard env >"$work/shard-$k"
    else
        sweep --shard "$k/$shards" >"$work/shard-$k"
    fi || { echo "FAIL: shard $k exits $?"; cat "$work/shard-$k"; exit 1; }
    grep -q "^shard $k of $shards:" "$work/shard-$k" || { echo "FAIL: shard $k does not say so"; exit 1; }
    rows <"$work/shard-$k" | awk -v k="$k" '$2 == 0 { print "FAIL: shard " k " has no case at depth " $1; exit 1 }' ||
        exit 1
done
rows <"$work/whole" | sort >"$work/want"
cat "$work"/shard-* | rows | awk '{ c[$1] += $2; a[$1] += $3; r[$1] += $4 } END { for (d in c) print d, c[d], a[d], r[d] }' |
    sort >"$work/got"
# Depth 1 and the chains count of all on the whole state, in every shard.
awk -v n=$shards '$1 == "1" || $1 == "chains" { $3 /= n } { print }' "$work/got" >"$work/summed"
if ! diff -u "$work/want" "$work/summed"; then
    echo "FAIL: the shards do not add up to the whole sweep (depth, cases, of all, runs)"
    exit 1
fi
echo "the $shards shards add up to the whole sweep"
