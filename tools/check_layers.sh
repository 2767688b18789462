#!/usr/bin/env bash
# The layering check: every folder of src/, shim/ and tools/ includes headers only from its own
# library and from the libraries its CMakeLists.txt declares (es_library DEPS, PRIVATE_DEPS; es_tool
# libraries), and no library depends on itself through others. The folders of one library rank
# from the bottom up as its CMakeLists.txt lists them (its own folder, then SOURCES_FROM in order):
# none includes a folder that ranks above it, and a dependency that only some of them may use
# (only_in below) stays out of the others. Folders without a library yet are passed over.
# Prints each offence and exits 1 when there is any.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

declare -A owner    # folder name (as includes spell it) -> library
declare -A deps     # library -> declared libraries, space separated
declare -A declared # library -> its CMakeLists.txt
declare -A rank     # folder name -> its place among its library's folders, 0 the lowest
declare -a checked  # "path-of-folder library" for every folder whose includes are checked
# "library:dependency" -> the only folders of that library that may include the dependency.
# renderanim stands on sound/ because the event sink in scene/ starts sounds; its lower folders
# have no business there.
declare -A only_in=([renderanim:sound]="scene")

# The arguments of every es_library(...) / es_tool(...) call of a CMakeLists.txt, one call a line.
calls() {
  tr '\n' ' ' <"$1" | grep -oE "es_(library|tool)\([^)]*\)" | sed -E 's/^es_(library|tool)\(/\1 /; s/\)$//' || true
}

for cml in src/*/CMakeLists.txt shim/*/CMakeLists.txt tools/*/CMakeLists.txt; do
  [ -f "$cml" ] || continue
  dir=${cml%/CMakeLists.txt}
  while read -r kind name rest; do
    [ -n "${name:-}" ] || continue
    list="" mode=deps place=0
    for word in $rest; do
      case "$word" in
        DEPS|PRIVATE_DEPS) mode=deps ;;
        SOURCES_FROM) mode=sources ;;
        *)
          if [ "$mode" = sources ]; then
            extra=${word##*/}
            owner[$extra]=$name
            rank[$extra]=$((place += 1))
            checked+=("${word/\$\{CMAKE_SOURCE_DIR\}\//} $name")
          else
            list+=" $word"
          fi ;;
      esac
    done
    deps[$name]=$list
    declared[$name]=$cml
    [ "$kind" = library ] && owner[${dir##*/}]=$name rank[${dir##*/}]=0
    checked+=("$dir $name")
  done < <(calls "$cml")
done

status=0
for entry in "${checked[@]}"; do
  dir=${entry% *} lib=${entry##* }
  [ -d "$dir" ] || continue
  while IFS=: read -r file line folder; do
    used=${owner[$folder]:-}
    [ -n "$used" ] || continue
    if [ "$used" = "$lib" ]; then
      own=${dir##*/}
      if [ "${rank[$folder]:-0}" -gt "${rank[$own]:-0}" ]; then
        echo "layers: $file:$line includes $folder/, which ranks above $own/ in library $lib (${declared[$lib]})"
        status=1
      fi
      continue
    fi
    case " ${deps[$lib]} " in
      *" $used "*)
        allowed=${only_in[$lib:$used]:-}
        if [ -n "$allowed" ] && [[ " $allowed " != *" ${dir##*/} "* ]]; then
          echo "layers: $file:$line includes $folder/ (library $used), which in library $lib only $allowed/ may include"
          status=1
        fi
        continue ;;
    esac
    echo "layers: $file:$line includes $folder/ (library $used), which ${declared[$lib]} does not declare"
    status=1
  done < <(grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' --include='*.h' --include='*.cpp' --include='*.c' "$dir" |
           sed -E 's/^([^:]+):([0-9]+):.*"([^"/]+)\/$/\1:\2:\3/')
done

# No library may reach itself through what it declares: that is an upward dependency.
declare -A seen
reaches() { # from, target
  local lib
  for lib in ${deps[$1]:-}; do
    [ -n "${declared[$lib]:-}" ] || continue
    [ "$lib" = "$2" ] && return 0
    [ -n "${seen[$lib]:-}" ] && continue
    seen[$lib]=1
    reaches "$lib" "$2" && return 0
  done
  return 1
}
for lib in "${!declared[@]}"; do
  seen=()
  if reaches "$lib" "$lib"; then
    echo "layers: ${declared[$lib]}: library $lib depends on itself through its dependencies"
    status=1
  fi
done
[ $status -eq 0 ] && echo "layers: every folder includes only what it declares"
exit $status
