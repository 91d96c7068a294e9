#!/usr/bin/env bash
# The Debian package, as a user gets it: scripts/package builds it, lintian must find no error in it, apt-get
# installs it, and then the installed system is checked with nothing pointed at the build tree: lv2ls and
# lv2info find the LV2 in /usr/lib/lv2 and jalv plays it on a private JACK server; Ardour's VST3 scanner loads
# the VST3 from /usr/lib/vst3 and reads its class; oskelsynth-render renders a MIDI file (stereo, and binaural
# through the HRTF set the package's Depends bring), and again in a bare root with no X library, to the same
# bytes; the app shows its window on a test display; man finds
# both pages; the desktop entry and the AppStream data validate. Then the package is purged, and none of its
# files or folders may be left.
#
# A package named oskelsynth that is already installed is never replaced: the stage refuses and says how to
# remove it. Whatever happens, a package this stage installed is purged again on the way out, after apt-get
# has finished (tests/support/package-install.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$root/build-package/stage"
rm -rf "$out"
mkdir -p "$out"
# shellcheck disable=SC2034 # the tag of run-helpers' log lines
run_name=package
# shellcheck source=tests/support/run-helpers.sh
source "$root/tests/support/run-helpers.sh"
# shellcheck source=tests/support/package-install.sh
source "$root/tests/support/package-install.sh"
package=oskelsynth

# ---------------------------------------------------------------------------------------------------------
log "building the package"
"$root/scripts/package" "$out" > "$out/package.log" 2>&1 || { tail -n 40 "$out/package.log"; fail "scripts/package failed"; }
built=$SECONDS
debs=("$out/${package}"_*.deb)
deb="${debs[0]}"
[[ -f "$deb" ]] || fail "scripts/package wrote no .deb into $out"
log "built $(basename "$deb") in $((built - step_start)) s"

# lintian: errors fail the stage; warnings are shown (each one is explained in packaging/README.md).
lintian --pedantic -I "$deb" > "$out/lintian.log" 2>&1 || true
cat "$out/lintian.log"
! grep -q '^E:' "$out/lintian.log" || fail "lintian reports errors"

# Nothing of ours may already lie where the package puts its files: dpkg would overwrite it without a word.
while read -r path; do
    [[ -d "$path" || ! -e "$path" ]] || fail "$path exists already and belongs to no package; remove it first"
done < <(dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }')

# ---------------------------------------------------------------------------------------------------------
trap on_stage_exit EXIT
install_package "$deb"
dpkg -L "$package" | grep -vx "/\." | sort > "$out/files.txt"

# A user's session: a HOME of its own (no ~/.lv2 or ~/.vst3 from scripts/install-plugins), no plug-in path.
export HOME="$out/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
unset LV2_PATH VST3_PATH DISPLAY WAYLAND_DISPLAY
cd "$out"

# ---------------------------------------------------------------------------------------------------------
# What the desktop reads.
for entry in oskelsynth oskelsynth-headphones; do
    desktop-file-validate "/usr/share/applications/$entry.desktop" || fail "desktop-file-validate $entry"
done
appstreamcli validate --no-net /usr/share/metainfo/io.github.oskel.oskelsynth.metainfo.xml > "$out/appstream.log" 2>&1 \
    || { cat "$out/appstream.log"; fail "appstreamcli validate"; }
# The headphones and AmbiX apps' pages point at oskelsynth's (.so), which names all three apps; man -w follows
# the pointer, so those two must lead to oskelsynth's page.
for page in oskelsynth:oskelsynth oskelsynth-headphones:oskelsynth oskelsynth-ambix:oskelsynth \
            oskelsynth-render:oskelsynth-render; do
    name="${page%%:*}" shown="${page#*:}"
    [[ -f "/usr/share/man/man1/$name.1.gz" ]] || fail "the package has no /usr/share/man/man1/$name.1.gz"
    where="$(man -w "$name")" || fail "man -w $name finds no page"
    [[ "$where" == "/usr/share/man/man1/$shown.1.gz" ]] || fail "man -w $name finds $where"
    zgrep -q "^$name\b\|[ ,]$name[ ,]" "$where" || fail "$where does not name $name"
done
log "desktop entries and AppStream data valid; man finds every page"

# ---------------------------------------------------------------------------------------------------------
# LV2: the three instruments found without being told, from /usr/lib/lv2.
for name in oskelsynth oskelsynth-headphones oskelsynth-ambix; do
    uri="urn:oskel:$name"
    lv2ls | grep -qx "$uri" || fail "lv2ls does not list $uri"
    lv2info "$uri" > "$out/lv2info-$name.txt" 2>&1 || fail "lv2info $uri"
    grep -q "file:///usr/lib/lv2/$name.lv2/" "$out/lv2info-$name.txt" \
        || fail "lv2info does not place $uri in /usr/lib/lv2: $(grep -i bundle "$out/lv2info-$name.txt")"
    log "lv2ls lists $uri from /usr/lib/lv2"
