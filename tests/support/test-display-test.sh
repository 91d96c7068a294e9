#!/usr/bin/env bash
# A JUCE GUI test on the test display starts no child process. The test runs under strace, which records
# every new process (a fork or clone that is not a thread) and every program started; on the display from
# with-test-display only the test binary itself may appear. The same test on a bare Xvfb, as xvfb-run gives,
# must show JUCE running gsettings: that proves the chosen test reaches JUCE's desktop and that the trace
# would see such a child.
#
# Usage: test-display-test.sh GUI_TEST_BINARY GTEST_FILTER
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
binary="$1"
filter="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# trace <with-test-display options...>: runs the test there; the trace lands in $work/trace
trace()
{
    "$here/with-test-display" "$@" \
        strace -f -qq -e signal=none -e trace=execve,fork,vfork,clone,clone3 -o "$work/trace" \
        "$binary" --gtest_filter="$filter" > "$work/test.log" 2>&1 || fail "the test failed: $(cat "$work/test.log")"
    grep -q "^\[  PASSED  \] 1 test" "$work/test.log" || fail "\"$filter\" is not exactly one test that passes"
}

# Lines of the trace that start a process: execve, fork, vfork, and clone or clone3 without CLONE_THREAD.
new_processes() { grep -E ' (execve|fork|vfork|clone3?)\(' "$work/trace" | grep -v CLONE_THREAD || true; }

trace --no-xsettings
new_processes | grep -q 'execve("/usr/bin/gsettings"' \
    || fail "on a bare Xvfb the test did not start gsettings, so it proves nothing: $(new_processes)"

trace
started="$(new_processes)"
[[ "$(wc -l <<< "$started")" == 1 && "$started" == *"execve(\"$binary\""* ]] \
    || fail "with the XSETTINGS manager the test still started processes: $started"

echo "test display: $filter started no child process (on a bare Xvfb it started gsettings)"
