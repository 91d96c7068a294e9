#!/usr/bin/env bash
# Plays the standalone app the way a person does, on this machine only: its own X server, a JACK server on
# the dummy driver at 48 kHz, the app with a private HOME, xdotool at the computer keyboard and the mouse, and
# jack_capture recording the app's two outputs. Everything it starts it stops again (its own PIDs only).
#
# Usage: run-e2e.sh <oskelsynth executable> <E2EProbe executable> <output folder>
# Screenshots of every stage land in the output folder for a person to look at.
set -euo pipefail

app="$1"
probe="$2"
out="$3"

rm -rf "$out"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
app_pid=""
run_name=e2e
source "$(dirname "${BASH_SOURCE[0]}")/../support/run-helpers.sh"

# ---------------------------------------------------------------------------------------------------------
# X server and JACK server, each private to this run.

# Key autorepeat off in effect (a minute before the first repeat): a held key is one note, not a stream
# of retriggers. The display's XSETTINGS manager keeps the app from starting gsettings.
display_log="$out/xvfb.log"
start_test_display -screen 0 1600x1200x24 -ardelay 60000 -arinterval 60000

export JACK_DEFAULT_SERVER="oskel-e2e-$$"
jackd --no-realtime -d dummy -r 48000 -p 512 > "$out/jackd.log" 2>&1 &
started+=($!)
wait_for "JACK server" 15 jack_lsp

# ---------------------------------------------------------------------------------------------------------
# The app, with a settings file that picks the JACK device (JUCE otherwise takes the first device type that
# has devices) and a slow orbit, so an orb found on a screenshot is still there when the mouse comes down.

home="$out/home"
settings="$home/.config/oskelsynth.settings"
documents="$home/Documents"
mkdir -p "$home/.config" "$documents"

slow_orbit_state="$("$probe" encoded-state motion 0 spread 0.75)"
cat > "$settings" <<EOF
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""
                 audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>
  </VALUE>
  <VALUE name="filterState" val="$slow_orbit_state"/>
</PROPERTIES>
EOF

window=""
start_app()
{
    HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" > "$out/app-$1.log" 2>&1 &
    app_pid=$!
    started+=("$app_pid")
    wait_for "app window" 30 xdotool search --name '^oskelsynth$'
    window="$(xdotool search --name '^oskelsynth$' | head -n 1)"
    wait_for "app's JACK outputs" 15 bash -c "jack_lsp | grep -q '^oskelsynth:out_2$'"
    sleep 1 # first paint
}

stop_app_through_close_button()
{
    # JUCE draws the window's own title bar: its close button sits at the right end of it.
    local x y w
    read -r x y w _ < <(window_geometry)
    xdotool mousemove $((x + w - 14)) $((y + 13)) click 1
    for _ in $(seq 100); do
        kill -0 "$app_pid" 2>/dev/null || return 0
        sleep 0.1
    done
    fail "the app did not quit through its close button"
}

window_geometry()
{
    local x y w h
    eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    echo "$X $Y $WIDTH $HEIGHT"
}

screenshot() { import -window root "$out/$1.png"; }

# The editor's top-left corner on screen: the first row under the title bar in the editor's own colour.
editor_x=0
editor_y=0
find_editor()
{
    local x y w h
    read -r x y w h < <(window_geometry)
    screenshot locate
    local row
    row="$(/usr/bin/convert "$out/locate.png" -crop "1x60+$((x + 40))+$y" txt:- \
        | awk -F'[,: ]+' '/#090D15/ { print $2; exit }')"
    [[ -n "$row" ]] || fail "cannot find the editor inside the window"
    editor_x=$((x + (w - 1180) / 2))
    editor_y=$((y + row))
}

# Editor coordinates to screen coordinates.
at() { echo "$((editor_x + $1)) $((editor_y + $2))"; }

start_app first
find_editor
log "app up, editor at $editor_x,$editor_y"
screenshot 01-started

# ---------------------------------------------------------------------------------------------------------
# Play: focus the on-screen keyboard with one click, then hold the computer key a (MIDI 48), then k (60).

keyboard_y=740 # the keyboard band spans y 670 to 766 in the editor
read -r kx ky < <(at 37 "$keyboard_y")
xdotool mousemove "$kx" "$ky" click 1
sleep 1.5 # let the clicked note's release die away

