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
rows() { grep '^| dic |' | cut -d'|' -f1-10; }
# Of depth 2 with every cut, the cases and what failed: shards that reach one state of a recovery
# each make it, so the distinct states and the runs add up to more than the whole sweep's.
every() { grep '^| dic | 2, every cut |' | cut -d'|' -f1-5,8-10; }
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

# Depth 2 with every cut, in three shards.
sweep=(sweep --state dic --sample 0 --depth 2 --second all)
"$qxsim" "${sweep[@]}" --jobs 4 >"$work/whole" 2>/dev/null || fail "the whole sweep of every cut exits $?"
for k in 1 2 3; do
    "$qxsim" "${sweep[@]}" --jobs 4 --shard "$k/3" --results "$work/every-$k.jsonl" >/dev/null 2>&1 ||
        fail "shard $k of every cut failed"
done
"$qxsim" sweep-report "$work"/every-*.jsonl >"$work/merged" || fail "sweep-report of every cut exits $?: $(cat "$work/merged")"
[ -n "$(every <"$work/whole")" ] || fail "the whole sweep has no row of every cut: $(cat "$work/whole")"
diff -u <(every <"$work/whole") <(every <"$work/merged") || fail "the merged shards of every cut are not the whole sweep"
"$qxsim" sweep-report "$work/every-1.jsonl" "$work/every-3.jsonl" >"$work/gap"
[ $? = 1 ] || fail "a report of every cut without shard 2 does not exit 1"
grep -q "dic: shard 2 of 3 is missing" "$work/gap" || fail "a report of every cut without shard 2 does not say so"
grep -q "dic, depth 2, every cut: .* missing" "$work/gap" || fail "the states of shard 2 are not missing: $(cat "$work/gap")"
echo "four shards merge into the whole sweep, three of every cut too"
