#!/usr/bin/env bash
# Each program's manual page as man shows it: rendered by `man -l` at 80 columns without a
# warning from groff or man, with the sections NAME, SYNOPSIS and DESCRIPTION, a NAME line
# that whatis reads as "program - description", and every option of the program's --help
# (the page is made from it at build time: an option missing means a stale page).
#   man_test.sh PROGRAM PAGE.1.gz [PROGRAM PAGE.1.gz]...
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }
while [ $# -ge 2 ]; do
    program=$1 page=$2
    shift 2
    name=$(basename "$program")
    [ -f "$page" ] || { fail "$name: no page $page"; continue; }
    # man's own check: groff's warnings (-ww) and man's, on standard error.
    MANWIDTH=80 MAN_KEEP_FORMATTING= LC_ALL=C.UTF-8 man -l --warnings -E UTF-8 "$page" >"$work/text" 2>"$work/err" </dev/null
    rc=$?
    if [ $rc -ne 0 ] || [ -s "$work/err" ]; then
        fail "$name: man -l exits $rc or warns:"; sed 's/^/  /' "$work/err"
    fi
    for section in NAME SYNOPSIS DESCRIPTION; do
        grep -qx "$section" "$work/text" || fail "$name: no section $section"
    done
    # The page is for this program, and whatis finds it by name.
    whatis_line=$(lexgrog "$page" 2>&1)
    case $whatis_line in
        *": \"$name - "?*) ;;
        *) fail "$name: lexgrog reads no NAME line for it: $whatis_line" ;;
    esac
    # No line wider than the terminal (a long option line not wrapped).
    LC_ALL=C.UTF-8 grep -P '^.{81}' "$work/text" >"$work/wide" && { fail "$name: lines wider than 80 columns:"; sed 's/^/  /' "$work/wide"; }
    # Every option the program's --help names is on the page.
    env -u DISPLAY QT_QPA_PLATFORM=offscreen "$program" --help </dev/null 2>/dev/null |
        grep -oE -- '--[a-z0-9][a-z0-9-]*' | sort -u >"$work/options"
    # man renders "-" as a hyphen in UTF-8; compare in plain ASCII.
    sed 's/‐/-/g; s/−/-/g' "$work/text" >"$work/plain"
    while read -r option; do
        grep -qF -- "$option" "$work/plain" || fail "$name: $option of --help is not on the page"
    done <"$work/options"
    # The program's Russian words ("Чтение") reach the page as they are, not as "?".
    env -u DISPLAY QT_QPA_PLATFORM=offscreen "$program" --help </dev/null 2>/dev/null |
        LC_ALL=C.UTF-8 grep -oP '[^\x00-\x7F]+' | sort -u >"$work/words"
    while read -r word; do
        grep -qF -- "$word" "$work/text" || fail "$name: \"$word\" of --help is not on the page"
    done <"$work/words"
    [ $failed -eq 0 ] && echo "ok   $name ($(wc -l <"$work/text") lines)"
done
exit $failed