take="$out/take.wav"
jack_capture --daemon --port oskelsynth:out_1 --port oskelsynth:out_2 "$take" &
capture_pid=$!
started+=("$capture_pid")
wait_for "recorder" 10 bash -c "jack_lsp | grep -q jack_capture"
t0=$(date +%s.%N)
plus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }
elapsed() { awk -v now="$(date +%s.%N)" -v t0="$t0" 'BEGIN { printf "%.3f", now - t0 }'; }

sleep 1.0
xdotool keydown a
t_a_down=$(elapsed)
sleep 2.0
screenshot 02-key-a-held
xdotool keyup a
t_a_up=$(elapsed)
sleep 2.0
xdotool keydown k
t_k_down=$(elapsed)
sleep 2.0
xdotool keyup k
t_k_up=$(elapsed)
sleep 1.5

# ---------------------------------------------------------------------------------------------------------
# Hold a again, grab its orb in the orbit view and drag it to the far left: the left channel must dominate.

xdotool keydown a
t_a2_down=$(elapsed)
sleep 0.8
orbit_left=612
orbit_top=86
screenshot 03-orb-before-grab
read -r ox oy ocount < <("$probe" find-colour "$out/03-orb-before-grab.png" \
    $((editor_x + orbit_left + 32)) $((editor_y + orbit_top + 62)) 482 466) || fail "no orb on screen while a is held"
log "orb at $ox,$oy ($ocount pixels)"
xdotool mousemove "$ox" "$oy" mousedown 1
sleep 0.2
read -r lx ly < <(at $((orbit_left + 10)) $((orbit_top + 295)))
xdotool mousemove --sync "$lx" "$ly"
t_drag=$(elapsed)
sleep 3.0
screenshot 04-orb-dragged-left
t_drag_end=$(elapsed)
xdotool mouseup 1
xdotool keyup a
sleep 1.5

kill "$capture_pid"
wait "$capture_pid" 2>/dev/null || true
[[ -s "$take" ]] || fail "nothing recorded"

# The recording's clock is JACK's: the dummy driver without real-time scheduling runs slower than the wall
# clock, and the recorder starts a little after it is launched. Line the two clocks up at the three key
# presses that start notes after silence (a, k, a again) and map the script's times between them.
read -r o1 o2 o3 _ < <("$probe" onsets "$take") || fail "cannot find the notes in the recording"
[[ -n "${o3:-}" ]] || fail "expected three note starts in the recording, found: $o1 ${o2:-} ${o3:-}"
log "notes start at $o1 $o2 $o3 s in the recording, at $t_a_down $t_k_down $t_a2_down s on the script's clock"
recording_time()
{
    awk -v t="$1" -v w1="$t_a_down" -v w2="$t_k_down" -v w3="$t_a2_down" -v o1="$o1" -v o2="$o2" -v o3="$o3" \
        'BEGIN { if (t <= w2) r = o1 + (t - w1) * (o2 - o1) / (w2 - w1); else r = o2 + (t - w2) * (o3 - o2) / (w3 - w2);
                 printf "%.3f", r }'
}

# check <label> <start> <end> <expression on rmsL rmsR hz>, times on the script's clock
check()
{
    local label="$1" start="$2" end="$3" condition="$4" rmsL rmsR hz
    read -r rmsL rmsR hz < <("$probe" analyse "$take" "$(recording_time "$start")" "$(recording_time "$end")") \
        || fail "$label: cannot analyse"
    log "$label: rms L $rmsL R $rmsR, dominant $hz Hz"
    awk -v L="$rmsL" -v R="$rmsR" -v F="$hz" "BEGIN { exit !($condition) }" || fail "$label: expected $condition"
}

check "before the first key" "$(plus "$t_a_down" -0.9)" "$(plus "$t_a_down" -0.1)" "L < 1e-4 && R < 1e-4"
check "a held" "$(plus "$t_a_down" 0.3)" "$(plus "$t_a_up" -0.1)" \
    "L > 1e-3 && R > 1e-3 && F > 127.8 && F < 133.8"
check "after a's release" "$(plus "$t_a_up" 1.2)" "$(plus "$t_k_down" -0.1)" "L < 1e-4 && R < 1e-4"
check "k held" "$(plus "$t_k_down" 0.3)" "$(plus "$t_k_up" -0.1)" \
    "L > 1e-3 && R > 1e-3 && F > 258.6 && F < 264.6"
