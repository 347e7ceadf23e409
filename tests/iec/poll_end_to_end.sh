#!/usr/bin/env bash
# pelmora-poll against transducer-sim's IEC 60870-5-101 station on a pseudo-terminal: for
# each ASDU type and field layout the interrogation must bring every object's value to its
# object address.
set -u
sim=$1
poll=$2
work=$(mktemp -d)
trap 'kill $simpid 2>/dev/null; wait $simpid 2>/dev/null; rm -rf "$work"' EXIT
failed=0

run() {  # name, station settings, poller options, expected lines...
    local name=$1 settings=$2 options=$3
    shift 3
    # shellcheck disable=SC2086
    "$sim" --protocol iec $settings >"$work/path" 2>"$work/sim.err" &
    simpid=$!
    for _ in $(seq 50); do [ -s "$work/path" ] && break; sleep 0.1; done
    local port
    port=$(head -1 "$work/path")
    # shellcheck disable=SC2086
    "$poll" --protocol iec --port "$port" $options >"$work/out" 2>"$work/err"
    local rc=$?
    kill $simpid; wait $simpid 2>/dev/null
    if [ $rc -ne 0 ]; then
        echo "FAIL $name: exit code $rc"; cat "$work/out" "$work/err" "$work/sim.err"; failed=1; return
    fi
    for line in "$@"; do
        if ! grep -qxF -- "$line" "$work/out"; then
            echo "FAIL $name: no line \"$line\""; cat "$work/out"; failed=1; return
        fi
    done
    echo "ok   $name"
}

all=("  object 1: 1000 (0x03E8)" "  object 4: 4000 (0x0FA0)" "  object 8: 8000 (0x1F40)")
run "type 9, in sequence" "--set type=9" "" "${all[@]}" "class 2: status 0 (accepted), type 9, cause 20"
run "type 10, own addresses" "--set type=10 --set layout=addresses" "" "${all[@]}" \
    "class 2: status 0 (accepted), type 10, cause 20"
run "type 21, 2/3/2 fields" "--set type=21 --set address=0x0203 --set address-size=2 --set object-size=3 --set cause-size=2" \
    "--address 0x0203 --sizes 2,3,2" "${all[@]}" "class 2: status 0 (accepted), type 21, cause 20"
run "type 143, group 2, measured delay" "--set type=143 --set layout=addresses --set line-delay=20" \
    "--group 2 --groups 1,1,1,1,2,2,2,2" "  object 1: 0 (0x0000)" "  object 5: 5000 (0x1388)" \
    "  object 8: 8000 (0x1F40)" "delay transfer: confirmed" \
    "class 2: status 0 (accepted), type 143, cause 22"
run "type 9, station answers 0xE5, P/N clear" "--set type=9 --set e5=1 --set pn=0" "--no-delay" "${all[@]}" \
    "reset of link: ok" "interrogation: status 229 (single character)"
exit $failed
