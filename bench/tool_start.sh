#!/usr/bin/env bash
# The start of a tool, two builds side by side (BEFORE and AFTER, each a tools folder): the page
# faults of `maxscript --help` (minor and major, from the kernel's count of the process) and its
# elapsed and processor time to the microsecond, each the median of RUNS runs interleaved between
# the builds, and AFTER's over BEFORE's; the machine's load before and after.
#
#   bench/tool_start.sh BEFORE_TOOLS [AFTER_TOOLS [RUNS]]
#
# AFTER_TOOLS is build/release/tools by default, RUNS 41.
set -euo pipefail
cd "$(dirname "$0")/.."
before=$(realpath "${1:?usage: bench/tool_start.sh BEFORE_TOOLS [AFTER_TOOLS [RUNS]]}")
after=$(realpath "${2:-build/release/tools}")
runs=${3:-41}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
. bench/temp_folder.sh
times=$(mktemp "$(temp_folder)/tool_start_XXXXXX")
trap 'rm -f "$times"' EXIT

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
declare -A faults elapsed cpu
for ((run = 0; run < runs; ++run)); do
  for build in before after; do
    start=$EPOCHREALTIME
    /usr/bin/time -f '%R %F %U %S' -o "$times" "${!build}/maxscript/maxscript" --help > /dev/null
    end=$EPOCHREALTIME
    read -r minor major u s < "$times"
    faults[$build]+="$((minor + major)) "
    elapsed[$build]+="$(echo "($end - $start) * 1000" | bc -l) "
    cpu[$build]+="$(echo "($u + $s) * 1000" | bc -l) "
  done
done
printf '%-7s %12s %12s %12s\n' build page_faults elapsed_ms cpu_ms
declare -A f e c
for build in before after; do
  f[$build]=$(printf '%s\n' ${faults[$build]} | median)
  e[$build]=$(printf '%s\n' ${elapsed[$build]} | median)
  c[$build]=$(printf '%s\n' ${cpu[$build]} | median)
  printf '%-7s %12.0f %12.2f %12.1f\n' "$build" "${f[$build]}" "${e[$build]}" "${c[$build]}"
done
printf '%-7s %12.0f %12.2f %12.2f\n' after-before "$(echo "${f[after]} - ${f[before]}" | bc -l)" \
  "$(echo "${e[after]} - ${e[before]}" | bc -l)" "$(echo "${c[after]} - ${c[before]}" | bc -l)"
printf '%-7s %12s %12.2f\n' after/before "" "$(echo "${e[after]} / ${e[before]}" | bc -l)"
echo "(elapsed includes /usr/bin/time's own start, the same for both builds)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
