#!/usr/bin/env bash
# Runs the example sessions of the docs as written: every code block that follows a line
# "<!-- doc-test -->" in the given Markdown files, in a scratch folder where `build` is the
# build tree and `examples` the source's examples folder.
#   examples_test.sh SOURCE_DIR BUILD_DIR FILE.md...
#
# In a block, "$ COMMAND" lines are run by bash one after the other; the lines up to the next
# command are what it printed. Each printed line shown must be among the lines it printed,
# compared with every number as "0" and runs of blanks as one (values and timestamps differ
# from run to run); a line "…" stands for lines left out. A command exits with 0 unless the
# next command is "echo $?", whose line gives the status. "COMMAND &" starts a simulator:
# the first line shown after it is the device it printed (a pseudo-terminal), and the later
# commands get the one it prints now in its place (the wait is for that line, not for a
# time). "kill %N" ends the Nth simulator of the block.
set -u
source_dir=$1 build=$2
shift 2
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }
norm() { sed -E 's/[0-9]+/0/g; s/[[:space:]]+/ /g; s/^ //; s/ $//'; }

run_block() { # file, first line, block text in $work/block
    local where=$1 dir
    dir=$(mktemp -d "$work/run.XXXX")
    ln -s "$build" "$dir/build"
    ln -s "$source_dir/examples" "$dir/examples"
    local -a cmds=() outs=() subst_from=() subst_to=() sims=()
    local line n=-1
    while IFS= read -r line; do
        if [[ $line == '$ '* ]]; then
            n=$((n + 1)); cmds[n]=${line#\$ }; outs[n]=""
        elif [ $n -ge 0 ]; then
            outs[n]+="$line"$'\n'
        fi
    done <"$work/block"
    local i cmd expected status want
    for ((i = 0; i <= n; i++)); do
        cmd=${cmds[i]}
        for j in "${!subst_from[@]}"; do cmd=${cmd//"${subst_from[j]}"/"${subst_to[j]}"}; done
        [ "$cmd" = 'echo $?' ] && continue
        if [[ $cmd =~ ^kill\ %([0-9]+)$ ]]; then
            kill "${sims[${BASH_REMATCH[1]} - 1]}" 2>/dev/null
            continue
        fi
        if [[ $cmd == *' &' ]]; then
            (cd "$dir" && exec bash -c "exec ${cmd% &}" >"$dir/sim$i.out" 2>"$dir/sim$i.err") &
            sims+=($!); pids+=($!)
            local shown tries=0
            shown=$(printf '%s' "${outs[i]}" | head -1)
            until [ -s "$dir/sim$i.out" ] || ! kill -0 $! 2>/dev/null || [ $tries -ge 300 ]; do sleep 0.1; tries=$((tries + 1)); done
            local real
            real=$(head -1 "$dir/sim$i.out")
            [ -n "$real" ] || { fail "$where: '$cmd' printed no device: $(cat "$dir/sim$i.err")"; return; }
            subst_from+=("$shown"); subst_to+=("$real")
            continue
        fi
        (cd "$dir" && timeout 120 bash -c "$cmd") >"$dir/out" 2>&1 </dev/null
        status=$?
        want=0
        if [ $i -lt $n ] && [ "${cmds[i + 1]}" = 'echo $?' ]; then
            want=$(printf '%s' "${outs[i + 1]}" | head -1)
        fi
        [ "$status" = "$want" ] || { fail "$where: '$cmd' exited with $status, the doc shows $want:"; sed 's/^/    /' "$dir/out"; }
        norm <"$dir/out" >"$dir/out.norm"
        while IFS= read -r expected; do
            [ -z "$expected" ] || [ "$expected" = "…" ] && continue
            expected=$(printf '%s\n' "$expected" | norm)
            grep -qxF -- "$expected" "$dir/out.norm" || {
                fail "$where: '$cmd' did not print: $expected"; sed 's/^/    /' "$dir/out"; }
        done <<<"${outs[i]}"
    done
    for p in "${sims[@]}"; do kill "$p" 2>/dev/null; done
}

blocks=0
for md in "$@"; do
    in_block=0 marked=0 lineno=0 start=0
    while IFS= read -r line; do
        lineno=$((lineno + 1))
        if [ $in_block -eq 1 ]; then
            if [[ $line == '```'* ]]; then
                in_block=0
                run_block "$(basename "$md"):$start"
                blocks=$((blocks + 1))
            else
                printf '%s\n' "$line" >>"$work/block"
            fi
        elif [[ $line == '<!-- doc-test -->' ]]; then
            marked=1
        elif [ $marked -eq 1 ] && [[ $line == '```'* ]]; then
            in_block=1 marked=0 start=$lineno
            : >"$work/block"
        fi
    done <"$md"
done
[ $blocks -gt 0 ] || fail "no block marked <!-- doc-test --> in $*"
[ $failed -eq 0 ] && echo "ok   $blocks example blocks of the docs ran as written"
exit $failed
