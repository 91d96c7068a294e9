#!/usr/bin/env bash
# The engine needs no screen: the renderer and the engine's test rooms hold none of JUCE's window, plug-in or
# audio-device classes, so nothing of the GUI modules is linked into them (and oskelsynth-render runs where no X
# library is installed; the package stage runs it so). The processor's test rooms are the control: they do hold
# them, so the check itself still sees what it looks for.
# Usage: no-screen-test.sh CONTROL_BINARY BINARY...
set -euo pipefail
control="$1"
shift

# A class of each GUI module the engine could drag in by accident.
pattern=' juce::(Component|Desktop|AudioProcessor|AudioDeviceManager|Graphics)::'

symbols() { nm -C --defined-only "$1" | grep -E "$pattern" || true; }

[[ -n "$(symbols "$control")" ]] || { echo "no-screen test: $control holds none of the classes looked for" >&2; exit 1; }

failed=0
for binary in "$@"; do
    found="$(symbols "$binary" | head -n 3)"
    if [[ -n "$found" ]]; then
        echo "no-screen test: $(basename "$binary") holds JUCE's GUI classes:" >&2
        echo "$found" >&2
        failed=1
    fi
done
((failed == 0)) && echo "no-screen test: $# programs hold nothing of JUCE's window, plug-in or device modules"
exit "$failed"
