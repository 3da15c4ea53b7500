#!/usr/bin/env bash
# A sweep in shards is the whole sweep: four shards of one state, at depth 2 and with chains, run at
# once through GNU parallel with their index from the environment as GoogleTest's runners set it,
# merge with sweep-report into the table of the sweep run whole (all but the times); a shard left
# out is a gap.
set -u
qxsim=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sweep=(sweep --state dic --sample 0 --depth 2 --second 1 --chains 4)
# The table's rows without the wall time and the runs per second.
rows() { grep '^| dic |' | cut -d'|' -f1-9; }
fail() { echo "FAIL: $*"; exit 1; }

"$qxsim" "${sweep[@]}" --jobs 4 --results "$work/whole.jsonl" >"$work/whole" 2>/dev/null ||
    fail "the whole sweep exits $?: $(cat "$work/whole")"
export qxsim
parallel --will-cite --halt now,fail=1 -j 4 \
    'GTEST_SHARD_INDEX=$(({} - 1)) GTEST_TOTAL_SHARDS=4 "$qxsim" '"${sweep[*]}"' --jobs 2 --shard env \
        --results '"$work"'/shard-{}.jsonl >'"$work"'/shard-{} 2>/dev/null' ::: 1 2 3 4 ||
    fail "a shard failed"
for k in 1 2 3 4; do
    grep -q "^shard $k of 4:" "$work/shard-$k" || fail "shard $k does not say which it is: $(cat "$work/shard-$k")"
done

"$qxsim" sweep-report "$work"/shard-*.jsonl >"$work/merged" || fail "sweep-report exits $?: $(cat "$work/merged")"
grep -q "^merged from 4 files, 4 shards" "$work/merged" || fail "the report does not say what it merged"
diff -u <(rows <"$work/whole") <(rows <"$work/merged") || fail "the merged shards are not the whole sweep"
"$qxsim" sweep-report "$work/whole.jsonl" >"$work/again" || fail "the whole sweep's own results do not merge"
diff -u <(rows <"$work/whole") <(rows <"$work/again") || fail "the whole sweep's results are not its table"

"$qxsim" sweep-report "$work/shard-1.jsonl" "$work/shard-2.jsonl" "$work/shard-4.jsonl" >"$work/gap"
[ $? = 1 ] || fail "a report without shard 3 does not exit 1"
grep -q "dic: shard 3 of 4 is missing" "$work/gap" || fail "a report without shard 3 does not say so: $(cat "$work/gap")"
echo "four shards merge into the whole sweep"
