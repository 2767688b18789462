#!/usr/bin/env bash
# Burns of small generic models by the real burner through the grax_burner command of the maxscript
# tool, two builds side by side in one run (BEFORE and AFTER, each a tools folder with its maxscript
# and burner), in a tree whose generic folder is 6 and then 16 folders deep:
# - the system calls of the tool and its burner per burned file (those of a burn of 2 x COUNT
#   files less those of a burn of COUNT files, over COUNT; counted by strace), with the readlink
#   and stat calls among them;
# - at 6 and 16 folders, the median elapsed and processor time over RUNS rounds of a burn of COUNT
#   files by each build, each into an empty final folder, and of a cp of the same generic files in
#   the same round, all timed alike to the millisecond, and the median of each burn over its
#   round's copy;
# - the machine's load before and after.
#
#   [CALLS=0] [LEVELS="6 16"] [TREE_IN=FOLDER] bench/burn_depth_calls.sh BEFORE_TOOLS [AFTER_TOOLS [RUNS [COUNT]]]
#
# AFTER_TOOLS is build/release/tools by default, RUNS 5, COUNT 1000, LEVELS the depths; the tree is
# made under TREE_IN (the temporary folder the tests take by default), so that it can lie on another
# disk.
set -euo pipefail
cd "$(dirname "$0")/.."
before=$(realpath "${1:?usage: bench/burn_depth_calls.sh BEFORE_TOOLS [AFTER_TOOLS [RUNS [COUNT]]]}")
after=$(realpath "${2:-build/release/tools}")
runs=${3:-5}
count=${4:-1000}
bench=$PWD/bench
tools=$after

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"

# COUNT copies of the one model in generic/units, an empty final folder and the build's burner.
prepare() { # tools files
  rm -rf final/units copy
  # The generic files of the last round serve again when there are as many.
  if [ "$(ls generic/units 2>/dev/null | wc -l)" -ne "$2" ]; then
    rm -rf generic/units
    mkdir generic/units
    copies generic/units "$2"
  fi
  cp "$1/burner/burner" "$burner_folder/BurnerImp.exe"
}
burned() { # files: fails unless that many final files were written
  local written
  written=$(ls final/units | wc -l)
  [ "$written" -eq "$1" ] || { echo "$written of $1 final files written" >&2; tail -5 burn.log >&2; exit 1; }
}
calls() { # tools files: all system calls of the burn, then its readlink and newfstatat calls
  prepare "$1" "$2"
  strace -f -qq -c -o summary.txt "$1/maxscript/maxscript" grax_burner "$PWD/generic/units/*.sgm" > burn.log 2>&1
  burned "$2"
  awk '$NF == "total" { t = $4 } $NF == "readlink" { r = $4 } $NF == "newfstatat" { s = $4 }
       END { print t + 0, r + 0, s + 0 }' summary.txt
}
per_file() { # tools: calls per burned file, readlink and newfstatat per file
  local t1 r1 s1 t2 r2 s2
  read -r t1 r1 s1 < <(calls "$1" "$count")
  read -r t2 r2 s2 < <(calls "$1" $((2 * count)))
  printf '%10.1f %14.1f %16.1f\n' "$(echo "($t2 - $t1) / $count" | bc -l)" \
    "$(echo "($r2 - $r1) / $count" | bc -l)" "$(echo "($s2 - $s1) / $count" | bc -l)"
}

# CALLS=0 leaves the counts out (they take four traced burns at each depth).
[ "${CALLS:-1}" = 0 ] || printf '%-7s %-7s %10s %14s %16s\n' levels build calls/file readlink/file newfstatat/file
for levels in ${LEVELS:-6 16}; do
  [ "${CALLS:-1}" = 0 ] && break
  (
    . "$bench/burn_tree.sh"
    for build in before after; do
      printf '%-7s %-7s %s\n' "$levels" "$build" "$(per_file "${!build}")"
    done
  )
done

# The elapsed and processor seconds of a command, to the millisecond (bash's own time, from the
# same clock and resource use for the burn and the copy).
measure() { # command...
  local TIMEFORMAT='%3R %3U %3S' t
  t=$( { time "$@" > burn.log 2>&1; } 2>&1 ) || { echo "$1 failed" >&2; tail -5 burn.log >&2; exit 1; }
  read -r e u s <<< "$t"
  echo "$e $(echo "$u + $s" | bc -l)"
}
echo
printf '%-7s %-7s %10s %10s %10s %10s %10s\n' levels build burn_s burn_cpu_s cp_s cp_cpu_s burn/cp
for levels in ${LEVELS:-6 16}; do
  (
    . "$bench/burn_tree.sh"
    declare -A burn_e burn_c ratio last
    copy_e="" copy_c=""
    for ((run = 0; run < runs; ++run)); do
      # Interleaved: each round burns with both builds and copies the same files once, so that a
      # change of the load falls on all three; each burn is set against that round's copy.
      for build in before after; do
        prepare "${!build}" "$count"
        read -r e c < <(measure "${!build}/maxscript/maxscript" grax_burner "$PWD/generic/units/*.sgm")
        burned "$count"
        burn_e[$build]+="$e " burn_c[$build]+="$c " last[$build]=$e
      done
      rm -rf copy
      read -r e c < <(measure cp -r generic/units copy)
      copy_e+="$e " copy_c+="$c "
      for build in before after; do
        ratio[$build]+="$(echo "${last[$build]} / $e" | bc -l) "
      done
    done
    ce=$(printf '%s\n' $copy_e | median) ccpu=$(printf '%s\n' $copy_c | median)
    for build in before after; do
      be=$(printf '%s\n' ${burn_e[$build]} | median) bcpu=$(printf '%s\n' ${burn_c[$build]} | median)
      r=$(printf '%s\n' ${ratio[$build]} | median)
      printf '%-7s %-7s %10.3f %10.3f %10.3f %10.3f %10.2f\n' "$levels" "$build" "$be" "$bcpu" "$ce" "$ccpu" "$r"
    done
  )
done
echo "(burn/cp: the median over the rounds of each burn over the copy of its round)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
