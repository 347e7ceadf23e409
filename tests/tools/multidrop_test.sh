#!/usr/bin/env bash
# Several transducers on one RS-485 line (line-sim with sides b, c, d beside the master's a),
# polled by pelmora-poll:
#   multidrop_test.sh CASE LINE_SIM TRANSDUCER_SIM PELMORA_POLL MODULE_SIM
#   poll       three transducers at addresses 1, 2, 3, each behind its own adapter: each
#              answers its own address with its own values (phase voltage 100, 200, 300 V)
#   collision  two transducers both at address 1 (different values): they answer at once,
#              the replies collide, and the master gets no clean reply, only counted failures
#   modules    two modules at work (module-sim, Modbus RTU at 19200,E,8,1, addresses 5 and 6,
#              other network voltages) and a transducer (7) on one line: each its own values
#   modules-iec the same two modules in IEC 60870-5-101, each station polled in turn: each
#              answers its own address, neither takes the other's frames for its own
#   unplug     the middle transducer's adapter pulled out: the others still answer, it does not
#   replug     the master's adapter pulled out (its link goes) and put back at the same path:
#              a poll through the link reaches the transducer again
set -u
here=$(cd "$(dirname "$0")" && pwd)
case_=$1 line_sim=$2 transducer_sim=$3 poll=$4 module_sim=${5:-}
# shellcheck source=../support/wire_line.sh
. "$here/../support/wire_line.sh"   # for _wire_wait_lines
dir=$(mktemp -d)
pids=()
finish() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    rm -rf "$dir"
}
trap finish EXIT
fail() {
    echo "FAIL $case_: $*"
    [ -f "$dir/poll.out" ] && cat "$dir/poll.out"
    kill "$line_pid" 2>/dev/null; wait "$line_pid" 2>/dev/null
    echo "--- line-sim:"; cat "$dir/line.err"
    exit 1
}

start_line() {  # line-sim options
    # shellcheck disable=SC2068
    "$line_sim" --a "$dir/a" --realtime $@ >"$dir/line.out" 2>"$dir/line.err" &
    line_pid=$!
    pids+=("$line_pid")
    _wire_wait_lines "$dir/line.out" 2 "$line_pid" || { echo "line-sim did not start:"; cat "$dir/line.err"; exit 1; }
}

# At a real-time priority where allowed: a transducer woken late on a busy machine would
# still be waiting out the silence after a request when another's reply begins, and take
# both for one frame (a real one times the silence in hardware).
start_device() {  # side, address, phase voltage, mode
    : >"$dir/sim-$1.out"
    "$transducer_sim" --port "$dir/$1" --realtime --address "$2" --set "mode=$4" \
        --network drift=0 --network "voltage=$3" >"$dir/sim-$1.out" 2>"$dir/sim-$1.err" &
    pids+=($!)
    _wire_wait_lines "$dir/sim-$1.out" 1 $! || { echo "transducer-sim did not open side $1:"; cat "$dir/sim-$1.err"; exit 1; }
}

start_module() {  # side, address, protocol (0 Modbus RTU, 1 IEC), module-sim options...
    local side=$1 address=$2 protocol=$3
    shift 3
    # The module's memory: Ua..Uo coded with the coefficient a Write sends (K1 = 6106.5) in
    # rows 0..3 (IEC: objects 1..4, fields 1/2/1, type 9), 19200,E,8,1.
    {
        printf 'password=abcde\ndevice-id=856%s\naddress=%s\nline-mode=199\nprotocol=%s\n' "$address" "$address" "$protocol"
        [ "$protocol" = 1 ] && printf 'asdu-address-size=1\nioa-size=2\ncot-size=1\nasdu-type=9\n'
        for k in 0 1 2 3; do echo "register=$((k + protocol)),0x0138A7,2"; done
        echo "groups=15151515"
    } >"$dir/state-$side"
    : >"$dir/sim-$side.out"
    "$module_sim" --port "$dir/$side" --realtime --state "$dir/state-$side" --network drift=0 "$@" \
        >"$dir/sim-$side.out" 2>"$dir/sim-$side.err" &
    pids+=($!)
    _wire_wait_lines "$dir/sim-$side.out" 1 $! || { echo "module-sim did not open side $side:"; cat "$dir/sim-$side.err"; exit 1; }
}

