#!/usr/bin/env bash
# The shipped programs carry no test hook: none leaves a name of its own that the dynamic linker
# may leave unfilled (a weak undefined symbol), which a preloaded library could define to be called
# from inside the program. A weak name a program takes from a system library is bound to that
# library's version (name@VERSION); the toolchain's start-up code and the sanitizer runtimes leave
# a few open by design. Prints each offence and exits 1 when there is any.
# Usage: check_tool_symbols.sh PROGRAM...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 PROGRAM..." >&2; exit 2; }

# Left open by the C runtime's start-up code, the transactional-memory hooks, and the sanitizer
# runtimes (their own entry points and the options callbacks a program may define).
toolchain='^(__gmon_start__|_ITM_(de)?registerTMCloneTable|_Jv_RegisterClasses|__(asan|lsan|ubsan|sanitizer)_[A-Za-z0-9_]*)$'

status=0
for program in "$@"; do
  if ! listing=$(nm -D --undefined-only "$program" 2>&1); then
    echo "symbols: cannot list $program: $listing"
    status=1
    continue
  fi
  while read -r kind name; do
    case "$kind" in w | v) ;; *) continue ;; esac
    case "$name" in *@*) continue ;; esac
    [[ "$name" =~ $toolchain ]] && continue
    echo "symbols: ${program##*/} leaves '$(c++filt "$name")' for another library to define"
    status=1
  done <<<"$listing"
done
[ $status -eq 0 ] && echo "symbols: no shipped program leaves a name of its own for another library to define"
exit $status