check "after k's release" "$(plus "$t_k_up" 1.2)" "$(plus "$t_k_up" 1.4)" "L < 1e-4 && R < 1e-4"
# The app takes the drag when its message thread gets to it, which in a sanitizer build on a busy machine
# has been a third of a second after the pointer moved; and past the last note start the two clocks are
# lined up by extrapolation, which on a loaded machine has put the end of the window into the release. So
# the measurement keeps well clear of both ends, and the drag is held long enough to leave over a second.
check "orb dragged far left" "$(plus "$t_drag" 1.0)" "$(plus "$t_drag_end" -0.5)" "L > 1e-3 && L > 20 * R"

# ---------------------------------------------------------------------------------------------------------
# SAVE a patch through the dialog, change a knob, LOAD the patch back, and check the files.

# JUCE's own file dialog (no desktop dialog helper here) opens in Documents. Its file name box sits just
# above the button row at the bottom: a click there gives it the focus, Ctrl+A selects its text, the typed
# name replaces it, and Return in the box confirms the dialog, which then closes.
# The window exists a moment before it is mapped and laid out (longer in a sanitizer build on a busy
# machine), and a click in that moment is lost; so wait until it is visible, and type the name again if
# the dialog is still open a few seconds after Return.
dialog_open() { xdotool search --onlyvisible --name "^$1\$" > /dev/null 2>&1; }

# What a person would look at when a dialog does not do what it should: every window on the screen, which
# one has the keyboard, what is in Documents, and the end of the app's own output (without the BadAtom lines
# JUCE's X code prints all through every run).
describe_screen()
{
    local id
    for id in $(xdotool search --onlyvisible --name '.' 2> /dev/null); do
        log "  window $id \"$(xdotool getwindowname "$id" 2> /dev/null)\" $(xdotool getwindowgeometry "$id" 2> /dev/null \
            | awk '/Position/ { p = $2 } /Geometry/ { g = $2 } END { print p, g }')"
    done
    log "  keyboard focus: window $(xdotool getwindowfocus 2> /dev/null || echo none)"
    log "  Documents: $(find "$documents" -mindepth 1 -printf '%f ')"
    grep -v BadAtom "$out/app-first.log" | tail -n 5 | while IFS= read -r line; do log "  app: $line"; done
    # Where every thread of the app stands, for the record (the run's folder keeps it).
    ! command -v gdb > /dev/null || timeout 60 gdb -p "$app_pid" -batch -ex "thread apply all bt 30" > "$out/app-threads-$SECONDS.txt" 2>&1 || true
}

# dialog_has_focus <window> <seconds>: whether X gives that window the keyboard within the time.
dialog_has_focus()
{
    local deadline=$((SECONDS + $2))
    until [[ "$(xdotool getwindowfocus 2> /dev/null)" == "$1" ]]; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

type_into_dialog()
{
    local title="$1" name="$2" dialog attempt X Y WIDTH HEIGHT
    wait_for "dialog \"$title\"" 20 dialog_open "$title"
    for attempt in 1 2 3; do
        sleep 0.5
        dialog="$(xdotool search --onlyvisible --name "^$title\$" | head -n 1)" || return 0
        eval "$(xdotool getwindowgeometry --shell "$dialog" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
        # The app's warnings carry the dialog's title too, but are much smaller than the file dialog.
        ((HEIGHT >= 400)) || { describe_screen; fail "a ${WIDTH}x${HEIGHT} window \"$title\" instead of the file dialog"; }
        # The keyboard goes to the dialog first, the way a window manager would hand it a new window, and only
        # then does the mouse click the name box. The app takes X's events in order: the dialog gaining the
        # focus (on which it puts the focus on the dialog itself) comes before the click (which puts it into
        # the box), whatever the load. Left to the click alone, the dialog's own focus change could arrive
        # after the click and take the keyboard back out of the box.
        timeout 5 xdotool windowfocus --sync "$dialog" 2> /dev/null || true
        dialog_has_focus "$dialog" 5 || { describe_screen; fail "the dialog \"$title\" does not take the keyboard"; }
        sleep 0.5
        xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 63)) click 1
        sleep 0.3
        xdotool key ctrl+a
        xdotool type --delay 20 "$name"
        xdotool key Return
        for _ in $(seq 40); do
            dialog_open "$title" || return 0
            sleep 0.2
        done
        screenshot "dialog-attempt-$attempt"
        log "dialog \"$title\" still open after attempt $attempt: typing the name again"
        describe_screen
    done
    fail "dialog \"$title\" did not take the name \"$name\""
}

