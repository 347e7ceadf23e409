#!/usr/bin/env bash
# The sample configuration the gateway's package ships passes the daemon's own check, with
# every key it shows in comments switched on, but for the one thing a sample cannot give:
# the modules' configuration files. Every problem reported names one of those, and nothing
# else is reported.
#   sample_config_test.sh PELMORA_GATEWAY SAMPLE
set -u
gateway=$1 sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# The sample as it is, and with its commented keys and tables switched on (the lines of a
# second [[line]] stay commented: switched on alone they would name a line without modules).
cp "$sample" "$work/gateway.toml"
sed -E 's/^# ((client_id|keepalive|username|password_file|tls|ca_file|cert_file|key_file|path|max_messages|max_age|max_connections|timeout_ms|rs485|interval_ms) = )/\1/; s/^# \[queue\]$/[queue]/' \
    "$sample" >"$work/all.toml"
grep -q '^\[queue\]$' "$work/all.toml" && grep -q '^max_age = ' "$work/all.toml" ||
    { echo "FAIL the sample's commented keys were not switched on"; exit 1; }
for config in gateway.toml all.toml; do
    "$gateway" --check-config "$work/$config" >"$work/out" 2>&1
    rc=$?
    [ $rc -ne 0 ] || { echo "FAIL $config: passes the check without its modules' files"; failed=1; }
    if grep -v -e '^$' "$work/out" | grep -vqE 'feeder-[12]\.dat'; then
        echo "FAIL $config: problems besides the modules' files:"; sed 's/^/  /' "$work/out"; failed=1
    fi
    for f in feeder-1.dat feeder-2.dat; do
        grep -qF "$f" "$work/out" || { echo "FAIL $config: the missing $f not named"; cat "$work/out"; failed=1; }
    done
done
[ $failed -eq 0 ] && echo "ok   the sample and all its commented keys pass the check but for the modules' files"
exit $failed
