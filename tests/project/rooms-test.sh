#!/usr/bin/env bash
# The house drawn from the includes: every room (a top-level folder of the synth's sources) includes only the
# rooms that the README's layout table allows it, so includes point one way, downwards. A room the table does
# not list fails too, so a new room is described before it is used.
# Usage: rooms-test.sh SOURCE_DIR
set -euo pipefail
root="$1"
cd "$root"

# The table's rows: | `room/` | what lives there | `a/`, `b/` (or "none of ours") |
declare -A allowed=()
while IFS= read -r line; do
    room="$(sed -n 's/^| `\([a-z_]*\)\/` |.*/\1/p' <<< "$line")"
    [[ -n "$room" ]] || continue
    includes="$(awk -F'|' '{ print $4 }' <<< "$line")"
    allowed["$room"]=" $( (grep -o '`[a-z_]*/`' <<< "$includes" || true) | tr -d '`/' | paste -sd ' ' -) "
done < <(sed -n '/^## Layout/,/^## /p' README.md)

((${#allowed[@]} >= 5)) || { echo "rooms test: no layout table with an includes column in README.md" >&2; exit 1; }

failed=0
for folder in */; do
    room="${folder%/}"
    [[ "$room" == tests || "$room" == scripts || "$room" == packaging || "$room" == build* ]] && continue
    compgen -G "$room/*.cpp" >/dev/null || compgen -G "$room/*.h" >/dev/null || continue

    if [[ -z "${allowed[$room]+set}" ]]; then
        echo "rooms test: $room/ is not in the README's layout table" >&2
        failed=1
        continue
    fi

    while IFS=: read -r file _ target; do
        other="${target%%/*}"
        [[ "$other" == "$room" ]] && continue
        [[ -n "${allowed[$other]+set}" ]] || continue # not a room of ours (a library's own folder)
        if [[ "${allowed[$room]}" != *" $other "* ]]; then
            echo "rooms test: $file includes $target, but $room/ may include only:${allowed[$room]}" >&2
            failed=1
        fi
    done < <(grep -n -o '^#include "[a-z_]*/[^"]*"' "$room"/*.cpp "$room"/*.h 2>/dev/null | sed 's/#include "\(.*\)"$/\1/')
done

((failed == 0)) && echo "rooms test: ${#allowed[@]} rooms, every include points the way the README's table allows"
exit "$failed"
