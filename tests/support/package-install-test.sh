#!/usr/bin/env bash
# The package stage's install and purge (package-install.sh), run as the stage runs them (sourced by a bash
# stage under run-stage) against a fake apt-get and dpkg-query that record each step in an event log. An
# interrupted install is let finish before the purge; a purge that fails fails the stage, loudly; a package
# already installed is refused before anything is installed. Nothing is installed for real.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
stage_pid=""
on_exit()
{
    # Only if a case went wrong: never leave a stage of this test behind.
    [[ -z "$stage_pid" ]] || kill -KILL "$stage_pid" 2> /dev/null || true
    rm -rf "$work"
}
trap on_exit EXIT

mkdir -p "$work/bin" "$work/out"
events="$work/events"

# apt-get: an install holds dpkg's lock for two seconds; a purge waits for the lock only as long as
# -o DPkg::Lock::Timeout=N lets it, as apt-get does, and fails at once without it.
cat > "$work/bin/apt-get" << 'FAKE'
#!/usr/bin/env bash
lock="$FAKE_ROOT/dpkg-lock"
lock_wait=0
for argument in "$@"; do
    [[ "$argument" == DPkg::Lock::Timeout=* ]] && lock_wait="${argument#*=}"
done
case " $* " in
    *" install "*)
        echo install-start >> "$FAKE_EVENTS"
        touch "$lock"
        trap 'echo install-killed >> "$FAKE_EVENTS"; exit 143' TERM
        for _ in $(seq 20); do sleep 0.1; done
        rm -f "$lock"
        echo install-end >> "$FAKE_EVENTS"
        ;;
    *" purge "*)
        deadline=$((SECONDS + lock_wait))
        while [[ -e "$lock" ]] && ((SECONDS < deadline)); do sleep 0.1; done
        if [[ -e "$lock" ]]; then
            echo purge-locked >> "$FAKE_EVENTS"
            echo "E: Could not get lock /var/lib/dpkg/lock-frontend" >&2
            exit 100
        fi
        if [[ -n "${FAKE_PURGE_FAILS:-}" ]]; then
            echo purge-failed >> "$FAKE_EVENTS"
            echo "E: Sub-process /usr/bin/dpkg returned an error code (1)" >&2
            exit 100
        fi
        echo purge >> "$FAKE_EVENTS"
        ;;
esac
FAKE
cat > "$work/bin/dpkg-query" << 'FAKE'
#!/bin/sh
printf %s "${FAKE_STATE:-not-installed}"
FAKE
chmod +x "$work/bin/apt-get" "$work/bin/dpkg-query"

# The stage: what 40-package.sh does around its install and its purge.
cat > "$work/stage.sh" << 'STAGE'
set -euo pipefail
# shellcheck disable=SC2034 # the tag of run-helpers' log lines
run_name=package-test
# shellcheck source=/dev/null
source "$SUPPORT/run-helpers.sh"
# shellcheck source=/dev/null
source "$SUPPORT/package-install.sh"
package=fake-package
out="$FAKE_ROOT/out"
trap on_stage_exit EXIT
install_package "$FAKE_ROOT/fake-package.deb"
echo stage-checks >> "$FAKE_EVENTS"
purge_ours || exit 1
STAGE

failures=0
fail() { echo "FAIL ($case_name): $*" >&2; failures=$((failures + 1)); }

# name | TERM during the install | the purge fails | the package is there already | status | events | output
cases=(
    "uninterrupted|||||0|install-start install-end stage-checks purge|purging fake-package"
    "TERM during the install|yes||||143|install-start TERM install-end purge|waiting for it to finish"
    "TERM during the install, purge failing|yes|yes|||143|install-start TERM install-end purge-failed|FAIL: apt-get purge fake-package failed"
    "purge failing at the end||yes|||1|install-start install-end stage-checks purge-failed|returned an error code"
    "already installed|||installed||1||already on this machine (installed)"
)

for row in "${cases[@]}"; do
    IFS='|' read -r case_name interrupt purge_fails state _ expected_status expected_events expected_output <<< "$row"
    : > "$events"
    rm -f "$work/dpkg-lock"

    PATH="$work/bin:$PATH" SUPPORT="$here" FAKE_ROOT="$work" FAKE_EVENTS="$events" FAKE_PURGE_FAILS="$purge_fails" \
        FAKE_STATE="$state" "$here/run-stage" package-install-test bash "$work/stage.sh" > "$work/output" 2>&1 &
    stage_pid=$!

    if [[ -n "$interrupt" ]]; then
        deadline=$((SECONDS + 10))
        until grep -qx install-start "$events" || ((SECONDS >= deadline)); do sleep 0.05; done
        echo TERM >> "$events"
        kill -TERM "$stage_pid"
    fi

    deadline=$((SECONDS + 20))
    while kill -0 "$stage_pid" 2> /dev/null && ((SECONDS < deadline)); do sleep 0.1; done
    if kill -0 "$stage_pid" 2> /dev/null; then
        fail "the stage had not ended after 20 s"
        kill -KILL "$stage_pid" 2> /dev/null || true
    fi
    status=0
    wait "$stage_pid" || status=$?
    stage_pid=""

    got_events="$(paste -sd ' ' "$events")"
    ((status == expected_status)) || fail "exit status $status, expected $expected_status"
    [[ "$got_events" == "$expected_events" ]] || fail "events '$got_events', expected '$expected_events'"
    grep -qF -- "$expected_output" "$work/output" || fail "no '$expected_output' in: $(cat "$work/output")"
done

((failures == 0)) || exit 1
echo "package install and purge: all cases passed"
