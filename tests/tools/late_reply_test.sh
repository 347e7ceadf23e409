#!/usr/bin/env bash
# pelmora-poll against a slave that answers after the timeout (tests/tools/peers/late_slave:
# every register of the reply to request k holds k):
#   late_reply_test.sh CASE PELMORA_POLL LATE_SLAVE [LINE_SIM]
# CASE pty: on the slave's own pseudo-terminal; line-sim: through line-sim with an FTDI
# adapter at the master's end; wrong: a reply one register short.
# Every value shown must be that of its own poll (one request per poll); the late replies
# must be dropped and counted, the short reply reported as a wrong reply.
set -u
case_name=$1 poll=$2 slave=$3 line_sim=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp)
slave_out=$(mktemp)
slave_pid=
cleanup() {
    [ -n "$slave_pid" ] && { kill "$slave_pid" 2>/dev/null; wait "$slave_pid" 2>/dev/null; }
    [ "$case_name" = line-sim ] && wire_stop >/dev/null
    rm -f "$out" "$slave_out"
}
trap cleanup EXIT
fail() {
    echo "FAIL $case_name: $*"
    cat "$out"
    exit 1
}

# Starts late_slave on its own pseudo-terminal; PORT is the device it prints.
start_slave() {
    "$slave" "$@" >"$slave_out" 2>/dev/null &
    slave_pid=$!
    for _ in $(seq 300); do
        [ -s "$slave_out" ] && break
        sleep 0.1
    done
    PORT=$(head -1 "$slave_out")
    [ -n "$PORT" ] || fail "late_slave did not start"
}

# Every "Poll N" table must show N in each register; prints how many tables there were.
check_values() {
    awk '
        /^Poll [0-9]+ at / { poll = $2; tables++; next }
        /^  [0-9]+ +0x[0-9A-F]+ +[0-9]+ +-?[0-9]+$/ {
            if ($3 != poll) { print "poll " poll " shows " $3 ", the value of request " $3; bad = 1 }
        }
        END { print tables + 0; exit bad }' "$out"
}

case $case_name in
pty | line-sim)
    if [ "$case_name" = pty ]; then
        start_slave --after 300 --late-every 2
    else
        # shellcheck source=../support/wire_line.sh
        . "$here/../support/wire_line.sh"
        wire_start "$line_sim" "--adapter-a ftdi" "$slave" "--after 300 --late-every 2" || exit 1
        PORT=$WIRE_PORT
    fi
    # Requests 2, 4 and 6 are answered 300 ms after they came, 100 ms after the timeout.
    "$poll" --port "$PORT" --timeout 200 --count 4 --repeat 6 --interval 100 >"$out" 2>&1
    rc=$?
    [ $rc -eq 3 ] || fail "exit code $rc, not 3 (no answer in the last poll)"
    tables=$(check_values) || fail "$tables"
    [ "$tables" -eq 3 ] || fail "$tables polls with values, not 3 (polls 1, 3, 5)"
    for p in 2 4 6; do
        grep -qxF "pelmora-poll: poll $p: no answer from slave 1 on $PORT" "$out" || fail "poll $p was answered"
    done
    for p in 3 5; do
        grep -qxF "pelmora-poll: poll $p: bytes that came after the last timeout (a late reply?) were dropped before the request" "$out" \
            || fail "no late reply dropped before poll $p"
    done
    grep -qxF "Statistics: 6 requests; late replies dropped: 2; wrong replies: 0" "$out" || fail "statistics"
    ;;
wrong)
    start_slave --after 0 --late-every 0 --short-every 2
    "$poll" --port "$PORT" --timeout 200 --count 4 --repeat 2 --interval 100 >"$out" 2>&1
    rc=$?
    [ $rc -eq 4 ] || fail "exit code $rc, not 4 (a bad reply)"
    grep -qxF "pelmora-poll: poll 2: slave 1 answered with a reply that does not fit the request (the answer to another request?)" "$out" \
        || fail "no wrong reply in poll 2"
    tables=$(check_values) || fail "$tables"
    [ "$tables" -eq 1 ] || fail "$tables polls with values, not 1"
    grep -qxF "Statistics: 2 requests; late replies dropped: 0; wrong replies: 1" "$out" || fail "statistics"
    ;;
*)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
echo "PASS $case_name"
cat "$out"
