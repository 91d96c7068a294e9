#!/usr/bin/env bash
# The renderer's manual page against what the renderer itself says: every option `--help` lists is described
# in the page, every option the page names is one `--help` lists, and every exit code `--help` gives has its
# own entry under EXIT STATUS. The page is written by hand for `man` readers; this keeps it honest whenever an
# option is added, renamed or dropped.
# Usage: man-page-test.sh RENDERER MAN_PAGE
set -euo pipefail
renderer="$1"
page="$2"

fail() { echo "man page test: $*" >&2; exit 1; }
[[ -x "$renderer" ]] || fail "no renderer at $renderer"
[[ -s "$page" ]] || fail "no manual page at $page"

help="$(timeout 20 "$renderer" --help)" || fail "$renderer --help failed"

# Option names: a dash or two and a letter, not inside a word ("24-bit", "oskelsynth-render" are no options).
options_in() { grep -oP '(?<![\w-])--?[a-z][a-z0-9-]*' | sort -u; }

# The page as text: groff's \- is a plain dash, and comment lines say nothing to the reader.
page_text="$(grep -v '^\.\\"' "$page" | sed 's/\\-/-/g')"

help_options="$(options_in <<< "$help")"
page_options="$(options_in <<< "$page_text")"
[[ "$(wc -l <<< "$help_options")" -ge 10 ]] || fail "found too few options in --help: $help_options"

missing_from_page="$(comm -23 <(echo "$help_options") <(echo "$page_options"))"
unknown_to_help="$(comm -13 <(echo "$help_options") <(echo "$page_options"))"
[[ -z "$missing_from_page" ]] || fail "--help lists options the man page lacks: $(paste -sd " " - <<< "$missing_from_page")"
[[ -z "$unknown_to_help" ]] || fail "the man page names options --help does not list: $(paste -sd " " - <<< "$unknown_to_help")"

# Every option has its own entry in OPTIONS (a tagged paragraph that starts with it), not only a mention.
entry_tags="$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | sed 's/\\-/-/g' | grep -A1 '^\.TP' | grep -v '^\.TP')"
while read -r option; do
    grep -qP "(?<![\w-])$option(?![\w-])" <<< "$entry_tags" || fail "$option has no entry of its own under OPTIONS"
done <<< "$help_options"

# Exit codes: "Exit codes: 0 rendered, 1 usage error, ..." in --help; one ".B N" entry each under EXIT STATUS.
help_codes="$(sed -n '/^Exit codes:/,$p' <<< "$help" | grep -oP '(?<![\w.])\d+(?= [a-z])' | sort -u)"
page_codes="$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$page" | grep -oP '^\.B \K\d+$' | sort -u)"
[[ -n "$help_codes" ]] || fail "--help gives no exit codes"
[[ "$help_codes" == "$page_codes" ]] \
    || fail "exit codes differ: --help $(paste -sd " " - <<< "$help_codes"), man page $(paste -sd " " - <<< "$page_codes")"

echo "man page test: $(wc -l <<< "$help_options") options and exit codes $(paste -sd " " - <<< "$help_codes") agree"
