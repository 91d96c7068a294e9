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

# ---------------------------------------------------------------------------------------------------------
# A test display: an X server of the run's own (Xvfb) with an XSETTINGS manager (xsettingsd) on it.
#
# JUCE asks the desktop's XSETTINGS manager for the theme name (is dark mode on?) and the window scale when it
# starts its desktop; when the screen has no manager it runs /usr/bin/gsettings as a child process instead,
# waits 200 ms and forgets it. A child forked from a multi-threaded test under a sanitizer can hang for ever
# in the sanitizer's allocator before it reaches exec (a lock another thread held at the fork), and then spins,
# orphaned, long after the test. With a manager on the screen that answers both names (support/xsettingsd.conf)
# JUCE forks nothing; TestDisplay.JuceStartsNoChildProcess fails if that stops being so.
#
# start_test_display [Xvfb arguments...]: starts both, exports DISPLAY, adds both PIDs to `started`. Their
# output goes to $display_log if the caller sets it.
start_test_display()
{
    start_bare_x_server "$@"
    xsettingsd --config "$(dirname "${BASH_SOURCE[0]}")/xsettingsd.conf" >> "${display_log:-/dev/null}" 2>&1 &
    started+=($!)
    wait_for "XSETTINGS manager on $DISPLAY" 15 xsettings_manager_running
}

# start_bare_x_server [Xvfb arguments...]: the X server alone, as xvfb-run gives it.
start_bare_x_server()
{
    local display_number_file
    display_number_file="$(mktemp)"
    # -displayfd: the server takes the first free display number and writes it once it accepts connections.
    Xvfb -displayfd 3 -nolisten tcp "$@" 3> "$display_number_file" > "${display_log:-/dev/null}" 2>&1 &
    started+=($!)
    wait_for "X server" 15 test -s "$display_number_file"
    DISPLAY=":$(cat "$display_number_file")"
    export DISPLAY
    rm -f "$display_number_file"
}

# xsettings_manager_running: whether the screen's XSETTINGS selection has an owner, asked the way JUCE asks.
xsettings_manager_running()
{
    python3 - <<'PYTHON'
import ctypes, sys
x = ctypes.CDLL ("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay (None)
if not display:
    sys.exit (1)
owner = x.XGetSelectionOwner (display, x.XInternAtom (display, b"_XSETTINGS_S0", 0))
x.XCloseDisplay (display)
sys.exit (0 if owner else 1)
PYTHON
}
