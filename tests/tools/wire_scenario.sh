#!/usr/bin/env bash
# One exchange of a program of ours, proven over line-sim (paced line, a USB adapter at the
# master's end) against a simulator on the far side:
#   wire_scenario.sh SCENARIO LINE_SIM TRANSDUCER_SIM MODULE_SIM PELMORA_POLL TARVIK_CLI [LIBMODBUS_SLAVE]
# A Modbus poll scenario is named poll-FORM-RECEIVE-PEER-ADAPTER-BAUD: FORM rtu|ascii,
# RECEIVE timed (the frame-timed default) or fixed (--fixed-pause), PEER sim (transducer-sim),
# libmodbus or pymodbus (slaves of tests/tools/peers that serve 0x1100 + n in register n).
set -u
here=$(cd "$(dirname "$0")" && pwd)
scenario=$1 line_sim=$2 transducer_sim=$3 module_sim=$4 poll=$5 cli=$6 libmodbus_slave=${7:-}
python=/usr/bin/python3
pymodbus_slave=$here/peers/pymodbus_slave.py
# shellcheck source=../support/wire_line.sh
. "$here/../support/wire_line.sh"
out=$(mktemp)
trap 'wire_stop >/dev/null; rm -f "$out"' EXIT

# Runs the master; it must exit with want_rc and print every expected line.
check() {  # want_rc, expected lines..., -- command...
    local want=$1
    shift
    local lines=()
    while [ "$1" != "--" ]; do lines+=("$1"); shift; done
    shift
    "$@" >"$out" 2>&1
    local rc=$?
    local failed=0
    [ $rc -eq "$want" ] || { echo "FAIL $scenario: exit code $rc, not $want"; failed=1; }
    for line in "${lines[@]}"; do
        grep -qxF -- "$line" "$out" || { echo "FAIL $scenario: no line \"$line\""; failed=1; }
    done
    if [ $failed -ne 0 ]; then
        cat "$out"; echo "--- line-sim:"; wire_stop; exit 1
    fi
}

# Checks the register lines of pelmora-poll's output in $out: every value the one served
# (0x1100 + n from a peer; from transducer-sim only in its range, as its values drift), and
# prints how many polls gave a reply (its table's heading) and how many gave none or a bad
# one (pelmora-poll's line per failed poll). A wrong value fails the scenario at once.
check_values() {  # peer, registers per poll
    awk -v peer="$1" -v count="$2" '
        /^  Register  Hex/ { good++; n = 0; next }
        /^  [0-9]+ +0x[0-9A-F]+ +[0-9]+ +-?[0-9]+$/ {
            reg = $1; value = $3; n++
            if (reg != n - 1 || reg >= count) { print "register " reg " out of order"; bad = 1 }
            if (peer != "sim" && value != 4352 + reg) { print "register " reg ": " value ", served " 4352 + reg; bad = 1 }
            if (peer == "sim" && reg == 21 && (value < 45000 || value > 55000)) { print "frequency " value; bad = 1 }
            next
        }
        /^pelmora-poll: poll [0-9]+: / || /^  slave [0-9]+: / { failed++ }
        END { printf "%d %d\n", good, failed; exit bad }' "$out"
}

# Runs a poll; fails the scenario unless it exits with one of the codes given.
run_poll() {  # allowed exit codes ("0" or "0 3 4"), pelmora-poll options...
    local allowed=$1
    shift
    "$poll" "$@" >"$out" 2>&1
    local rc=$?
    case " $allowed " in *" $rc "*) ;; *)
        echo "FAIL $scenario: exit code $rc, not one of $allowed"; cat "$out"; echo "--- line-sim:"; wire_stop; exit 1 ;;
    esac
}

# Starts the slave of a poll scenario behind line-sim at the given mode and slave address.
start_slave() {  # peer, form, baud, line-sim options, address
    local mode=$3,N,8,1
    case $1 in
    sim) wire_start "$line_sim" "$4" "$transducer_sim" "--protocol $2 --address $5 --set mode=$mode" ;;
    libmodbus) wire_start "$line_sim" "$4" "$libmodbus_slave" "$mode $5" ;;
    pymodbus) wire_start "$line_sim" "$4" "$python" "$pymodbus_slave $2 $mode $5" ;;
    esac
}