done

# jalv plays each: a private JACK server on the dummy driver, a looped middle C from jack_midiseq into jalv's
# MIDI input, and jack_capture recording jalv's first two outputs (the ears, or AmbiX's W and Y).
export JACK_DEFAULT_SERVER="oskel-pkg-$$" JACK_NO_START_SERVER=1
jackd --no-realtime -d dummy -r 48000 -p 512 > "$out/jackd.log" 2>&1 &
started+=($!)
wait_for "JACK server" 15 jack_lsp

# One second, looped: note 60 held for the first half.
jack_midiseq oskel_pkg_seq 48000 0 60 24000 > "$out/midiseq.log" 2>&1 &
started+=($!)
wait_for "the sequencer" 10 bash -c "jack_lsp | grep -q '^oskel_pkg_seq:out$'"

# jalv_plays NAME OUTPUTS: jalv runs the LV2 urn:oskel:NAME with exactly OUTPUTS audio ports, and it sounds.
jalv_plays()
{
    local name="$1" outputs="$2" client="oskel_pkg_${1//-/_}" jalv_pid midi_in take capture_pid deadline rms
    jalv -i -x -n "$client" "urn:oskel:$name" < /dev/null > "$out/jalv-$name.log" 2>&1 &
    jalv_pid=$!
    started+=("$jalv_pid")
    wait_for "jalv's ports for $name" 20 bash -c "jack_lsp | grep -q '^$client:audio_out_$outputs\$'"
    ! jack_lsp | grep -q "^$client:audio_out_$((outputs + 1))\$" || fail "jalv shows more than $outputs outputs for $name"
    midi_in="$(jack_lsp -t | awk -v c="$client:" 'index($0, c) == 1 { port = $0; next } /midi/ && port { print port; exit } { port = "" }')"
    [[ -n "$midi_in" ]] || fail "jalv shows no MIDI input port for $name"
    jack_connect oskel_pkg_seq:out "$midi_in"

    take="$out/jalv-$name.wav"
    jack_capture --daemon -d 3 --port "$client:audio_out_1" --port "$client:audio_out_2" "$take" \
        > "$out/capture-$name.log" 2>&1 &
    capture_pid=$!
    started+=("$capture_pid")
    deadline=$((SECONDS + 30))
    while kill -0 "$capture_pid" 2>/dev/null; do
        ((SECONDS < deadline)) || fail "jack_capture did not finish its 3 s for $name"
        sleep 0.2
    done
    kill "$jalv_pid"
    wait "$jalv_pid" 2>/dev/null || true
    [[ -s "$take" ]] || fail "jack_capture wrote no recording of $name (see capture-$name.log)"
    rms="$(sox "$take" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }' || true)"
    log "jalv played $name from /usr/lib/lv2 with $outputs outputs: recording rms $rms"
    awk -v r="${rms:-0}" 'BEGIN { exit !(r > 1e-3) }' || fail "jalv's recording of $name is silent (rms ${rms:-none})"
}
jalv_plays oskelsynth 2
jalv_plays oskelsynth-headphones 2
jalv_plays oskelsynth-ambix 16

# ---------------------------------------------------------------------------------------------------------
# VST3: Ardour's scanner loads the module from /usr/lib/vst3, where Ardour looks by default, and reads the
# synth's class from its factory, as it does before listing a plug-in.
for bundle in oskelsynth:oskelsynth "oskelsynth-headphones:Oskel Synth Headphones" "oskelsynth-ambix:Oskel Synth AmbiX"; do
    file="${bundle%%:*}" name="${bundle#*:}"
    LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner -v -f \
        "/usr/lib/vst3/$file.vst3" > "$out/vst3-scanner-$file.log" 2>&1 || fail "Ardour's VST3 scanner failed on $file"
    scanned="$(grep -o '<VST3Info [^>]*>' "$out/vst3-scanner-$file.log" || true)"
    [[ "$scanned" == *" name=\"$name\""* && "$scanned" == *' n_midi_inputs="1"'* ]] \
        || fail "the VST3 scanner does not describe $name: ${scanned:-nothing}"
    log "Ardour's VST3 scanner loads /usr/lib/vst3/$file.vst3"
done

