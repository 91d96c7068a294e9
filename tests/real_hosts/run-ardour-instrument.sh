#!/usr/bin/env bash
# The headphones or the AmbiX instrument, VST3 and LV2, in Ardour's headless Lua session tool on its Dummy
# backend: the VST3 scanner must describe it as a host lists it, and ardour-instrument.lua puts each format on a
# MIDI track of its own, records one note from it and says what Ardour made of it. This script checks that:
#   headphones  two outputs, the note heard in both ears, and the decoder's 256 samples of latency known to
#               Ardour;
#   ambix       a track of 16 outputs (its panner bypassed, as on any ambisonic track) whose channels are,
#               sample for sample, what oskelsynth-render writes for the same note with --space ambix3, and
#               whose first (W) is oskelsynth's mono render.
# Everything it starts it stops again, by PID.
#
# Usage: run-ardour-instrument.sh <headphones|ambix> <VST3 bundle> <LV2 bundle> <E2EProbe> <TakeProbe>
#                                 <oskelsynth-render> <output folder>
set -euo pipefail

instrument="$1"
vst3="$2"
lv2="$3"
probe="$4"
take_probe="$5"
render="$6"
out="$7"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

rm -rf "$out"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
host_name="ardour $instrument"
source "$here/common.sh"
source "$here/takes.sh"

# instrument | VST3 class id | LV2 URI | plug-in name | audio outputs | the synth tracks' I/O. Strict I/O,
# Ardour's default for a new track, gives an instrument two outputs whatever it offers; the AmbiX instrument's
# 16 take a track without it (or the plug-in's pin connections changed by hand).
instruments=(
    "headphones|ABCDEF019182FAEB4F736B6C4F736B48|urn:oskel:oskelsynth-headphones|Oskel Synth Headphones|2|strict"
    "ambix|ABCDEF019182FAEB4F736B6C4F736B41|urn:oskel:oskelsynth-ambix|Oskel Synth AmbiX|16|flexible"
)
for row in "${instruments[@]}"; do
    IFS='|' read -r name uid uri plugin_name outputs track_io <<< "$row"
    [[ "$name" == "$instrument" ]] && break
done
[[ "$name" == "$instrument" ]] || fail "no instrument $instrument (headphones or ambix)"

use_private_home
without_display
unset LV2_PATH

# Ardour looks for plug-ins where a user installs them. Its Lua tool never scans, it only reads the scanner's
# cache, and it takes a cache as stale when the bundle is newer: cp -a keeps the build's time stamps.
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
cp -a "$vst3" "$HOME/.vst3/"
cp -a "$lv2" "$HOME/.lv2/"
installed_vst3="$HOME/.vst3/$(basename "$vst3")"

LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 30 /usr/lib/ardour7/ardour-vst3-scanner -v -f "$installed_vst3" \
    > "$out/vst3-scanner.log" 2>&1 || fail "the VST3 scanner failed (see vst3-scanner.log)"
scanned="$(grep -o '<VST3Info [^>]*>' "$out/vst3-scanner.log" || true)"
[[ -n "$scanned" ]] || fail "the VST3 scanner found no plug-in class"
log "scanner: $scanned"

# attribute | expected value, as Ardour's scanner writes it
scanner_expectations=(
    "uid|$uid"
    "name|$plugin_name"
    "category|Instrument|Synth"
    "n_inputs|0"
    "n_outputs|$outputs"
    "n_midi_inputs|1"
)
for row in "${scanner_expectations[@]}"; do
    attribute="${row%%|*}"
    expected="${row#*|}"
    [[ "$scanned" == *" $attribute=\"$expected\""* ]] || fail "the scanner does not report $attribute=\"$expected\""
done

# ---------------------------------------------------------------------------------------------------------
lua_start=$SECONDS
timeout 60 ardour7-lua -- "$here/ardour-instrument.lua" "$out/session" "$uid" "$uri" "$track_io" \
    > "$out/ardour-lua.log" 2>&1 &