objects=("  object 1: 1000 (0x03E8)" "  object 4: 4000 (0x0FA0)" "  object 8: 8000 (0x1F40)")
case $scenario in
poll-rtu-* | poll-ascii-*)
    IFS=- read -r _ form receive peer adapter baud <<<"$scenario"
    start_slave "$peer" "$form" "$baud" "--adapter-a $adapter" 1 || exit 1
    polls=3
    args=(--port "$WIRE_PORT" --form "$form" --mode "$baud,N,8,1" --count 22 --repeat $polls --interval 0)
    # The fixed-pause receive takes what has come after its pause, whatever the slave does; a
    # slave built with the sanitizers can take longer than the default pause to answer.
    [ "$receive" = fixed ] && args+=(--fixed-pause --wait 300)
    run_poll 0 "${args[@]}"
    counts=$(check_values "$peer" 22) || { echo "FAIL $scenario: $counts"; cat "$out"; exit 1; }
    [ "$counts" = "$polls 0" ] || { echo "FAIL $scenario: replies and failures $counts"; cat "$out"; exit 1; }
    ;;
scan-ftdi)
    # Slaves 1..32 on a line where only 17 answers: its 22 values (the frequency last, in
    # range), 31 silences, each on its own line; exit 6, some answered and some did not.
    start_slave sim rtu 9600 "--adapter-a ftdi" 17 || exit 1
    run_poll 6 --port "$WIRE_PORT" --address 1-32 --timeout 50 --count 22
    awk '/^  slave 17: / { if (NF == 24 && $24 >= 45000 && $24 <= 55000) found = 1; next }
         /^  slave [0-9]+: no answer$/ { silent++ }
         END { exit !(found && silent == 31) }' "$out" ||
        { echo "FAIL $scenario: not slave 17's values and 31 silences"; cat "$out"; exit 1; }
    ;;
echo-write-absent)
    # The echo of a write to a slave that is not there is the copy of the request that a
    # function 6 reply would be: dropped, it leaves no answer, not a write reported done.
    start_slave libmodbus rtu 9600 "--adapter-a ftdi --echo a" 1 || exit 1
    run_poll 3 --port "$WIRE_PORT" --address 9 --function 6 --start 3 --value 77 --timeout 100 --echo
    grep -q "no answer from slave 9" "$out" || { echo "FAIL $scenario: no answer not named"; cat "$out"; exit 1; }
    ;;
echo-*)
    # A two-wire adapter at the master's end hears the master's own request before the reply;
    # told so (--echo), the master drops it and reads the reply.
    IFS=- read -r _ form receive <<<"$scenario"
    peer=pymodbus
    [ "$form" = rtu ] && peer=libmodbus
    start_slave "$peer" "$form" 9600 "--adapter-a ftdi --echo a" 1 || exit 1
    args=(--port "$WIRE_PORT" --form "$form" --count 22 --repeat 3 --interval 0 --echo)
    [ "$receive" = fixed ] && args+=(--fixed-pause)
    run_poll 0 "${args[@]}"
    counts=$(check_values "$peer" 22) || { echo "FAIL $scenario: $counts"; cat "$out"; exit 1; }
    [ "$counts" = "3 0" ] || { echo "FAIL $scenario: replies and failures $counts"; cat "$out"; exit 1; }
    ;;
noise-* | drop-* | flip-*)
    # Faults on the line cost polls, each one counted, and never give a wrong value.
    IFS=- read -r fault form receive <<<"$scenario"
    peer=pymodbus
    [ "$form" = rtu ] && peer=libmodbus
    start_slave "$peer" "$form" 115200 "--adapter-a ftdi --$fault 0.004 --seed 11" 1 || exit 1
    polls=40
    args=(--port "$WIRE_PORT" --form "$form" --mode 115200,N,8,1 --count 22 --repeat $polls --interval 0 --timeout 100)
    [ "$receive" = fixed ] && args+=(--fixed-pause)
    run_poll "0 3 4" "${args[@]}"
    counts=$(check_values "$peer" 22) || { echo "FAIL $scenario: $counts"; cat "$out"; exit 1; }
    read -r good failed <<<"$counts"
    injected=$(wire_stop | tail -1)
    if [ $((good + failed)) -ne $polls ] || [ "$failed" -eq 0 ]; then
        echo "FAIL $scenario: $good replies and $failed failures of $polls polls"; cat "$out"; echo "$injected"; exit 1
    fi
    echo "ok   $scenario: $good good, $failed counted failures; $injected"
    exit 0
    ;;
