#!/usr/bin/env bash
# A burn of COUNT copies of one small generic model into one final folder, by the real burner through
# the grax_burner command of the maxscript tool, beside a cp of the same generic files in the same
# run: the write and lseek calls made on the final files, per file (counted by strace), then the
# median elapsed and processor time (the tool, the burner and cp) of each over RUNS runs, both
# timed alike to the millisecond, and the median of each run's burn over the copy beside it.
#
#   bench/burn_calls.sh [TOOLS_FOLDER [RUNS [COUNT]]]
#
# TOOLS_FOLDER is build/release/tools by default, RUNS 5, COUNT 1000.
set -euo pipefail
cd "$(dirname "$0")/.."
tools=$(realpath "${1:-build/release/tools}")
runs=${2:-5}
count=${3:-1000}
. bench/burn_tree.sh

mkdir generic/units
for ((i = 0; i < count; ++i)); do ln generic/hide.sgm "generic/units/hide$i.sgm"; done
burn() { "$tools/maxscript/maxscript" grax_burner "$PWD/generic/units/*.sgm" > burn.log 2>&1; }
check() {
  burned=$(ls final/units | wc -l)
  [ "$burned" -eq "$count" ] || { echo "$burned of $count final files written"; tail -5 burn.log; exit 1; }
}

# Each call on a descriptor is shown with the file it is open on (-y).
strace -f -qq -y -e trace=write,pwrite64,writev,pwritev,pwritev2,lseek -o calls.txt \
  "$tools/maxscript/maxscript" grax_burner "$PWD/generic/units/*.sgm" > burn.log 2>&1
check
writes=$(grep -cE '^[0-9]+ +(write|pwrite64|writev|pwritev2?)\([0-9]+<[^>]*/final/' calls.txt || true)
seeks=$(grep -cE '^[0-9]+ +lseek\([0-9]+<[^>]*/final/' calls.txt || true)
printf 'calls on the final files, per file: write %.2f, lseek %.2f (%d files, %.0f bytes each)\n' \
  "$(echo "$writes / $count" | bc -l)" "$(echo "$seeks / $count" | bc -l)" "$count" \
  "$(stat -c %s final/units/hide0.svm)"

# The elapsed and processor seconds of a command, to the millisecond (bash's own time, from the
# same clock and resource use for the burn and the copy).
measure() { # command...
  local TIMEFORMAT='%3R %3U %3S' t
  t=$( { time "$@" > burn.log 2>&1; } 2>&1 ) || { echo "$1 failed" >&2; tail -5 burn.log >&2; exit 1; }
  read -r e u s <<< "$t"
  echo "$e $(echo "$u + $s" | bc -l)"
}
burn_e=() burn_c=() copy_e=() copy_c=() ratio=()
for ((run = 0; run < runs; ++run)); do
  rm -rf final/units copy
  read -r e c < <(measure "$tools/maxscript/maxscript" grax_burner "$PWD/generic/units/*.sgm")
  check
  burn_e+=("$e") burn_c+=("$c")
  read -r ce cc < <(measure cp -r generic/units copy)
  copy_e+=("$ce") copy_c+=("$cc")
  ratio+=("$(echo "$e / $ce" | bc -l)")
done
be=$(printf '%s\n' "${burn_e[@]}" | median) bc_=$(printf '%s\n' "${burn_c[@]}" | median)
ce=$(printf '%s\n' "${copy_e[@]}" | median) cc=$(printf '%s\n' "${copy_c[@]}" | median)
printf '%-6s %10s %10s\n' "" elapsed_s cpu_s
printf '%-6s %10.3f %10.3f\n' burn "$be" "$bc_" cp "$ce" "$cc"
printf '%-6s %10.2f %10s\n' burn/cp "$(printf '%s\n' "${ratio[@]}" | median)" \
  "(median over the runs of each burn over the copy beside it)"