lua_pid=$!
started+=("$lua_pid")
status=0
wait "$lua_pid" || status=$?
grep -E '^(engine|info|outputs|latency|failed|done)' "$out/ardour-lua.log" | while read -r line; do log "lua: $line"; done
((status == 0)) || fail "ardour7-lua exited with $status (see ardour-lua.log)"
grep -q '^done$' "$out/ardour-lua.log" || fail "the session script did not finish"
! grep -q 'JUCE Assertion failure' "$out/ardour-lua.log" || fail "a JUCE assertion fired in Ardour (see ardour-lua.log)"
log "the session ran in $((SECONDS - lua_start)) s"

read -r _ rate block < <(grep '^engine ' "$out/ardour-lua.log")
[[ "$rate" == 48000 ]] || fail "Ardour's session runs at $rate Hz, not 48000"

for format in VST3 LV2; do
    # is instrument | audio outputs | MIDI inputs, as Ardour lists the plug-in
    grep -qx "info $format true $outputs 1" "$out/ardour-lua.log" \
        || fail "Ardour does not list the $format plug-in as an instrument with $outputs outputs and 1 MIDI input"
    # the track's audio outputs | the plug-in's, as Ardour configured them
    grep -qx "outputs $format $outputs $outputs" "$out/ardour-lua.log" \
        || fail "Ardour did not make a track of $outputs outputs for the $format plug-in"
done

# take_files <format>: the recorded channels' files, in channel order
take_files() { awk -v f="$1" '$1 == "take" && $2 == f { print $4 }' "$out/ardour-lua.log"; }

note=60
held=1.0 # seconds, as the session script held the note

check_headphones()
{
    local format="$1" take onset extra off latency files
    read -r _ _ latency _ < <(grep "^latency $format " "$out/ardour-lua.log")
    log "$format: Ardour reads a latency of $latency samples"
    [[ "$latency" == 256 ]] || fail "$format: Ardour reads a latency of $latency samples, not the decoder's 256"

    mapfile -t files < <(take_files "$format")
    ((${#files[@]} == 2)) || fail "$format: expected a stereo take, found ${#files[@]} channels"
    take="$out/take-$format.wav"
    sox -M "${files[@]}" "$take" 2> /dev/null || fail "cannot join the $format take"
    read -r onset extra < <("$probe" onsets "$take" 2> /dev/null) || fail "cannot find the note in $take"
    [[ -n "$onset" && -z "${extra:-}" ]] || fail "$format: expected one note, found onsets: $onset ${extra:-}"
    off="$(awk -v o="$onset" -v h="$held" 'BEGIN { printf "%.3f", o + h }')"
    check_note "Ardour headphones $format" "$take" "$note" "$onset" "$off"
}

check_ambix()
{
    local format="$1" files released label="Ardour AmbiX $1"
    mapfile -t files < <(take_files "$format")
    ((${#files[@]} == 16)) || fail "$format: expected a take of 16 channels, found ${#files[@]}"

    # Ardour hands a note it is sent to the synth at the start of its next block, so the render strikes it at a
    # block boundary too. Where Ardour let the key go is the one thing the take does not say: held against a
    # note that is never let go, the take agrees up to that block (the script slept a second before it sent
    # the note-off); the start of that block is the note-off of the render that the whole take must match.
    local on=$((block * 24))
    render_note held "$note" "$on" $((on + 48000 * 4)) "$block" --channels 1
    compare_take "$label, W against a note held throughout" "$out/held.wav" "${files[0]}"
    ((mismatch != -1)) || fail "$label: the note in the take was never let go"
    ((mismatch >= 24000)) || fail "$label: W differs from oskelsynth's mono render $mismatch samples into the note"
    released=$((mismatch / block * block))
    log "$label: the key was let go $released samples ($((released / block)) blocks) after it was struck"

    render_note mono "$note" "$on" $((on + released)) "$block" --channels 1
    compare_take "$label, W against oskelsynth's mono render" "$out/mono.wav" "${files[0]}"
    expect_whole_take_matches "$label, W against oskelsynth's mono render" "$released"

    render_note field "$note" "$on" $((on + released)) "$block" --space ambix3
    compare_take "$label, all 16 channels against --space ambix3" "$out/field.wav" "${files[@]}"
    expect_whole_take_matches "$label, all 16 channels against --space ambix3" "$released"
}

for format in VST3 LV2; do
    "check_$instrument" "$format"
done

log "passed in $((SECONDS - step_start)) s"
