#!/usr/bin/env bash
# The LV2 plug-in in jalv, a real LV2 host: a private JACK server on the dummy driver, jalv running the bundle
# built in this tree, and our JACK client playing middle C into it while it records jalv's two outputs. Three
# runs: the default patch, a patch set with jalv's -c controls, and the same patch restored from the state
# folder that the in-process host test wrote (jalv -l). Everything it starts it stops again, by PID.
#
# Usage: run-jalv.sh <oskelsynth.lv2 bundle> <JackNoteClient> <E2EProbe> <state folder> <output folder>
set -euo pipefail

bundle="$1"
client="$2"
probe="$3"
state="$4"
out="$5"

rm -rf "$out"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
host_name="jalv"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

[[ -s "$state/state.ttl" && -s "$state/manifest.ttl" && -s "$state/patch.txt" ]] \
    || fail "no state folder at $state (written by LV2StateExport.WritesAStateFolderJalvCanRestore)"

use_private_home
start_private_jack
LV2_PATH="$(cd "$(dirname "$bundle")" && pwd)"
export LV2_PATH
without_display # console jalv either way

# The patch the state holds, as "id value" lines: jalv names a patch parameter after the end of its URI,
# urn:oskel:oskelsynth:gain becoming the control oskel_oskelsynth_gain.
declare -A patch
while read -r id value; do patch[$id]="$value"; done < "$state/patch.txt"
[[ -n "${patch[gain]:-}" && -n "${patch[release]:-}" ]] || fail "patch.txt lacks gain or release"
awk -v r="${patch[release]}" 'BEGIN { exit !(r <= 0.1) }' \
    || fail "the patch's release ${patch[release]} s is too long to tell apart from the default 0.4 s"
controls=(-s)
for id in "${!patch[@]}"; do controls+=(-c "oskel_oskelsynth_$id=${patch[$id]}"); done

default_gain=-8 # dB, the synth's default Output
note=60
note_on=0.5
note_off=1.5
seconds=3.0

# run name | jalv arguments (before the plug-in URI) | whether the run plays the patch. The default patch
# comes first: the others are measured against it.
runs=(
    "default patch||no"
    "patch set by controls|${controls[*]}|yes"
    "patch restored from state|-l $state|yes"
)

index=0
for row in "${runs[@]}"; do
    IFS='|' read -r name arguments patched <<< "$row"
    index=$((index + 1))
    take="$out/take-$index.wav"
    run_start=$SECONDS

    # -i: no commands on standard input; -x: exactly this JACK name. With -l the state names the plug-in.
    read -ra jalv_arguments <<< "$arguments"
    uri=(urn:oskel:oskelsynth)
    [[ "$arguments" == -l* ]] && uri=()
    jalv -i -x -n oskel_jalv "${jalv_arguments[@]}" "${uri[@]}" < /dev/null > "$out/jalv-$index.log" 2>&1 &
    jalv_pid=$!
    started+=("$jalv_pid")
    wait_for "jalv ports ($name)" 20 bash -c "jack_lsp | grep -q '^oskel_jalv:audio_out_2$'"

    "$client" oskel_jalv:in oskel_jalv:audio_out_1 oskel_jalv:audio_out_2 "$take" \
        "$seconds" "$note" "$note_on" "$note_off" || fail "$name: the JACK client could not record"

    kill "$jalv_pid"
    wait "$jalv_pid" 2> /dev/null || true
    log "$name: played and recorded in $((SECONDS - run_start)) s"

    check_note "jalv, $name" "$take" "$note" "$note_on" "$note_off"
    held="$(level "$take" "$(at on 0.2 "$note_on" "$note_off")" "$(at off -0.05 "$note_on" "$note_off")")"
    tail="$(level "$take" "$(at off 0.3 "$note_on" "$note_off")" "$(at off 0.5 "$note_on" "$note_off")")"

    if [[ "$patched" == no ]]; then
        default_held="$held"
        default_tail="$tail"
        continue
    fi

    check_level_ratio "jalv, $name" "$held" "$default_held" \
        "$(awk -v g="${patch[gain]}" -v d="$default_gain" 'BEGIN { print g - d }')"
    # The patch's short release is over 0.3 s after the key is let go; the default one still sounds there.
    log "jalv, $name: 0.3 to 0.5 s after the release level $tail, default patch $default_tail"
    awk -v p="$tail" -v d="$default_tail" 'BEGIN { exit !(p < 1e-4 && d > 1e-3) }' \
        || fail "jalv, $name: the release did not follow the patch"
done

log "passed in $((SECONDS - step_start)) s"