xdotool mousemove $(at 1047 49) click 1 # SAVE
sleep 1.5
screenshot 05-save-dialog
type_into_dialog "Save oskelsynth patch" "e2e-take"
patch="$documents/e2e-take.oskelpatch"
wait_for "saved patch $patch" 20 test -s "$patch"
"$probe" state "$patch" > "$out/saved-patch.txt" || fail "the saved patch is not valid state bytes"
grep -q '^motion 0$' "$out/saved-patch.txt" || fail "the saved patch does not hold the running patch"
log "saved $(basename "$patch")"

# cutoff_knob_changes <screenshot> <screenshot>: whether the CUTOFF knob and its value text look different in
# the two (nothing else draws over that corner of the editor).
cutoff_knob_changes()
{
    local crop="120x130+$((editor_x + 140))+$((editor_y + 330))" differing
    /usr/bin/convert "$out/$1.png" -crop "$crop" "$out/knob-$1.png"
    /usr/bin/convert "$out/$2.png" -crop "$crop" "$out/knob-$2.png"
    differing="$(/usr/bin/compare -metric AE -fuzz 10% "$out/knob-$1.png" "$out/knob-$2.png" null: 2>&1)" || true
    [[ "$differing" =~ ^[0-9]+$ ]] || fail "cannot compare screenshots: $differing"
    ((differing > 20))
}

# CUTOFF is the second knob of the second row: drag it up to open the filter.
read -r cx cy < <(at 200 390)
xdotool mousemove "$cx" "$cy" mousedown 1
xdotool mousemove --sync "$cx" $((cy - 80))
xdotool mouseup 1
sleep 0.5
screenshot 06-cutoff-changed
cutoff_knob_changes 03-orb-before-grab 06-cutoff-changed || fail "the CUTOFF knob did not move"

xdotool mousemove $(at 1121 49) click 1 # LOAD
sleep 1.5
screenshot 07-load-dialog
type_into_dialog "Load oskelsynth patch" "$(basename "$patch")"
sleep 1.0
screenshot 08-loaded
! cutoff_knob_changes 03-orb-before-grab 08-loaded || fail "LOAD did not bring the CUTOFF knob back on screen"

# OUTPUT (row 3, fourth knob) goes down a little after the load: it must survive a restart.
read -r gx gy < <(at 432 548)
xdotool mousemove "$gx" "$gy" mousedown 1
xdotool mousemove --sync "$gx" $((gy + 40))
xdotool mouseup 1
sleep 0.5
screenshot 09-output-changed

stop_app_through_close_button
grep -q 'name="filterState"' "$settings" || fail "closing the window did not store filterState"
"$probe" settings-state "$settings" > "$out/state-after-close.txt" || fail "stored filterState is not valid"
cutoff_saved="$(awk '$1 == "cutoff" { print $2 }' "$out/saved-patch.txt")"
cutoff_now="$(awk '$1 == "cutoff" { print $2 }' "$out/state-after-close.txt")"
gain_saved="$(awk '$1 == "gain" { print $2 }' "$out/saved-patch.txt")"
gain_now="$(awk '$1 == "gain" { print $2 }' "$out/state-after-close.txt")"
log "cutoff saved $cutoff_saved, after LOAD $cutoff_now; gain saved $gain_saved, changed to $gain_now"
[[ "$cutoff_now" == "$cutoff_saved" ]] || fail "LOAD did not bring the cutoff back"
[[ "$gain_now" != "$gain_saved" ]] || fail "the OUTPUT knob did not change"

# ---------------------------------------------------------------------------------------------------------
# Start again: the changed parameter must come back from the settings file.

start_app second
find_editor
screenshot 10-restarted
stop_app_through_close_button
"$probe" settings-state "$settings" > "$out/state-after-restart.txt" || fail "filterState lost on restart"
gain_restarted="$(awk '$1 == "gain" { print $2 }' "$out/state-after-restart.txt")"
[[ "$gain_restarted" == "$gain_now" ]] || fail "the changed OUTPUT ($gain_now) did not come back ($gain_restarted)"

log "passed in $((SECONDS - step_start)) s"
