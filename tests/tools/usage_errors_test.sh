#!/usr/bin/env bash
# Wrong arguments end a program before it starts: exit 2 (pelmora-poll: 1), one line on
# standard error that names the argument, nothing on standard output (a simulator prints
# its device path once it serves). A state file that cannot be written ends module-sim at
# start, naming the path and the reason.
#   usage_errors_test.sh BIN_DIR
set -u
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
# program | arguments (split at spaces) | exit | a part of the one line
cases=(
    "module-sim|--password pw --device-id abc|2|--device-id 'abc': expected"
    "module-sim|--password pw --device-id 70000|2|--device-id '70000'"
    "module-sim|--password pw --cut -5|2|--cut '-5': expected"
    "module-sim|--password pw --trickle 1.5|2|--trickle '1.5'"
    "module-sim|--password pw --flood x|2|--flood 'x'"
    "module-sim|--password pw --answer-after|2|option '--answer-after' needs a value"
    "module-sim|--password pw --iec-classes class3|2|--iec-classes 'class3': expected class2 or standard"
    "module-sim|--password pw --network foo=1|2|--network 'foo=1'"
    "module-sim|--password pw extra|2|unexpected argument 'extra'"
    "module-sim|--password pw --link $work/l --port /dev/null|2|not both"
    "module-sim|--password pw --state $work/no/such/dir/s.txt|1|state file $work/no/such/dir/s.txt: No such file or directory"
    "transducer-sim|--set foo=1|2|--set 'foo=1'"
    "transducer-sim|--protocol iec --set foo=1|2|iec has no setting 'foo'"
    "transducer-sim|--protocol iec --set type=5|2|--set 'type=5': not a value type takes"
    "transducer-sim|--protocol iec --set objects|2|--set 'objects': expected KEY=VALUE"
    "transducer-sim|--protocol dnp3|2|--protocol 'dnp3': expected rtu, ascii, iec"
    "transducer-sim|--address 0|2|--address '0': expected a slave address, 1..247"
    "transducer-sim|--set mode=9600,X,8,1|2|--set 'mode=9600,X,8,1'"
    "line-sim|--a $work/a --b $work/b --latency 0|2|--latency '0': expected 1..255"
    "line-sim|--a $work/a --b $work/b --noise 2|2|--noise '2': expected a chance"
    "line-sim|--a $work/a|2|both --a PATH and --b PATH"
    "pelmora-poll|--port /dev/null --count 0|1|--count '0': expected 1..125"
    "pelmora-poll|--protocol iec --port /dev/null --objects 0|1|--objects '0': expected 1..255"
    "tarvik-dat|show a.dat b.dat|2|unexpected argument 'b.dat'"
    "tarvik-cli|monitor a.dat --port COM1 --interval x|2|--interval 'x': expected milliseconds"
    "tarvik-cli|check a.dat --port COM1 --trace --out r.pdf|2|check takes no option '--out'"
)
for case in "${cases[@]}"; do
    IFS='|' read -r program args want_exit part <<<"$case"
    # shellcheck disable=SC2086
    QT_QPA_PLATFORM=offscreen timeout 10 "$bin/$program" $args >"$work/out" 2>"$work/err" </dev/null
    rc=$?
    if [ $rc -ne "$want_exit" ] || [ -s "$work/out" ] || [ "$(wc -l <"$work/err")" -ne 1 ] \
        || ! grep -qF -- "$part" "$work/err"; then
        echo "FAIL $program $args: exit $rc (want $want_exit), nothing on standard output, one line with: $part"
        sed 's/^/  out: /' "$work/out"; sed 's/^/  err: /' "$work/err"
        failed=1
    else
        echo "ok   $program $args: $(cat "$work/err")"
    fi
done
[ -e "$work/l" ] && { echo "FAIL module-sim left its link behind"; failed=1; }
exit $failed
