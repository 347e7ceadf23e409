#!/usr/bin/env bash
# Bash completion of the command-line programs as a user's shell meets it: the programs'
# package part is installed into a scratch prefix, bash-completion's own loader finds each
# program's completion there by the program's name (XDG_DATA_DIRS), and completing a line
# (COMP_WORDS, COMP_CWORD, COMP_LINE, COMP_POINT; the function `complete -p` names) gives
# the words expected. Serial devices come from a scratch folder standing for /dev.
#   completion_test.sh BUILD_DIR
set -u
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/usr
if ! cmake --install "$build" --component tarvik --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log"; echo "FAIL cmake --install"; exit 1
fi

# Files and folders to complete among, and devices.
mkdir -p "$work/files/sub.d" "$work/dev/serial/by-id"
touch "$work/files/"{module.dat,other.dat,notes.txt,line.csv,state,config.json} "$work/dev/"{ttyS0,ttyS1,ttyUSB0,ttyACM0,null} \
      "$work/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"
# A program whose --help gains an option, to see the completion follow it.
mkdir -p "$work/newer"
cat >"$work/newer/module-sim" <<'PROGRAM'
#!/bin/sh
printf 'usage: module-sim [options]\n  --network KEY=VALUE  a quantity of the simulated network\n  --port DEVICE  a device\n'
PROGRAM
chmod +x "$work/newer/module-sim"

cat >"$work/run.bash" <<'SCRIPT'
set -u
source /usr/share/bash-completion/bash_completion
failed=0
dev=$WORK/dev
# complete LINE -> sets COMPREPLY as the shell would for the cursor at the end of LINE.
# "=" breaks words as in COMP_WORDBREAKS.
complete_line() {
    local line=$1 program
    COMP_LINE=$line COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$(sed 's/=/ = /g' <<<"$line")"
    [[ $line == *' ' || $line == *= ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    program=${COMP_WORDS[0]}
    # What bash does on the first Tab: ask the loader, then the completion it installed.
    complete -p "$program" >/dev/null 2>&1 || _completion_loader "$program"
    local registered func
    registered=$(complete -p "$program" 2>/dev/null) || { echo "no completion for $program"; return 1; }
    func=$(sed -nE 's/.*-F ([^ ]+).*/\1/p' <<<"$registered")
    COMPREPLY=()
    "$func" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
}
got() { printf '%s\n' "${COMPREPLY[@]}" | sed "s|$WORK/|@/|g" | sort | tr '\n' ' ' | sed 's/ $//'; }
# expect LINE EXACT-WORDS      the candidates are exactly these (sorted)
expect() {
    complete_line "$1"
    local want
    want=$(tr ' ' '\n' <<<"$2" | sort | tr '\n' ' ' | sed 's/ $//')
    if [[ "$(got)" != "$want" ]]; then
        echo "FAIL [$1]: got [$(got)], want [$want]"; failed=1
    fi
}
# expect_some LINE WORDS       these are among the candidates
expect_some() {
    complete_line "$1"
    local w
    for w in $2; do
        [[ " $(got) " == *" $w "* ]] || { echo "FAIL [$1]: no $w in [$(got)]"; failed=1; }
    done
}
# expect_none LINE WORDS       none of these is
expect_none() {
    complete_line "$1"
    local w
    for w in $2; do
        [[ " $(got) " != *" $w "* ]] || { echo "FAIL [$1]: $w offered in [$(got)]"; failed=1; }
    done
}

cd "$WORK/files"
_corvane_dev_set() { _corvane_dev=$dev; }
complete_line "tarvik-cli " && _corvane_dev_set
devices="@/dev/ttyS0 @/dev/ttyS1 @/dev/ttyUSB0 @/dev/ttyACM0 @/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"
coms="COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8"

# Commands, then the configuration file after one.
expect "tarvik-cli " "check monitor read report sync-clock write"
expect "tarvik-cli w" "write"
expect "tarvik-cli write " "module.dat other.dat sub.d"
expect "tarvik-cli check --port COM1 m" "module.dat"
expect "tarvik-dat " "build show"
expect "tarvik-dat show " "module.dat other.dat sub.d"
expect "tarvik-dat show --" "--json --out --version"
expect "tarvik-dat build " "config.json sub.d"
expect "tarvik-dat build config.json --out " "module.dat other.dat sub.d"
# Options, and what their arguments can be.
expect "tarvik-cli write module.dat --pa" "--password-file --password-stdin"
expect_some "tarvik-cli read --" "--port --out --json --help --repeat --count --log --rs485"
expect "tarvik-cli read --port " "$coms $devices"
expect "tarvik-cli read --port=" "$coms $devices"
expect "tarvik-cli read --port CO" "$coms"
expect "tarvik-cli read --port $dev/ttyU" "@/dev/ttyUSB0"
expect "tarvik-cli read --port COM1 --out " "module.dat other.dat sub.d"
expect "tarvik-cli write module.dat --repeat --log " "line.csv sub.d"
expect "tarvik-cli write module.dat --password-file " "module.dat other.dat notes.txt line.csv state config.json sub.d"
expect "tarvik-cli read --rs485 " "off rts-on-send rts-after-send"
expect "pelmora-poll --port " "$coms $devices"
expect "pelmora-poll --form " "ascii rtu"
expect "pelmora-poll --function " "3 4 6 16"
expect "pelmora-poll --protocol " "iec"
expect "pelmora-poll --count " ""
expect_some "pelmora-poll --" "--port --mode --form --address --registers --trace --echo --rs485 --library --protocol"
expect "pelmora-poll --registers st" "state"
# module-sim and transducer-sim serve a device: no COM<n>.
expect "module-sim --port " "$devices"
expect "transducer-sim --port " "$devices"
expect "module-sim --state " "module.dat other.dat notes.txt line.csv state config.json sub.d"
expect_some "module-sim --verbose --" "--state --password --device-id --link --port --answer-after --silent --flood --help"
expect "transducer-sim --protocol " "ascii iec rtu"
expect_some "transducer-sim --" "--protocol --address --link --port --set --verbose"
expect "line-sim --adapter-a " "ch340 cp210x ftdi ideal uart"
expect "line-sim --adapter-b f" "ftdi"
expect "line-sim --adapter-c c" "ch340 cp210x"
expect "line-sim --echo " "a b"
expect "line-sim --hangup " "a b"
expect "line-sim --trigger " "1 4 8 14"
expect_some "line-sim --" "--a --b --mode-a --mode-b --latency --noise --drop --flip --seed --after --realtime --verbose"
# A flag takes no argument: the word after it is an option again.
expect_none "pelmora-poll --trace " "COM1 module.dat"
expect_none "module-sim --verbose " "@/dev/ttyS0"

# The completion follows the program's --help: an option added there is offered.
PATH=$WORK/newer:$PATH
hash -r
expect "module-sim --" "--network --port"
expect "module-sim --port " "$devices"
exit $failed
SCRIPT

# The installed programs first on PATH; the completions where the package puts them.
env -i HOME="$work" PATH="$prefix/bin:/usr/bin:/bin" XDG_DATA_DIRS="$prefix/share" WORK="$work" \
    BASH_COMPLETION_USER_DIR="$work/none" bash --norc --noprofile "$work/run.bash"
rc=$?
[ $rc -eq 0 ] && echo "ok   completion of the six programs"
exit $rc
