#!/usr/bin/env bash
# The version is CMake's project version, and only there: every other file that states it (the Debian
# changelog's top entry, the AppStream data's newest release, the manual pages' title lines, the README's
# package name) must state the same one.
# Usage: versions-test.sh SOURCE_DIR PROJECT_VERSION
set -euo pipefail
root="$1"
version="$2"

failed=0
expect() { # what, found
    if [[ "$2" != "$version" ]]; then
        echo "versions test: $1 says '$2', the project version is $version" >&2
        failed=1
    fi
}

changelog="$(sed -n '1s/^oskelsynth (\([^)-]*\)-[^)]*).*/\1/p' "$root/packaging/changelog")"
expect "packaging/changelog's top entry" "$changelog"

release="$(grep -m1 -oP '<release version="\K[^"]+' "$root/packaging/io.github.oskel.oskelsynth.metainfo.xml")"
expect "the metainfo's newest release" "$release"

for page in "$root"/packaging/*.1; do
    grep -q '^\.so ' "$page" && continue # a page that only points at another
    expect "$(basename "$page")'s title line" "$(sed -n 's/^\.TH .*"oskelsynth \([^"]*\)".*/\1/p' "$page")"
done

expect "the README's package" "$(grep -m1 -oP 'oskelsynth_\K[0-9.]+(?=-[0-9]+_amd64\.deb)' "$root/README.md")"

((failed == 0)) && echo "versions test: $version everywhere"
exit "$failed"