summary() {  # stops line-sim and sets $line to its summary line
    # Called in this shell, not in $(...): a subshell cannot wait for line-sim, and would read
    # the summary before line-sim has written it.
    kill "$line_pid"; wait "$line_pid" 2>/dev/null
    line=$(tail -1 "$dir/line.err")
}

case $case_ in
poll)
    start_line --b "$dir/b" --c "$dir/c" --d "$dir/d" --adapter-a ftdi --adapter-b uart --adapter-d cp210x
    start_device b 1 100 9600,N,8,1
    start_device c 2 200 9600,N,8,1
    start_device d 3 300 9600,N,8,1
    "$poll" --port "$dir/a" --address 1-3 --count 22 --repeat 3 --interval 0 >"$dir/poll.out" 2>&1 ||
        fail "pelmora-poll exited with $?"
    # "  slave N: Ua Ub ..." with Ua in 0.01 V: 10000 N for slave N, three polls each.
    awk '/^  slave [0-9]+: / { n = $2 + 0; if (NF == 24 && $3 == 10000 * n) ok[n]++; else bad++ }
         END { exit !(ok[1] == 3 && ok[2] == 3 && ok[3] == 3 && !bad) }' "$dir/poll.out" ||
        fail "not every slave's own values, three times"
    summary
    case $line in *" 0 collisions,"*) ;; *) fail "collisions on a line of one master: $line" ;; esac
    echo "ok   $case_: $line"
    ;;
modules)
    start_line --b "$dir/b" --c "$dir/c" --d "$dir/d" --adapter-a ftdi \
        --mode-a 19200,E,8,1 --mode-b 19200,E,8,1 --mode-c 19200,E,8,1 --mode-d 19200,E,8,1
    start_module b 5 0
    start_module c 6 0 --network voltage=120
    start_device d 7 300 19200,E,8,1
    "$poll" --port "$dir/a" --mode 19200,E,8,1 --address 5-7 --count 4 --repeat 3 --interval 0 \
        >"$dir/poll.out" 2>&1 || fail "pelmora-poll exited with $?"
    # Module 5 codes the default network's Ua as 6106; module 6 another voltage; the
    # transducer 300 V as 30000.
    awk '/^  slave 5: / && $3 == 6106 { five++; next }
         /^  slave 6: / && NF == 6 && $3 > 6106 { six++; next }
         /^  slave 7: / && $3 == 30000 { seven++; next }
         /^  slave / { bad++ }
         END { exit !(five == 3 && six == 3 && seven == 3 && !bad) }' "$dir/poll.out" ||
        fail "not every slave's own values, three times"
    summary
    echo "ok   $case_: $line"
    ;;
modules-iec)
    start_line --b "$dir/b" --c "$dir/c" --adapter-a ftdi --mode-a 19200,E,8,1 --mode-b 19200,E,8,1 \
        --mode-c 19200,E,8,1
    start_module b 5 1
    start_module c 6 1 --network voltage=120
    for station in 5 6 5; do
        "$poll" --protocol iec --port "$dir/a" --mode 19200,E,8,1 --address $station --objects 4 \
            >"$dir/poll.out" 2>&1 || fail "station $station: pelmora-poll exited with $?"
        object=$(sed -n 's/^  object 1: \([0-9]*\) .*/\1/p' "$dir/poll.out")
        case $station in
        5) [ "$object" = 6106 ] || fail "station 5: object 1 is '$object', not 6106" ;;
        6) [ -n "$object" ] && [ "$object" -gt 6106 ] || fail "station 6: object 1 is '$object', not above 6106" ;;
        esac
    done
    summary
    echo "ok   $case_: $line"
    ;;