hangup-poll | hangup-iec)
    # The adapter pulled out while the master polls without end: the port named as lost,
    # exit 2, no further polls. The hang-up comes once a request has been on the line.
    if [ "$scenario" = hangup-poll ]; then
        wire_start "$line_sim" "--adapter-a ftdi --verbose" "$transducer_sim" "--set mode=9600,N,8,1" || exit 1
        "$poll" --port "$WIRE_PORT" --count 22 --repeat 0 --interval 0 >"$out" 2>&1 &
    else
        wire_start "$line_sim" "--adapter-a ftdi --verbose --mode-a 9600,E,8,1 --mode-b 9600,E,8,1" \
            "$transducer_sim" "--protocol iec --set mode=9600,E,8,1" || exit 1
        "$poll" --protocol iec --port "$WIRE_PORT" --polls 100000 >"$out" 2>&1 &
    fi
    master=$!
    seen=0
    for _ in $(seq 300); do
        grep -q ' b>  ' "$WIRE_DIR/line.err" && { seen=1; break; }
        sleep 0.1
    done
    [ $seen -eq 1 ] || { echo "FAIL $scenario: no answer on the line"; cat "$out" "$WIRE_DIR/line.err"; kill $master; exit 1; }
    wire_hangup
    wait $master
    rc=$?
    [ $rc -eq 2 ] || { echo "FAIL $scenario: exit code $rc, not 2"; tail -5 "$out"; exit 1; }
    grep -q "^pelmora-poll: port $WIRE_PORT lost: " "$out" || { echo "FAIL $scenario: port not named lost"; tail -5 "$out"; exit 1; }
    ;;
cli-write-ftdi | hangup-cli-write)
    # Write with its check through the adapter, after a read that gives the file; or the
    # adapter pulled in the middle of the write's answer (the module trickles its answers, a
    # byte each 60 ms; pulled once six bytes of it are on the line): the lost port named,
    # exit 4, not a receive error of the cut answer at the answer timer.
    modes="--mode-a 19200,E,8,1 --mode-b 19200,E,8,1 --mode-a 9600,N,7,2 --mode-b 9600,N,7,2"
    slow=
    [ "$scenario" = hangup-cli-write ] && slow="--trickle 60"
    wire_start "$line_sim" "--adapter-a ftdi --verbose $modes" "$module_sim" \
        "--password 12345 --device-id 8561 --verbose $slow" || exit 1
    dat=$WIRE_DIR/module.dat pw=$WIRE_DIR/password
    echo 12345 >"$pw" && chmod 600 "$pw"
    check 0 -- "$cli" read --port "$WIRE_PORT" --out "$dat"
    if [ "$scenario" = cli-write-ftdi ]; then
        check 0 "ОK: Запись данных прошла успешно" "ОK: Проверка данных прошла успешно" -- \
            "$cli" write "$dat" --port "$WIRE_PORT" --password-file "$pw"
        check 0 "ОK: Проверка данных прошла успешно" -- "$cli" check "$dat" --port "$WIRE_PORT"
        grep -q "write configuration" "$WIRE_DIR/sim.err" || { echo "FAIL $scenario: the module wrote nothing"; exit 1; }
    else
        # The write request is the first thing side a sends at 19200 baud after the read
        # (the entry's zeros go at other speeds); its answer is what b sends after it.
        sent_fast() { grep ' a>  ' "$WIRE_DIR/line.err" | grep -c '19200,E,8,1'; }
        answered_since_request() { awk '/ a>  .*19200,E,8,1/ { b = 0 } / b>  / { b++ } END { print b + 0 }' "$WIRE_DIR/line.err"; }
        before=$(sent_fast)
        "$cli" write "$dat" --port "$WIRE_PORT" --password-file "$pw" >"$out" 2>&1 &
        writer=$!
        for _ in $(seq 600); do
            [ "$(sent_fast)" -gt "$before" ] && [ "$(answered_since_request)" -ge 6 ] && break
            sleep 0.05
        done
        wire_hangup
        wait $writer
        rc=$?
        [ $rc -eq 4 ] || { echo "FAIL $scenario: exit code $rc, not 4"; cat "$out"; exit 1; }
        grep -qF "Ошибка: Связь с портом $WIRE_PORT потеряна: устройство отключено или неисправно" "$out" ||
            { echo "FAIL $scenario: the lost port not named"; cat "$out"; exit 1; }
    fi
    ;;
