# Shared by the real-host scripts (sourced, not run): the run helpers of tests/support, a private HOME, a
# private JACK server, and the checks on recordings that every host must pass alike.
#
# The caller sets `out` (its output folder, absolute) and `probe` (the E2EProbe executable) before sourcing.
# shellcheck shell=bash disable=SC2154

run_name="${host_name:-real-host}"
source "$(dirname "${BASH_SOURCE[0]}")/../support/run-helpers.sh"

# A HOME of the run's own: hosts write settings, caches and plug-in lists there, never into the user's.
use_private_home()
{
    export HOME="$out/home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
}

# No window on any display, and no tie to one: with DISPLAY unset JUCE opens ":0.0" all the same, and an X
# server there that goes away (another run's test display) takes the host down with it. No display has this name.
without_display()
{
    export DISPLAY=":no-display"
    unset WAYLAND_DISPLAY
}

# A JACK server of the run's own on the dummy driver; clients never start one by themselves.
start_private_jack()
{
    export JACK_DEFAULT_SERVER="oskel-rh-$$"
    export JACK_NO_START_SERVER=1
    jackd --no-realtime -d dummy -r 48000 -p 512 > "$out/jackd.log" 2>&1 &
    started+=($!)
    wait_for "JACK server" 15 jack_lsp
}

# ---------------------------------------------------------------------------------------------------------
# What a played note must sound like, in every host and format: one table, times relative to the note's
# start (on) and end (off) in the recording, in seconds.

note_hz() { awk -v n="$1" 'BEGIN { printf "%.3f", 440 * 2 ^ ((n - 69) / 12) }'; }

# behaviour | from (anchor offset) | to (anchor offset) | condition on rms L, rms R, dominant F
note_checks=(
    "silent before the note|on -0.30|on -0.05|L < 1e-4 && R < 1e-4"
    "the note sounds at its pitch|on 0.20|off -0.05|L > 1e-3 && R > 1e-3 && F > 0.99 * HZ && F < 1.01 * HZ"
    "silent after the release|off 1.20|off 1.45|L < 1e-4 && R < 1e-4"
)

# analyse <wav> <from s> <to s>: prints "rmsL rmsR hz"
analyse() { "$probe" analyse "$1" "$2" "$3" 2> /dev/null; }

# at <anchor> <offset> <on> <off>: the time in the recording
at() { awk -v a="$1" -v d="$2" -v on="$3" -v off="$4" 'BEGIN { printf "%.3f", (a == "on" ? on : off) + d }'; }

# check_note <label> <wav> <note> <on s> <off s>: every row of note_checks for one recording
check_note()
{
    local label="$1" wav="$2" note="$3" on="$4" off="$5" row what from to condition rmsL rmsR hz
    local expected_hz from_anchor from_offset to_anchor to_offset
    expected_hz="$(note_hz "$note")"

    for row in "${note_checks[@]}"; do
        IFS='|' read -r what from to condition <<< "$row"
        read -r from_anchor from_offset <<< "$from"
        read -r to_anchor to_offset <<< "$to"
        read -r rmsL rmsR hz < <(analyse "$wav" "$(at "$from_anchor" "$from_offset" "$on" "$off")" \
                                            "$(at "$to_anchor" "$to_offset" "$on" "$off")") \
            || fail "$label: cannot analyse $wav"
        log "$label, $what: rms L $rmsL R $rmsR, dominant $hz Hz (note $note is $expected_hz Hz)"
        awk -v L="$rmsL" -v R="$rmsR" -v F="$hz" -v HZ="$expected_hz" "BEGIN { exit !($condition) }" \
            || fail "$label, $what: expected $condition"
    done
}

# level <wav> <from s> <to s>: the rms of both channels together
level()
{
    local rmsL rmsR
    read -r rmsL rmsR _ < <(analyse "$1" "$2" "$3") || fail "cannot analyse $1"
    awk -v L="$rmsL" -v R="$rmsR" 'BEGIN { printf "%.6g", sqrt ((L * L + R * R) / 2) }'
}

# check_level_ratio <label> <level> <reference level> <dB change>: the level moved by the Output change,
# within 10 %
check_level_ratio()
{
    local label="$1" measured="$2" reference="$3" db="$4" expected
    expected="$(awk -v d="$db" 'BEGIN { printf "%.4f", 10 ^ (d / 20) }')"
    local ratio
    ratio="$(awk -v m="$measured" -v r="$reference" 'BEGIN { printf "%.4f", m / r }')"
    log "$label: level $measured against $reference, ratio $ratio (Output $db dB: $expected)"
    awk -v x="$ratio" -v e="$expected" 'BEGIN { exit !(x > 0.9 * e && x < 1.1 * e) }' \
        || fail "$label: level ratio $ratio, expected $expected"
}
