#!/usr/bin/env bash
# The system calls of one whole write of a small file (bench/FilesBench's Folder/Files/OSFile, files
# of a few bytes written one after another into one new folder), beside the temporary and rename of
# plain POSIX calls (Folder/Files/Posix: open, write, close, rename): strace counts the calls of a
# run of each and of a run that writes nothing; what a run adds over the empty one, per file, is
# printed by call.
#
#   bench/whole_write_calls.sh [FILESBENCH [FILES]]
#
# FILESBENCH is build/release/bench/FilesBench by default, FILES 1000 (a size the bench has).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=$(realpath "${1:-build/release/bench/FilesBench}")
files=${2:-1000}
. bench/temp_folder.sh
work=$(mktemp -d "$(temp_folder)/whole_write_calls_XXXXXX")
trap 'rm -rf "$work"' EXIT
runs=5

# "<call> <count>" of a run of the benchmarks the filter selects, each run once, $runs times.
calls() {
  strace -f -qq -c -o "$work/counts" "$bench" --benchmark_filter="$1" --benchmark_min_time=0 \
    --benchmark_repetitions=$runs > /dev/null 2>&1
  awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { print $NF, $4 }' "$work/counts" | sort
}
calls '^$' > "$work/none"
for way in OSFile Posix; do
  calls "^Folder/Files/$way/$files\$" > "$work/$way"
done
# The calls of a run, its empty run's taken away, per file written.
per_file() {
  join -a 1 -e 0 -o 0,1.2,2.2 "$work/$1" "$work/none" | awk -v n=$((files * runs)) '{ d = ($2 - $3) / n; if (d >= 0.005) printf "%s %.2f\n", $1, d }'
}
printf 'system calls per whole write of a small file (%d files, %d runs)\n' "$files" "$runs"
join -a 1 -a 2 -e 0 -o 0,1.2,2.2 <(per_file OSFile) <(per_file Posix) |
  awk '{ printf "  %-16s %8.2f %8.2f\n", $1, $2, $3; os += $2; px += $3 }
       END { printf "  %-16s %8.2f %8.2f\n", "total", os, px }' |
  { printf '  %-16s %8s %8s\n' call OSFile Posix; cat; }