unplug)
    start_line --b "$dir/b" --c "$dir/c" --d "$dir/d" --adapter-a ftdi --hangup c
    start_device b 1 100 9600,N,8,1
    start_device c 2 200 9600,N,8,1
    start_device d 3 300 9600,N,8,1
    kill -USR1 "$line_pid"
    for _ in $(seq 300); do [ -L "$dir/c" ] || break; sleep 0.1; done
    [ -L "$dir/c" ] && fail "side c's link is still there"
    [ -L "$dir/a" ] && [ -L "$dir/b" ] && [ -L "$dir/d" ] || fail "another side's link went with c's"
    "$poll" --port "$dir/a" --address 1-3 --count 22 --repeat 2 --interval 0 --timeout 100 >"$dir/poll.out" 2>&1
    rc=$?
    [ $rc -eq 6 ] || fail "exit code $rc, not 6 (some slaves answered and some did not)"
    awk '/^  slave 1: / && NF == 24 && $3 == 10000 { one++ }
         /^  slave 2: no answer$/ { two++ }
         /^  slave 3: / && NF == 24 && $3 == 30000 { three++ }
         END { exit !(one == 2 && two == 2 && three == 2) }' "$dir/poll.out" ||
        fail "not slaves 1 and 3 answering and 2 silent, twice"
    summary
    grep -q "side c hung up" "$dir/line.err" || fail "no hang-up of side c in line-sim's log"
    echo "ok   $case_: $line"
    ;;
collision)
    # At 2400 baud a reply of 22 registers takes 200 ms: however late one of the two
    # transducers is woken, their replies overlap.
    start_line --b "$dir/b" --c "$dir/c" --adapter-a ftdi
    start_device b 1 100 2400,N,8,1
    start_device c 1 200 2400,N,8,1
    polls=4
    "$poll" --port "$dir/a" --mode 2400,N,8,1 --count 22 --repeat $polls --interval 0 --timeout 400 \
        >"$dir/poll.out" 2>&1
    rc=$?
    [ $rc -ne 0 ] || fail "exit code 0 on a line where two slaves answer at once"
    grep -q "^  Register  Hex" "$dir/poll.out" && fail "a clean reply from two slaves answering at once"
    # Every poll fails (a poll may also say that it dropped the bytes of a late reply first).
    failed=$(grep "^pelmora-poll: poll [0-9]*: " "$dir/poll.out" | grep -v "were dropped before the request" |
             grep -o "^pelmora-poll: poll [0-9]*:" | sort -u | wc -l)
    [ "$failed" -eq $polls ] || fail "$failed failed polls of $polls"
    summary
    collisions=$(sed -n 's/.*; \([0-9]*\) collisions,.*/\1/p' <<<"$line")
    [ "${collisions:-0}" -gt 0 ] || fail "no collision counted: $line"
    echo "ok   $case_: $(grep -m1 "^pelmora-poll: poll" "$dir/poll.out"); $line"
    ;;
replug)
    start_line --b "$dir/b" --adapter-a ftdi
    start_device b 1 100 9600,N,8,1
    first=$(head -1 "$dir/line.out")
    kill -USR1 "$line_pid"
    for _ in $(seq 300); do [ -e "$dir/a" ] || [ -L "$dir/a" ] || break; sleep 0.1; done
    [ -L "$dir/a" ] && fail "the pulled side's link is still there"
    "$poll" --port "$dir/a" --count 1 >"$dir/poll.out" 2>&1 && fail "a poll through a pulled adapter"
    kill -USR2 "$line_pid"
    _wire_wait_lines "$dir/line.out" 3 "$line_pid" || fail "side a not put back"
    again=$(sed -n 3p "$dir/line.out")
    [ "$(readlink "$dir/a")" = "$again" ] || fail "link $(readlink "$dir/a"), put back as $again"
    "$poll" --port "$dir/a" --count 22 >"$dir/poll.out" 2>&1 || fail "no poll after the adapter was put back"
    awk '/^  0 +0x[0-9A-F]+ +10000 / { ok = 1 } END { exit !ok }' "$dir/poll.out" || fail "not the slave's value"
    echo "ok   $case_: $first pulled, back as $again; $(grep "put back" "$dir/line.err")"
    ;;
*)
    echo "unknown case $case_"; exit 2 ;;
esac
