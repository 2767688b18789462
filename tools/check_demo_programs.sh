#!/usr/bin/env bash
# Every program tools/demo.sh runs is one that `./dev demo` builds (DEMO_PROGRAMS in dev): the first
# demo of a fresh clone would otherwise stop at a program it never built. $1: the checkout.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
built=$(sed -n 's/^DEMO_PROGRAMS=(\(.*\))$/\1/p' "$root/dev")
if [ -z "$built" ]; then
  echo "check_demo_programs: dev names no DEMO_PROGRAMS"
  exit 1
fi
run=$(grep -oE '\$(bin|build/tools)/[A-Za-z0-9_]+/' "$root/tools/demo.sh" | sed -E 's|.*/([A-Za-z0-9_]+)/$|\1|' | sort -u)
if [ -z "$run" ]; then
  echo "check_demo_programs: tools/demo.sh runs no program of the build"
  exit 1
fi
status=0
for program in $run; do
  case " $built " in
    *" $program "*) ;;
    *) echo "check_demo_programs: tools/demo.sh runs $program, which ./dev demo does not build"; status=1 ;;
  esac
done
exit $status
