#!/usr/bin/env bash
# Every program that takes options answers --help with its usage on standard output and
# exit 0, and a wrong option with an error and its usage (or where to find it) on standard
# error and the exit code it documents for wrong usage. An installed program also answers
# --version with "NAME VERSION" (the project's version), and a wrong option or value with one
# line that names the option and points at --help; a value joined to a wrong option by "="
# is never repeated (it may be a password).
#   help_test.sh VERSION PROGRAM WRONG_USAGE_EXIT installed|internal [PROGRAM EXIT KIND]...
set -u
version=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
show() { sed 's/^/  out: /' "$work/out"; sed 's/^/  err: /' "$work/err"; }
while [ $# -ge 3 ]; do
    program=$1 wrong_exit=$2 kind=$3
    shift 3
    name=$(basename "$program")
    ok=1
    # No display and no input: --help must not need either.
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" --help \
        >"$work/out" 2>"$work/err" </dev/null
    rc=$?
    if [ $rc -ne 0 ] || ! grep -qi 'usage' "$work/out" || [ -s "$work/err" ]; then
        echo "FAIL $name --help: exit $rc (want 0), usage on standard output, nothing on standard error"
        show; ok=0
    fi
    # (A window program gets a display to start on: Qt reads its own options first.)
    QT_QPA_PLATFORM=offscreen timeout 20 "$program" --no-such-option >"$work/out" 2>"$work/err" </dev/null
    rc=$?
    if [ $rc -ne "$wrong_exit" ] || ! grep -qiE 'usage|--help' "$work/err" || [ -s "$work/out" ]; then
        echo "FAIL $name --no-such-option: exit $rc (want $wrong_exit), usage on standard error, nothing on standard output"
        show; ok=0
    fi
    if [ "$kind" = installed ]; then
        if [ "$(wc -l <"$work/err")" -ne 1 ] || ! grep -qF -- "'--no-such-option'" "$work/err" \
            || ! grep -qF -- "try '$name --help'" "$work/err"; then
            echo "FAIL $name --no-such-option: want one line naming '--no-such-option' and \"try '$name --help'\""
            show; ok=0
        fi
        QT_QPA_PLATFORM=offscreen timeout 20 "$program" --no-such-option=s3cr1t >"$work/out" 2>"$work/err" </dev/null
        rc=$?
        if [ $rc -ne "$wrong_exit" ] || [ "$(wc -l <"$work/err")" -ne 1 ] || grep -q s3cr1t "$work/err" \
            || ! grep -qF -- "'--no-such-option'" "$work/err"; then
            echo "FAIL $name --no-such-option=s3cr1t: exit $rc (want $wrong_exit), one line naming the option, not its value"
            show; ok=0
        fi
        env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" --version \
            >"$work/out" 2>"$work/err" </dev/null
        rc=$?
        if [ $rc -ne 0 ] || [ "$(cat "$work/out")" != "$name $version" ] || [ -s "$work/err" ]; then
            echo "FAIL $name --version: exit $rc (want 0), \"$name $version\" alone on standard output"
            show; ok=0
        fi
    fi
    if [ $ok -eq 1 ]; then echo "ok   $name"; else failed=1; fi
done
exit $failed
