#!/usr/bin/env bash
# Burns of one generic folder holding 1 000 to 8 000 copies of one small generic model into one
# final folder, by the real burner through the grax_burner command of the maxscript tool: the
# median elapsed and processor time (the tool and the burner it starts) of each size over a few
# runs, each into an empty final folder, and each size's time over the smallest's.
#
#   [TREE_IN=FOLDER] bench/burn_folder.sh [TOOLS_FOLDER [RUNS [COUNT...]]]
#
# TOOLS_FOLDER is build/release/tools by default, RUNS 3, the counts 1000 2000 4000 8000; the tree
# is made under TREE_IN (the temporary folder the tests take by default), so that it can lie on
# another disk.
set -euo pipefail
cd "$(dirname "$0")/.."
tools=$(realpath "${1:-build/release/tools}")
runs=${2:-3}
shift $(($# < 2 ? $# : 2))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 2000 4000 8000)
. bench/burn_tree.sh

printf '%8s %12s %12s %10s %10s\n' files elapsed_s cpu_s elapsed_x cpu_x
first_elapsed="" first_cpu=""
for count in "${counts[@]}"; do
  rm -rf generic/units
  mkdir generic/units
  copies generic/units "$count"
  elapsed=() cpu=()
  for ((run = 0; run < runs; ++run)); do
    rm -rf final/units
    /usr/bin/time -f '%e %U %S' -o times "$tools/maxscript/maxscript" grax_burner "$PWD/generic/units/*.sgm" > burn.log 2>&1 ||
      { echo "the burn of $count files failed:"; tail -5 burn.log; exit 1; }
    burned=$(ls final/units | wc -l)
    [ "$burned" -eq "$count" ] || { echo "$burned of $count final files written"; exit 1; }
    read -r e u s < times
    elapsed+=("$e")
    cpu+=("$(echo "$u + $s" | bc -l)")
  done
  e=$(printf '%s\n' "${elapsed[@]}" | median)
  c=$(printf '%s\n' "${cpu[@]}" | median)
  first_elapsed=${first_elapsed:-$e}
  first_cpu=${first_cpu:-$c}
  printf '%8d %12.2f %12.2f %10.2f %10.2f\n' "$count" "$e" "$c" "$(echo "$e / $first_elapsed" | bc -l)" \
    "$(echo "$c / $first_cpu" | bc -l)"
done
