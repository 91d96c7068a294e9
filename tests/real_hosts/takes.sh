# Shared by the real-host scripts that hold a take against oskelsynth-render's output for the same note (sourced
# after common.sh, not run): the caller sets `take_probe` (the TakeProbe executable) and `render` (the renderer).
# TakeProbe lines both up at their first sound; from there every sample must agree to within the tolerance.
# shellcheck shell=bash disable=SC2154

tolerance=1e-6

# render_note <name> <note> <note-on sample> <note-off sample> <block> <renderer arguments...>: $out/<name>.wav.
# The renderer works in the host's blocks, so that the synth meets the note at the same place of a block as in
# the host (a note that comes within a block splits the synth's work there).
render_note()
{
    local name="$1" note="$2" on="$3" off="$4" block="$5"
    shift 5
    "$take_probe" note-file "$out/$name.mid" "$note" 100 "$on" "$off" 2>> "$out/take-probe.log" \
        || fail "cannot write $name.mid (see take-probe.log)"
    "$render" "$out/$name.mid" -o "$out/$name.wav" --rate 48000 --block "$block" --bits 32f --tail 2 --quiet "$@" \
        || fail "oskelsynth-render failed on $name.mid"
}

# compare_take <label> <reference> <take files...>: sets compared, largest, mismatch and channel (the first
# sample after the onset, and its channel, that differs by more than the tolerance, or -1).
compare_take()
{
    local label="$1" reference="$2" take_onset reference_onset
    shift 2
    read -r take_onset reference_onset compared largest mismatch channel \
        < <("$take_probe" compare "$reference" "$tolerance" "$@" 2>> "$out/take-probe.log") \
        || fail "$label: cannot compare the take (see take-probe.log)"
    log "$label: the note starts at sample $take_onset of the take, $reference_onset of the render;" \
        "$compared samples compared, largest difference $largest, first beyond $tolerance: $mismatch (channel $channel)"
}

# expect_whole_take_matches <label> <samples the note was held>: after compare_take, every sample agreed, from
# the note-on through its release until it died away (the release is 0.4 s).
expect_whole_take_matches()
{
    ((mismatch == -1)) || fail "$1: channel $channel differs by more than $tolerance $mismatch samples after the note-on"
    ((compared >= $2 + 48000)) || fail "$1: only $compared samples compared"
}