# ---------------------------------------------------------------------------------------------------------
# The renderer: a MIDI file of three notes, rendered in stereo and binaurally (the default HRTF set comes
# from libmysofa1, one of the package's Depends).
python3 - "$out/notes.mid" <<'PYTHON'
import struct, sys
events = b""
for note in (60, 64, 67):
    events += bytes([0x00, 0x90, note, 100]) + bytes([0x83, 0x60, 0x80, note, 0])  # 480 ticks each
events += bytes([0x00, 0xFF, 0x2F, 0x00])
with open(sys.argv[1], "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480))
    f.write(b"MTrk" + struct.pack(">I", len(events)) + events)
PYTHON
for space in stereo binaural; do
    timeout 120 oskelsynth-render "$out/notes.mid" -o "$out/notes-$space.wav" --space "$space" \
        > "$out/render-$space.log" 2>&1 || { cat "$out/render-$space.log"; fail "oskelsynth-render --space $space"; }
    rms="$(sox "$out/notes-$space.wav" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }' || true)"
    awk -v r="${rms:-0}" 'BEGIN { exit !(r > 1e-3) }' || fail "the $space render is silent (rms ${rms:-none})"
    log "oskelsynth-render --space $space: $(cat "$out/render-$space.log")"
done

# The renderer needs no screen: in a root of its own that holds nothing but the installed program, the libraries
# ldd says it loads, the HRTF set and the MIDI file (no X library, no font, no desktop), it renders binaurally.
bare="$out/bare-root"
rm -rf "$bare"
mkdir -p "$bare/usr/bin" "$bare/usr/share/libmysofa" "$bare/work"
cp /usr/bin/oskelsynth-render "$bare/usr/bin/"
while read -r library; do
    mkdir -p "$bare$(dirname "$library")"
    cp -L "$library" "$bare$library"
done < <(ldd /usr/bin/oskelsynth-render | grep -o '/[^ ]*')
cp -L /usr/share/libmysofa/default.sofa "$bare/usr/share/libmysofa/"
cp "$out/notes.mid" "$bare/work/"
x_libraries="$(find "$bare" -name 'libX*' -o -name 'libxcb*' -o -name 'libfreetype*' -o -name 'libGL*')"
[[ -z "$x_libraries" ]] || fail "oskelsynth-render loads screen libraries: $x_libraries"
env -i HOME=/work timeout 120 "$(command -v chroot)" "$bare" /usr/bin/oskelsynth-render /work/notes.mid -o /work/notes.wav \
    --space binaural > "$out/render-bare.log" 2>&1 || { cat "$out/render-bare.log"; fail "oskelsynth-render in a root without X"; }
cmp -s "$bare/work/notes.wav" "$out/notes-binaural.wav" || fail "the render without X differs from the installed one's"
log "oskelsynth-render ran with only $(find "$bare" -name '*.so*' | wc -l) libraries and no X library: $(cat "$out/render-bare.log")"

# ---------------------------------------------------------------------------------------------------------
# The apps from their commands: each window comes up on a test display, then the app is stopped.
for app in oskelsynth:oskelsynth "oskelsynth-headphones:Oskel Synth Headphones" "oskelsynth-ambix:Oskel Synth AmbiX"; do
    command="${app%%:*}" title="${app#*:}"
    # shellcheck disable=SC2016 # the inner script's variables are its own
    "$root/tests/support/with-test-display" bash -c '
        "$2" > "$1/app-$2.log" 2>&1 &
        app=$!
        status=0
        timeout 60 xdotool search --sync --name "^$3\$" > "$1/app-window-$2.txt" || status=$?
        kill "$app"
        wait "$app" 2>/dev/null || true
        exit "$status"' app "$out" "$command" "$title" || fail "$command showed no window named $title within 60 s"
    log "$command showed its window (X window $(head -n 1 "$out/app-window-$command.txt"))"
done

# ---------------------------------------------------------------------------------------------------------
# Purge, then nothing of the package may be left: its files are gone, and so is every folder of its list
# that no other package owns.
cleanup
started=()
purge_ours || exit 1
[[ "$(installed_state)" == "not-installed" || -z "$(installed_state)" ]] || fail "$package is still known to dpkg"
left=()
while read -r path; do
    [[ -e "$path" ]] || continue
    [[ -d "$path" ]] && dpkg-query -S "$path" > /dev/null 2>&1 && continue
    left+=("$path")
done < "$out/files.txt"
((${#left[@]} == 0)) || fail "left after the purge: ${left[*]}"
log "purged; none of its $(wc -l < "$out/files.txt") paths is left"
log "passed in $((SECONDS - step_start)) s (package built in $((built - step_start)) s)"
