# Shared by the test scripts that start servers and programs of their own (sourced, not run): logging with
# the seconds since the run began, failing, waiting for something to come up, and stopping on exit every
# process the run started, by PID and nothing else.
#
# The caller sets `run_name` (the tag in front of each log line) before sourcing, and adds the PID of every
# process it starts to `started`.
# shellcheck shell=bash disable=SC2154

started=()
step_start=$SECONDS

log() { printf '[%s %3ds] %s\n' "$run_name" "$((SECONDS - step_start))" "$*"; }
fail() { log "FAIL: $*"; exit 1; }

cleanup()
{
    local pid
    for pid in "${started[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${started[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

# wait_for <what> <seconds> <command...>: polls the command until it succeeds, or fails the run.
wait_for()
{
    local what="$1" limit="$2"
    shift 2
    local deadline=$((SECONDS + limit))
    until "$@" > /dev/null 2>&1; do
        ((SECONDS < deadline)) || fail "no $what after ${limit} s"
        sleep 0.2
    done
}
