#!/usr/bin/env bash
# run-stage against commands with known leftovers: a clean command passes with its own status; a command
# whose double-forked child (adopted by init) outlives it fails, and the child is named, stopped and gone;
# a leftover that ignores TERM is killed all the same, and a failing command keeps its own status.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
pids_to_stop=()
on_exit()
{
    # Only if run-stage failed to stop them: never leave this test's own sleepers behind.
    local pid
    for pid in "${pids_to_stop[@]}"; do kill -KILL "$pid" 2> /dev/null || true; done
    rm -rf "$work"
}
trap on_exit EXIT

failures=0
fail() { echo "FAIL ($case_name): $*" >&2; failures=$((failures + 1)); }

# A process is gone once it has no entry, or only a zombie's one (init reaps it in its own time).
gone()
{
    local deadline=$((SECONDS + 2)) state
    while ((SECONDS <= deadline)); do
        state="$(awk '{ print $3 }' "/proc/$1/stat" 2> /dev/null || true)"
        [[ -z "$state" || "$state" == Z ]] && return 0
        sleep 0.1
    done
    return 1
}

# name | command | expected status | how many leftovers it starts (their PIDs land in $work/<name>.pids)
cases=(
    "clean|true|0|0"
    "clean but failing|exit 3|3|0"
    "double-forked sleeper|(sleep 30 & echo \$! >> \"\$pids\")|1|1"
    "sleeper deaf to TERM, command failing|((trap '' TERM; exec sleep 30) & echo \$! >> \"\$pids\"); exit 4|4|1"
)

for row in "${cases[@]}"; do
    IFS='|' read -r case_name command expected leftovers <<< "$row"
    pids="$work/${case_name// /-}.pids"
    : > "$pids"
    status=0
    pids="$pids" "$here/run-stage" "test-${case_name// /-}" bash -c "$command" > "$work/out" 2>&1 || status=$?
    mapfile -t child_pids < "$pids"
    pids_to_stop+=("${child_pids[@]}")

    ((status == expected)) || fail "exit status $status, expected $expected"
    ((${#child_pids[@]} == leftovers)) || fail "the command started ${#child_pids[@]} sleepers, expected $leftovers"
    if ((leftovers == 0)); then
        ! grep -q "left" "$work/out" || fail "reported leftovers: $(cat "$work/out")"
    else
        grep -q "left $leftovers process(es) running" "$work/out" || fail "no report of the leftovers: $(cat "$work/out")"
        for pid in "${child_pids[@]}"; do
            grep -Eq "^ *$pid +[0-9]+ .* sleep 30\$" "$work/out" || fail "PID $pid not listed: $(cat "$work/out")"
            gone "$pid" || fail "PID $pid still running after run-stage returned"
        done
    fi
done

((failures == 0)) || exit 1
echo "run-stage: all cases passed"
