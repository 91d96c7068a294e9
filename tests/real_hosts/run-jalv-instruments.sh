#!/usr/bin/env bash
# The headphones and AmbiX instruments' LV2 plug-ins in jalv, on a private JACK server on the dummy driver: each
# must offer exactly its audio outputs as JACK ports (2 ears; 16 AmbiX channels), report its latency through jalv
# to JACK (the headphones' 256 frames; none for AmbiX) and play middle C from our JACK client into the two outputs
# it records (both ears; W and Y, the field's left-right channel). The client strikes the
# note at exact frames, so the AmbiX take must also be, sample for sample, the first two channels of what
# oskelsynth-render writes for that note with --space ambix3. Everything it starts it stops again, by PID.
#
# Usage: run-jalv-instruments.sh <headphones LV2 bundle> <AmbiX LV2 bundle> <JackNoteClient> <E2EProbe>
#                                <TakeProbe> <oskelsynth-render> <output folder>
set -euo pipefail

headphones="$1"
ambix="$2"
client="$3"
probe="$4"
take_probe="$5"
render="$6"
out="$7"

rm -rf "$out"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
host_name="jalv instruments"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/takes.sh"

use_private_home
start_private_jack
LV2_PATH="$(cd "$(dirname "$headphones")" && pwd):$(cd "$(dirname "$ambix")" && pwd)"
export LV2_PATH
without_display

note=60
note_on=0.5
note_off=1.5
seconds=3.0

# instrument | LV2 URI | JACK audio outputs | the two outputs recorded | latency in frames
runs=(
    "headphones|urn:oskel:oskelsynth-headphones|2|audio_out_1 audio_out_2|256"
    "AmbiX|urn:oskel:oskelsynth-ambix|16|audio_out_1 audio_out_2|0"
)

for row in "${runs[@]}"; do
    IFS='|' read -r name uri outputs recorded latency <<< "$row"
    read -r left right <<< "$recorded"
    take="$out/take-$name.wav"
    run_start=$SECONDS

    # -i: no commands on standard input; -x: exactly this JACK name.
    jalv -i -x -n oskel_jalv "$uri" < /dev/null > "$out/jalv-$name.log" 2>&1 &
    jalv_pid=$!
    started+=("$jalv_pid")
    wait_for "$outputs audio outputs from jalv ($name)" 20 bash -c "jack_lsp | grep -q '^oskel_jalv:audio_out_$outputs$'"

    # jack_lsp -p: each port's name, then a line of its properties.
    mapfile -t audio_outputs < <(jack_lsp -p -t oskel_jalv | awk '
        /^oskel_jalv:/ { port = $0; output = 0; next }
        /properties:/ { output = /output/; next }
        /audio/ && output { print port }')
    log "$name: jalv offers ${#audio_outputs[@]} audio outputs: ${audio_outputs[*]##*:}"
    ((${#audio_outputs[@]} == outputs)) || fail "$name: expected exactly $outputs audio outputs"

    "$client" oskel_jalv:in "oskel_jalv:$left" "oskel_jalv:$right" "$take" \
        "$seconds" "$note" "$note_on" "$note_off" || fail "$name: the JACK client could not record"

    # jalv reads the plug-in's latency port once it runs and gives JACK the latency on the plug-in's ports
    # (jack_lsp -l: "port playback latency = [ min max ] frames", and the same for capture).
    reported="$(jack_lsp -l "oskel_jalv:$left" | awk -F '[][]' '/latency = \[/ { split ($2, r, " "); if (r[2] > most) most = r[2] }
                                                              END { print most + 0 }')"
    log "$name: JACK knows of $reported frames of latency on $left"
    ((reported == latency)) || fail "$name: JACK knows of $reported frames of latency on $left, not $latency"

    kill "$jalv_pid"
    wait "$jalv_pid" 2> /dev/null || true
    log "$name: played and recorded in $((SECONDS - run_start)) s"

    check_note "jalv, $name ($left and $right)" "$take" "$note" "$note_on" "$note_off"

    if [[ "$name" == AmbiX ]]; then
        # The recording starts at a block boundary, so the note falls at the same place of a block as in a
        # render in JACK's blocks.
        block="$(jack_bufsize | grep -o '[0-9]*' | head -n 1)"
        on="$(awk -v s="$note_on" 'BEGIN { printf "%d", s * 48000 }')"
        off="$(awk -v s="$note_off" 'BEGIN { printf "%d", s * 48000 }')"
        render_note field "$note" "$on" "$off" "$block" --space ambix3
        compare_take "jalv, AmbiX: W and Y against --space ambix3" "$out/field.wav" "$take"
        expect_whole_take_matches "jalv, AmbiX: W and Y against --space ambix3" $((off - on))
    fi
done

log "passed in $((SECONDS - step_start)) s"