module-work | module-work-parity | module-work-speed)
    # module-sim at work behind an FTDI-like adapter: Modbus RTU at 19200,E,8,1, address 5,
    # Ua..Uo at 0..3 with the coefficient a Write sends (K1 = 6106.5), the network pinned.
    # A master with the right settings reads the codes; with odd parity or at 9600 baud its
    # characters arrive broken and the module's UART drops them: no answer (exit 3).
    state=$(mktemp)
    trap 'wire_stop >/dev/null; rm -f "$out" "$state"' EXIT
    printf 'password=abcde\ndevice-id=8561\naddress=5\nline-mode=199\nprotocol=0\n' >"$state"
    for k in 0 1 2 3; do echo "register=$k,0x0138A7,2" >>"$state"; done
    echo "groups=15151515" >>"$state"
    master=19200,E,8,1
    [ "$scenario" = module-work-parity ] && master=19200,O,8,1
    [ "$scenario" = module-work-speed ] && master=9600,E,8,1
    wire_start "$line_sim" "--adapter-a ftdi --mode-a $master --mode-b 19200,E,8,1" \
        "$module_sim" "--state $state --network drift=0 --verbose" || exit 1
    if [ "$scenario" = module-work ]; then
        check 0 "  0         0x17DA  6106      6106" "  2         0x17DA  6106      6106" \
            "  3         0x0000  0         0" -- "$poll" --port "$WIRE_PORT" --mode "$master" --address 5 --count 4
    else
        check 3 "pelmora-poll: poll 1: no answer from slave 5 on $WIRE_PORT" -- \
            "$poll" --port "$WIRE_PORT" --mode "$master" --address 5 --count 4
        grep -q "at work -> [0-9A-F]" "$WIRE_DIR/sim.err" && { echo "FAIL $scenario: the module answered"; exit 1; }
    fi
    ;;
module-work-iec-class2 | module-work-iec-standard)
    # module-sim at work in IEC 60870-5-101 behind an FTDI-like adapter: address 5, fields
    # 1/2/1, type 9, objects 1..4 (Ua..Uo) in either class mode; pelmora-poll's whole
    # sequence (link, delay, clock, interrogation) and the rows' codes as object values.
    classes=${scenario#module-work-iec-}
    state=$(mktemp)
    trap 'wire_stop >/dev/null; rm -f "$out" "$state"' EXIT
    printf 'password=abcde\ndevice-id=8561\naddress=5\nline-mode=199\nprotocol=1\n' >"$state"
    printf 'asdu-address-size=1\nioa-size=2\ncot-size=1\nasdu-type=9\n' >>"$state"
    for k in 1 2 3 4; do echo "register=$k,0x0138A7,2" >>"$state"; done
    echo "groups=15151515" >>"$state"
    wire_start "$line_sim" "--adapter-a ftdi --mode-a 19200,E,8,1 --mode-b 19200,E,8,1" \
        "$module_sim" "--state $state --network drift=0 --iec-classes $classes" || exit 1
    check 0 "  object 1: 6106 (0x17DA)" "  object 3: 6106 (0x17DA)" "  object 4: 0 (0x0000)" \
        "clock synchronisation: confirmed" -- \
        "$poll" --protocol iec --port "$WIRE_PORT" --mode 19200,E,8,1 --address 5 --objects 4
    ;;
poll-fixed-pause-ftdi)
    # The fixed-pause receive collects a 22-register reply that the adapter hands over in
    # pieces 16 ms apart.
    wire_start "$line_sim" "--adapter-a ftdi" "$transducer_sim" "--set mode=9600,N,8,1" || exit 1
    check 0 -- "$poll" --port "$WIRE_PORT" --count 22 --fixed-pause --repeat 5 --interval 0
    ;;
iec-class2-ftdi | iec-standard-ftdi)
    classes=${scenario#iec-}
    classes=${classes%-ftdi}
    wire_start "$line_sim" "--adapter-a ftdi --mode-a 9600,E,8,1 --mode-b 9600,E,8,1" \
        "$transducer_sim" "--protocol iec --set classes=$classes --set mode=9600,E,8,1" || exit 1
    check 0 "${objects[@]}" "clock synchronisation: confirmed" -- "$poll" --protocol iec --port "$WIRE_PORT"
    ;;
cli-read-ftdi)
    # The service-mode entry's zeros at 76800 and 4800 baud, the request at 19200 E 8 1,
    # the answer in pieces through the adapter.
    modes="--mode-a 19200,E,8,1 --mode-b 19200,E,8,1 --mode-a 9600,N,7,2 --mode-b 9600,N,7,2"
    wire_start "$line_sim" "--adapter-a ftdi $modes" "$module_sim" "--password 12345 --device-id 8561" || exit 1
    check 0 "Device ID:       8561" "Device address:  1" -- "$cli" read --port "$WIRE_PORT"
    ;;
*)
    echo "unknown scenario $scenario"; exit 2 ;;
esac
wire_stop >"$out"   # not in a subshell: it waits for its own children
echo "ok   $scenario: $(tail -1 "$out")"
