#!/usr/bin/env bash
# The gateway's systemd unit, as systemd itself reads it: `systemd-analyze verify` on a copy
# whose ExecStart names this build's program (verify wants an executable there) must print
# nothing about the unit, and its
# sandbox must keep the exposure that `systemd-analyze security` rates OK (2.0 or less).
# Machines here do not run systemd as PID 1; both work offline.
#   service_test.sh UNIT PROGRAM MANUAL_FOLDER
set -u
unit=$1 program=$2 manuals=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }

name=$(basename "$unit")
grep -q '^ExecStart=/usr/bin/pelmora-gateway ' "$unit" || { echo "FAIL $name does not start /usr/bin/pelmora-gateway"; exit 1; }
sed "s|^ExecStart=/usr/bin/pelmora-gateway |ExecStart=$program |" "$unit" >"$work/$name"
# verify looks a man: documentation page up; the gateway's page is made with its program.
[ -f "$manuals/pelmora-gateway.1.gz" ] || { echo "FAIL no manual page of pelmora-gateway in $manuals"; exit 1; }
mkdir -p "$work/man/man1" && cp "$manuals/pelmora-gateway.1.gz" "$work/man/man1/"
export MANPATH=$work/man

# Any line that names the unit is a warning or an error about it.
(cd "$work" && systemd-analyze verify "$work/$name") >"$work/verify.log" 2>&1
rc=$?
[ $rc -eq 0 ] || fail "systemd-analyze verify exited with $rc"
if grep -qF "$name" "$work/verify.log"; then
    fail "systemd-analyze verify finds fault with $name:"; sed 's/^/  /' "$work/verify.log"
fi

# The exposure, 0 (sealed) to 10 (unprotected); --threshold takes it times ten.
if ! (cd "$work" && systemd-analyze security --offline=yes --threshold=20 "$work/$name") >"$work/security.log" 2>&1; then
    fail "the sandbox is weaker than it was made:"; grep -E '^(✗|→)' "$work/security.log" | sed 's/^/  /'
fi
[ $failed -eq 0 ] && echo "ok   $name: verified with ExecStart=$program; $(grep -o 'Overall exposure level.*' "$work/security.log")"
exit $failed
