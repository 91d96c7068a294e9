#!/usr/bin/env bash
# Every plug-in shared object exports its format's entry points and none of its own code: the engine library
# is compiled with hidden visibility, so that two plug-ins in one host (ours beside another JUCE plug-in, or our
# three instruments side by side) never bind to each other's JUCE or synth. What a C++ compiler must leave
# visible (weak instantiations of standard-library templates) is allowed; a function of JUCE's or of ours is not.
#
# Usage: exported-symbols-test.sh <plug-in .so>...
set -euo pipefail

status=0
for library in "$@"; do
    [[ -f "$library" ]] || { echo "FAIL: no such plug-in library: $library"; status=1; continue; }
    # By mangled name: the format entry points, and whatever lives in std:: or __gnu_cxx:: (functions,
    # typeinfo, vtables, guarded statics).
    leaked="$(nm -D --defined-only "$library" | awk '{ print $3 }' \
        | grep -vE '^(GetPluginFactory|ModuleEntry|ModuleExit|lv2_descriptor|lv2ui_descriptor)$' \
        | grep -vE '^_Z(Z?NK?|T[ISV]N?)?(St|9__gnu_cxx)' | c++filt || true)"
    if [[ -n "$leaked" ]]; then
        echo "FAIL: $(basename "$library") exports its own code:"
        echo "$leaked" | head -n 10
        status=1
    else
        echo "$(basename "$library"): only entry points and standard-library instantiations exported"
    fi
done
exit "$status"
