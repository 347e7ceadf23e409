#!/usr/bin/env bash
# pelmora-poll against transducer-sim's IEC 60870-5-101 station on a pseudo-terminal: for
# each ASDU type and field layout the interrogation must bring every object's value to its
# object address. A station in the standard classes mode brings them in class 1; the frames
# on the line (the simulator's --verbose log) show what the poller asked for.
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
    "$sim" --protocol iec --verbose $settings >"$work/path" 2>"$work/sim.err" &
    simpid=$!
    # A loaded machine (the sanitizer build, other jobs) can take seconds to start it.
    for _ in $(seq 300); do
        [ -s "$work/path" ] && break
        kill -0 $simpid 2>/dev/null || break
        sleep 0.1
    done
    local port
    port=$(head -1 "$work/path")
    if [ -z "$port" ]; then
        echo "FAIL $name: transducer-sim gave no pseudo-terminal within 30 s"; cat "$work/sim.err"; failed=1
        kill $simpid 2>/dev/null; wait $simpid 2>/dev/null; return
    fi
    # shellcheck disable=SC2086
    "$poll" --protocol iec --port "$port" $options >"$work/out" 2>"$work/err"
    local rc=$?
    kill $simpid; wait $simpid 2>/dev/null
    if [ $rc -ne "${want_rc:-0}" ]; then
        echo "FAIL $name: exit code $rc"; cat "$work/out" "$work/err" "$work/sim.err"; failed=1; return
    fi
    for line in "$@"; do
        if ! grep -qxF -- "$line" "$work/out" "$work/err"; then
            echo "FAIL $name: no line \"$line\""; cat "$work/out" "$work/err"; failed=1; return
        fi
    done
    echo "ok   $name"
}

# The master's frames in the last run's log that match an extended regular expression.
sent() {
    grep -cE "^<- ($1)" "$work/sim.err"
}
# The master's frames after the interrogation command (control 53 or 73, type 100).
after_interrogation() {
    awk '/^<- 68 .. .. 68 [57]3 .. 64/ { on = 1; next } on && /^<- / { n++ } END { print n + 0 }' "$work/sim.err"
}
expect() {  # name, what, actual, expected
    if [ "$3" != "$4" ]; then
        echo "FAIL $1: $2 is $3, not $4"; cat "$work/sim.err"; failed=1
    fi
}
class1='10 [57]A'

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

# A station that never sets ACD: no request for class 1 data, the interrogation's answers
# from class 2 up to the termination (confirmation, values, termination).
run "class 2 station, no class 1 request" "--set type=9 --set line-delay=20" "" "${all[@]}" \
    "delay transfer: confirmed" "clock synchronisation: confirmed"
expect "class 2 station" "requests for class 1" "$(sent "$class1")" 0
expect "class 2 station" "frames after the interrogation" "$(after_interrogation)" 3

# Standard classes: confirmations, values and termination in class 1 behind ACD; the delay
# confirmed through class 1 and measured; the transfer only acknowledged.
run "standard classes" "--set classes=standard --set line-delay=20" "" "${all[@]}" \
    "delay transfer: acknowledged on the link (the station sends no confirmation)" \
    "class 1: status 0 (accepted), type 103, cause 7" "clock synchronisation: confirmed" \
    "interrogation: status 0 (accepted), ACD" "class 1: status 0 (accepted), type 9, cause 20, ACD" \
    "class 1: status 0 (accepted), type 100, cause 10"
# The line's 20 ms, give or take the scheduling of a loaded machine.
delay=$(sed -n 's/^transmission delay: \([0-9]*\) ms$/\1/p' "$work/out")
expect "standard classes" "the delay measured at least the line's 20 ms" "$([ "${delay:-0}" -ge 20 ] && [ "$delay" -lt 120 ] && echo yes)" yes
expect "standard classes" "requests for class 2" "$(sent '10 [57]B')" 0
expect "standard classes" "frames after the interrogation (3 ASDUs queued)" "$(after_interrogation)" 3

# 60 objects in three ASDUs: five queued answers, five requests; the queue of four raises DFC.
run "standard classes, 60 objects" "--set classes=standard --set objects=60" "--objects 60 --no-delay --no-clock" \
    "  object 1: 1000 (0x03E8)" "  object 20: 20000 (0x4E20)" "interrogation: status 0 (accepted), ACD, DFC"
expect "standard classes, 60 objects" "frames after the interrogation (5 ASDUs queued)" "$(after_interrogation)" 5

# A class 1 queue of one: the clock confirmation raises DFC, so the interrogation waits for
# a status of link without it.
run "standard classes, DFC" "--set classes=standard --set class1-size=1" "--no-delay" "${all[@]}" \
    "clock synchronisation: status 0 (accepted), ACD, DFC" "clock synchronisation: confirmed" \
    "status of link: DFC cleared after 1 request"

# A station that keeps ACD set forever: each command stops following it after 32 requests
# for class 1 data; the values still come from class 2.
run "ACD stuck" "--set stuck=acd" "--no-delay --no-clock --wait 0" "${all[@]}" \
    "class 1: the station still demands access after 32 requests for this command; going on without its class 1 data"
expect "ACD stuck" "requests for class 1" "$(sent "$class1")" 64

# A station that keeps DFC set forever: no command goes out after 32 requests of the status
# of link that did not clear it.
want_rc=3 run "DFC stuck" "--set stuck=dfc" "--no-delay --no-clock" \
    "status of link: the station kept DFC set through 32 requests" \
    "pelmora-poll: the station's data flow control stayed set; no further commands sent"
expect "DFC stuck" "commands" "$(sent '68')" 0
expect "DFC stuck" "requests of the status of link" "$(sent '10 49')" 33
exit $failed
