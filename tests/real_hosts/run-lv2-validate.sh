#!/usr/bin/env bash
# The LV2 bundle's Turtle files against LV2's own published vocabularies (lv2_validate, which runs
# sord_validate). JUCE 8.0.6 writes a few statements the vocabularies do not allow; those are listed below by
# name and let through. Any other error fails, and so does an allowed one turning up in a new shape.
#
# Usage: run-lv2-validate.sh <LV2 bundle> <output folder> [<the plug-in's URI>, by default urn:oskel:oskelsynth]
set -euo pipefail

bundle="$1"
out="$2"
uri="${3:-urn:oskel:oskelsynth}"

rm -rf "$out"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
host_name="lv2_validate"
probe=""
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

shopt -s nullglob
files=("$bundle"/*.ttl)
((${#files[@]})) || fail "no Turtle files in $bundle"

status=0
lv2_validate "${files[@]}" > "$out/lv2_validate.log" 2>&1 || status=$?

# One line per error: the message, then the statement it is about, blank nodes written _:b.
awk '
    function flush() { if (text != "") print text; text = "" }
    /^error: / { flush(); text = substr($0, 8); next }
    /^(warning|Found|Skipping) / { flush(); next }
    text != "" && NF { for (i = 1; i <= NF; ++i) text = text " " ($i ~ /^b[0-9]+$/ ? "_:b" : $i) }
    END { flush() }
' "$out/lv2_validate.log" > "$out/errors.txt"

# What JUCE 8.0.6 writes that the vocabularies reject | the error line, as a shell pattern
known_errors=(
    "doap:maintainer on the plug-in, which is no doap:Project|Subject not in domain <http://usefulinc.com/ns/doap#Project> $uri http://usefulinc.com/ns/doap#maintainer _:b"
    "doap:release on the plug-in, which is no doap:Project|Subject not in domain <http://usefulinc.com/ns/doap#Project> $uri http://usefulinc.com/ns/doap#release _:b"
    "ui:noUserResize listed as extension data of the UI|Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData> $uri:UI http://lv2plug.in/ns/lv2core#extensionData http://lv2plug.in/ns/extensions/ui#noUserResize"
    "opts:interface listed as an optional feature of the UI|Object not in range <http://lv2plug.in/ns/lv2core#Feature> $uri:UI http://lv2plug.in/ns/lv2core#optionalFeature http://lv2plug.in/ns/ext/options#interface"
    "the preset's :Program property has no definition|Use of undefined property _:b $uri:Program 0"
    "the preset's :Program property has no label|Property <$uri:Program> has no label _:b $uri:Program 0"
    "lv2:enumeration as the port property of a choice parameter, which is no port|Subject not in domain <http://lv2plug.in/ns/lv2core#Port> $uri:* http://lv2plug.in/ns/lv2core#portProperty http://lv2plug.in/ns/lv2core#enumeration"
)

declare -A seen
unknown=0
while IFS= read -r error; do
    name=""
    for row in "${known_errors[@]}"; do
        # shellcheck disable=SC2053 # the right side is a pattern on purpose
        if [[ "$error" == ${row#*|} ]]; then
            name="${row%%|*}"
            break
        fi
    done
    if [[ -n "$name" ]]; then
        seen[$name]=$((${seen[$name]:-0} + 1))
    else
        log "UNKNOWN ERROR: $error"
        unknown=$((unknown + 1))
    fi
done < "$out/errors.txt"

for row in "${known_errors[@]}"; do
    name="${row%%|*}"
    log "known JUCE error, ${seen[$name]:-0} time(s): $name"
done

reported="$(sed -n 's/^Found \([0-9]*\) errors.*/\1/p' "$out/lv2_validate.log")"
counted="$(wc -l < "$out/errors.txt")"
log "lv2_validate reports ${reported:-no} errors, $counted read from its output, exit status $status"
[[ "${reported:-0}" == "$counted" ]] || fail "read $counted errors but lv2_validate reports ${reported:-none}"
((status == 0 || counted > 0)) || fail "lv2_validate failed without reporting an error (see lv2_validate.log)"
((unknown == 0)) || fail "$unknown error(s) beyond the known ones (see lv2_validate.log)"

log "passed in $((SECONDS - step_start)) s"
