#!/usr/bin/env bash
# The start of tarvik-cli: `--help`, a `check` whose port does not exist (the file is
# loaded, the port refused, exit 4), and the same for `report` (which loads the measurement
# module that draws its PDF, and its application object, first). Each program given is run RUNS times per command
# (default 20), the programs in turn, so that two builds side by side meet the same load.
# Prints per program and command the median wall time from spawn to exit with its range,
# the median peak resident memory (/usr/bin/time's %M) and how many shared objects a run
# loaded (the dynamic loader's own list, LD_DEBUG=files, so what is opened at run time
# counts too), naming Qt's among them.
#
#   RUNS=20 bench/cli_startup/cli_startup.sh build/bin/tarvik-cli [OTHER/tarvik-cli]...
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: RUNS=20 cli_startup.sh TARVIK_CLI..." >&2; exit 2; }
runs=${RUNS:-20}
here=$(cd "$(dirname "$0")" && pwd)
dat=$here/../../fuzz/corpus/dat_file/standard.dat
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# median, least, most of a column of numbers
median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'; }

run() {  # run PROGRAM_INDEX COMMAND PROGRAM ARGS...: one timed run, appended to its lists
  local k=$1 name=$2
  shift 2
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f %M -o "$tmp/time" "$@" >/dev/null 2>&1 || true
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000)) >>"$tmp/$k.$name.wall"
  tail -n 1 "$tmp/time" >>"$tmp/$k.$name.rss"
}

args_of() {  # the command line of a named command
  case $1 in
    --help) echo --help ;;
    check) echo check "$dat" --port /dev/nonexistent ;;
    report) echo report "$dat" --port /dev/nonexistent --out "$tmp/report.pdf" ;;
  esac
}

echo "$runs runs per program and command, in turn; load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
for name in --help check report; do
  read -r -a args <<<"$(args_of "$name")"
  for ((i = 0; i < runs; i++)); do
    k=0
    for cli in "$@"; do
      run $k "$name" "$cli" "${args[@]}"
      k=$((k + 1))
    done
  done
done
k=0
for cli in "$@"; do
  for name in --help check report; do
    read -r -a args <<<"$(args_of "$name")"
    read -r wall wmin wmax < <(median <"$tmp/$k.$name.wall")
    read -r rss _ _ < <(median <"$tmp/$k.$name.rss")
    LD_DEBUG=files "$cli" "${args[@]}" >/dev/null 2>"$tmp/ld" || true
    objects=$(sed -n 's/.*file=\([^ ]*\) .*generating link map.*/\1/p' "$tmp/ld" | sort -u)
    qt=$(grep -o 'libQt6[A-Za-z]*' <<<"$objects" | sort -u | tr '\n' ' ')
    awk -v c="$cli" -v n="$name" -v w="$wall" -v a="$wmin" -v b="$wmax" -v r="$rss" -v o="$(wc -l <<<"$objects")" -v q="$qt" \
      'BEGIN { printf "%s %-7s wall median %.1f ms (%.1f to %.1f), peak RSS median %.1f MiB, %d shared objects loaded; Qt: %s\n",
               c, n, w / 1000, a / 1000, b / 1000, r / 1024, o, q }'
  done
  k=$((k + 1))
done
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
