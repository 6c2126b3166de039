#!/usr/bin/env bash
# Runs the libFuzzer targets of a fuzz build (./setup fuzz), each for the
# given time, several at once, and prints what each did: executions,
# coverage and any fault. The corpus each run grows is kept for the next
# run; inputs that end in a fault are saved for the regression folder.
#
#   run.sh BUILD_DIR SECONDS JOBS [TARGET...]
set -uo pipefail

dir=$1 seconds=$2 jobs=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
fuzz=$(cd "$dir/tests/fuzz" && pwd)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && mapfile -t targets <"$fuzz/targets.txt"

run_one() {
    local t=$1 dict=
    case $t in
    console | tokenizer) dict=console ;;
    map | levelc) dict=map ;;
    levelpng | modelpng | pictool | wadlump) dict=png ;;
    savegame) dict=entities ;;
    paklist | wadlist) dict=lists ;;
    entities | progc | obj | modeldesc) dict=$t ;;
    esac
    local corpus=$fuzz/corpus/$t crashes=$fuzz/crashes/$t log=$fuzz/logs/$t.log
    mkdir -p "$corpus" "$crashes" "$fuzz/logs"
    local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3
                -print_final_stats=1 -artifact_prefix="$crashes/")
    [ -n "$dict" ] && args+=(-dict="$here/dict/$dict.dict")
    # Undefined behaviour stops the run like a memory error does.
    ASAN_OPTIONS=${ASAN_OPTIONS:-} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
        "$fuzz/fuzz_$t" "${args[@]}" "$corpus" "$fuzz/seeds/$t" >"$log" 2>&1 </dev/null
    echo $? >"$log.status"
}
export -f run_one
export fuzz here seconds

for t in "${targets[@]}"; do
    if [ ! -x "$fuzz/fuzz_$t" ]; then
        echo "fuzz: no target $t (targets: $(tr '\n' ' ' <"$fuzz/targets.txt"))" >&2
        exit 2
    fi
done
echo "fuzz: ${#targets[@]} targets, ${seconds} s each, $jobs at a time"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'

failed=0
printf '%-10s %-6s %14s %8s %8s %8s\n' target result executions cov ft corpus
for t in "${targets[@]}"; do
    log=$fuzz/logs/$t.log
    status=$(cat "$log.status" 2>/dev/null || echo 1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    last=$(grep -E '^#[0-9]+' "$log" | tail -1)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
    result=clean
    if [ "$status" != 0 ]; then
        result=FAULT
        failed=1
    fi
    printf '%-10s %-6s %14s %8s %8s %8s\n' "$t" "$result" "${runs:-?}" "${cov:-?}" "${ft:-?}" \
        "${corp:-?}"
done
if [ $failed -ne 0 ]; then
    for t in "${targets[@]}"; do
        [ "$(cat "$fuzz/logs/$t.log.status" 2>/dev/null)" = 0 ] && continue
        echo
        echo "== $t: $fuzz/logs/$t.log"
        grep -E 'ERROR: |runtime error|SUMMARY|deadly signal|timeout after|out-of-memory|Test unit written|artifact_prefix' \
            "$fuzz/logs/$t.log" | head -8
    done
fi
exit $failed
