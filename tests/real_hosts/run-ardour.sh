#!/usr/bin/env bash
# The VST3 and LV2 plug-ins in Ardour, headless: no X, no JACK, Ardour's own Dummy audio backend. Ardour's
# VST3 scanner must describe the synth as a host lists it; then ardour-session.lua, in Ardour's Lua session
# tool, records a note from each format, turns each synth's Output down, saves, closes and reopens the session
# and records again. This script listens to the four takes. Everything it starts it stops again, by PID.
#
# Usage: run-ardour.sh <oskelsynth.vst3 bundle> <oskelsynth.lv2 bundle> <E2EProbe> <output folder>
set -euo pipefail

vst3="$1"
lv2="$2"
probe="$3"
out="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

rm -rf "$out"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
host_name="ardour"
source "$here/common.sh"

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

# attribute | expected value, as Ardour's scanner writes it for the synth
scanner_expectations=(
    "uid|ABCDEF019182FAEB4F736B6C4F736B31"
    "name|oskelsynth"
    "category|Instrument|Synth"
    "n_inputs|0"
    "n_outputs|2"
    "n_midi_inputs|1"
)
for row in "${scanner_expectations[@]}"; do
    attribute="${row%%|*}"
    expected="${row#*|}"
    [[ "$scanned" == *" $attribute=\"$expected\""* ]] || fail "the scanner does not report $attribute=\"$expected\""
done

# ---------------------------------------------------------------------------------------------------------
# The session. Output goes from the default -8 dB to -20 dB; each format takes the value in its own units:
# VST3 as the normalised position in the linear -36..0 dB range, LV2 in dB.
default_gain=-8
new_gain=-20
vst3_output="$(awk -v g="$new_gain" 'BEGIN { printf "%.6f", (g + 36) / 36 }')"

# "--" ends ardour7-lua's own options, so a negative value reaches the script.
timeout 60 ardour7-lua -- "$here/ardour-session.lua" "$out/session" "$vst3_output" "$new_gain" \
    > "$out/ardour-lua.log" 2>&1 &
lua_pid=$!
started+=("$lua_pid")
status=0
wait "$lua_pid" || status=$?
grep -E '^(info|output|take|failed|done)' "$out/ardour-lua.log" | while read -r line; do log "lua: $line"; done
((status == 0)) || fail "ardour7-lua exited with $status (see ardour-lua.log)"
grep -q '^done$' "$out/ardour-lua.log" || fail "the session script did not finish"
! grep -q 'JUCE Assertion failure' "$out/ardour-lua.log" || fail "a JUCE assertion fired in Ardour (see ardour-lua.log)"

# format | is instrument | audio outputs | MIDI inputs, as Ardour lists each format's plug-in
for format in VST3 LV2; do
    grep -qx "info $format true 2 1" "$out/ardour-lua.log" \
        || fail "Ardour does not list the $format synth as an instrument with 2 outputs and 1 MIDI input"
done

# ---------------------------------------------------------------------------------------------------------
# The takes: Ardour records each channel to a mono file; sox puts the pair together for E2EProbe. The note
# starts when Ardour delivers it, so each take is lined up at its own onset; the script held it for 1 s.
note=60
held=1.0
declare -A take_level
while read -r _ format number left right; do
    take="$out/take-$format-$number.wav"
    sox -M "$left" "$right" "$take" 2> /dev/null || fail "cannot join the $format take $number"
    read -r onset extra < <("$probe" onsets "$take" 2> /dev/null) || fail "cannot find the note in $take"
    [[ -n "$onset" && -z "${extra:-}" ]] || fail "$format take $number: expected one note, found onsets: $onset ${extra:-}"
    off="$(awk -v o="$onset" -v h="$held" 'BEGIN { printf "%.3f", o + h }')"
    check_note "Ardour $format take $number" "$take" "$note" "$onset" "$off"
    take_level[$format-$number]="$(level "$take" "$(at on 0.2 "$onset" "$off")" "$(at off -0.1 "$onset" "$off")")"
done < <(grep '^take ' "$out/ardour-lua.log")

for format in VST3 LV2; do
    [[ -n "${take_level[$format-1]:-}" && -n "${take_level[$format-2]:-}" ]] || fail "$format: a take is missing"
    check_level_ratio "Ardour $format, Output kept through save, close and reopen" \
        "${take_level[$format-2]}" "${take_level[$format-1]}" "$((new_gain - default_gain))"
done

log "passed in $((SECONDS - step_start)) s"
