#!/usr/bin/env bash
# scripts/install-plugins against folders of its own: installs the bundles built in this tree, replaces them,
# leaves everything beside them and any bundle that is not ours alone, and uninstalls only ours.
# Usage: install-plugins-test.sh ARTEFACTS_DIR   (e.g. build/OskelSynth_artefacts/Debug)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
artefacts="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "install-plugins test: $*" >&2; exit 1; }
install() { "$root/scripts/install-plugins" --artefacts "$artefacts" --vst3-dir "$work/vst3" --lv2-dir "$work/lv2" "$@"; }

# Someone else's plug-ins already sit in both folders.
mkdir -p "$work/vst3/other.vst3" "$work/lv2/other.lv2"
echo theirs >"$work/lv2/other.lv2/manifest.ttl"

install >/dev/null
[[ -f "$work/vst3/oskelsynth.vst3/Contents/x86_64-linux/oskelsynth.so" ]] || fail "VST3 bundle not installed"
grep -qF "<urn:oskel:oskelsynth>" "$work/lv2/oskelsynth.lv2/manifest.ttl" || fail "LV2 bundle not installed"
cmp -s "$artefacts/LV2/oskelsynth.lv2/manifest.ttl" "$work/lv2/oskelsynth.lv2/manifest.ttl" || fail "LV2 copy differs"

# Installing again replaces our copy: a file left inside the old one is gone, nothing is left staged beside it.
touch "$work/lv2/oskelsynth.lv2/stale-file"
install >/dev/null
[[ ! -e "$work/lv2/oskelsynth.lv2/stale-file" ]] || fail "the old bundle was not replaced"
[[ "$(ls -A "$work/lv2")" == "$(printf 'oskelsynth.lv2\nother.lv2')" ]] || fail "left over in lv2: $(ls -A "$work/lv2")"
[[ "$(ls -A "$work/vst3")" == "$(printf 'oskelsynth.vst3\nother.vst3')" ]] || fail "left over in vst3: $(ls -A "$work/vst3")"

# A bundle under our name that is not ours is neither replaced nor removed.
rm -rf "$work/lv2/oskelsynth.lv2"
mkdir "$work/lv2/oskelsynth.lv2"
echo theirs >"$work/lv2/oskelsynth.lv2/manifest.ttl"
if install >/dev/null 2>&1; then fail "replaced a bundle that is not ours without complaint"; fi
grep -qx theirs "$work/lv2/oskelsynth.lv2/manifest.ttl" || fail "a bundle that is not ours was replaced"

install --uninstall >/dev/null 2>&1
[[ ! -e "$work/vst3/oskelsynth.vst3" ]] || fail "uninstall left our VST3"
[[ -e "$work/lv2/oskelsynth.lv2" ]] || fail "uninstall removed a bundle that is not ours"
[[ -e "$work/vst3/other.vst3" && -e "$work/lv2/other.lv2/manifest.ttl" ]] || fail "uninstall touched other plug-ins"
echo "install-plugins test: passed"
