#!/usr/bin/env bash
# Stands in for a program when help2man asks it for --help (and passes --version on): runs $MAN_PROGRAM --help and
# hands help2man the synopsis in the GNU form its reader takes ("Usage: PROG ...", then
# "  or: PROG ..." for each further form). Our programs print "usage:" and align further
# forms under the first; a form continued on the next line (deeper indented, starting with
# "[" or "(") is joined to it. The rest of the text passes unchanged.
set -euo pipefail
name=$(basename "$MAN_PROGRAM")
# help2man takes the page's version from the program's own --version.
if [ "${1:-}" = --version ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$MAN_PROGRAM" --version </dev/null
    exit
fi
[ "${1:-}" = --help ] || { echo "help-for-man.sh: only --help and --version are answered" >&2; exit 2; }
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$MAN_PROGRAM" --help </dev/null |
awk -v name="$name" '
    NR == 1 && sub(/^[Uu]sage: +/, "") { synopsis = $0; in_synopsis = 1; next }
    in_synopsis && match($0, "^ +" name "( |$)") { print_synopsis(); sub(/^ +/, ""); synopsis = $0; next }
    in_synopsis && /^ +[[(]/ { sub(/^ +/, " "); synopsis = synopsis $0; next }
    in_synopsis { print_synopsis(); in_synopsis = 0 }
    { print }
    END { if (in_synopsis) print_synopsis() }
    function print_synopsis() { print (printed++ ? "  or: " : "Usage: ") synopsis }
'
