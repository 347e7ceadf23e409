#!/usr/bin/env bash
# Every program that takes options answers --help with its usage on standard output and
# exit 0, and a wrong option with an error and its usage (or where to find it) on standard
# error and the exit code it documents for wrong usage.
#   help_test.sh PROGRAM WRONG_USAGE_EXIT [PROGRAM WRONG_USAGE_EXIT]...
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
while [ $# -ge 2 ]; do
    program=$1 wrong_exit=$2
    shift 2
    name=$(basename "$program")
    # No display and no input: --help must not need either.
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" --help \
        >"$work/out" 2>"$work/err" </dev/null
    rc=$?
    if [ $rc -ne 0 ] || ! grep -qi 'usage' "$work/out" || [ -s "$work/err" ]; then
        echo "FAIL $name --help: exit $rc (want 0), usage on standard output, nothing on standard error"
        sed 's/^/  out: /' "$work/out"; sed 's/^/  err: /' "$work/err"
        failed=1
    fi
    # (A window program gets a display to start on: Qt reads its own options first.)
    QT_QPA_PLATFORM=offscreen timeout 20 "$program" --no-such-option >"$work/out" 2>"$work/err" </dev/null
    rc=$?
    if [ $rc -ne "$wrong_exit" ] || ! grep -qiE 'usage|--help' "$work/err" || [ -s "$work/out" ]; then
        echo "FAIL $name --no-such-option: exit $rc (want $wrong_exit), usage on standard error, nothing on standard output"
        sed 's/^/  out: /' "$work/out"; sed 's/^/  err: /' "$work/err"
        failed=1
    fi
    [ $failed -eq 0 ] && echo "ok   $name"
done
exit $failed
