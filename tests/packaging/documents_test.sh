#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# dravik-records --help is the one description of the server's options: the manual page and the
# README's table must name the same options with the same default (or "required"), and neither
# may name an option that --help does not know.
# Usage: documents_test.sh DRAVIK_RECORDS SOURCE_DIR
set -euo pipefail
program=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Reads "NAME<TAB>TEXT" lines and prints "NAME<TAB>DEFAULT", where DEFAULT is the last
# "(default ...)" or "(required)" of the text, or nothing.
defaults() {
    awk -F '\t' '{
        text = $2; found = ""
        gsub(/[ ]+/, " ", text)
        gsub(/\(default: /, "(default ", text)
        while (match(text, /\((default|required)[^)]*\)/)) {
            found = substr(text, RSTART, RLENGTH)
            text = substr(text, RSTART + RLENGTH)
        }
        print $1 "\t" found
    }' | sort
}

# --help: an option line starts "  --NAME"; its text goes on in lines indented further.
"$program" --help | awk '
    function flush() { if (name != "") print name "\t" text; name = "" }
    /^  --/ { flush(); name = $1; text = $0; next }
    /^       +[^ ]/ && name != "" { text = text " " $0; next }
    { flush() }
    END { flush() }' | defaults >"$work/help"
[ "$(wc -l <"$work/help")" -ge 10 ] || { cat "$work/help"; echo "FAIL: --help lists too few options"; exit 1; }

# The manual page's OPTIONS: ".TP", a line with the option, then its text.
man_text() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/"//g' -e 's/^\.[A-Z][A-Z]* *//' "$@"; }
sed -n '/^\.SH OPTIONS/,/^\.SH [^O]/p' "$source_dir/packaging/dravik-records.1" | awk '
    function flush() { if (name != "") print name "\t" text; name = "" }
    /^\.(TP|SS|SH|PP)/ { flush(); head = ($0 ~ /^\.TP/); next }
    head { match($0, /\\-\\-[a-z\\-]+/); name = substr($0, RSTART, RLENGTH); text = ""; head = 0; next }
    name != "" { text = text " " $0 }
    END { flush() }' | man_text | defaults >"$work/man"

# The README's table: | `--NAME ARG` | default, "required" or empty | meaning |
awk -F '|' '/^\| `--/ {
        gsub(/`/, ""); split($2, option, " "); value = $3
        gsub(/^ +| +$/, "", value)
        if (value == "required") value = "(required)"
        else if (value != "") value = "(default " value ")"
        print option[1] "\t" value
    }' "$source_dir/README.md" | defaults >"$work/readme"

failed=0
for document in "man:manual page" "readme:README"; do
    file=${document%%:*} label=${document#*:}
    if ! diff -u --label --help "$work/help" --label "$label" "$work/$file"; then
        echo "FAIL: the $label disagrees with --help (-: as --help has it, +: as the $label has it)"
        failed=1
    fi
done

# Option names elsewhere in the manual page and in the README's section on the server.
cut -f1 "$work/help" >"$work/names"
{
    man_text "$source_dir/packaging/dravik-records.1" | grep -o -- '--[a-z][a-z-]*' || true
    sed -n '/^## The records server/,/^## Settings/p' "$source_dir/README.md" |
        grep -o -- '--[a-z][a-z-]*' || true
} | sort -u | grep -vxF -f "$work/names" >"$work/unknown" || true
if [ -s "$work/unknown" ]; then
    echo "FAIL: the documents name options --help does not know:" $(cat "$work/unknown")
    failed=1
fi

[ "$failed" -eq 0 ] || exit 1
echo "documents: $(wc -l <"$work/help") options agree"
