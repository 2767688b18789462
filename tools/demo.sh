#!/usr/bin/env bash
# The export road on a real scene with a skeleton, on the release build in $1: the scene as the
# host shows it, the export with its problem list, the chunk tree of the intermediate model file
# and what the model reader loads back from it.
set -euo pipefail
build=${1:-build/release}
scene=/usr/share/assimp/models/FBX/huesitos.fbx
if [ ! -f "$scene" ]; then
  echo "demo: $scene is missing (package assimp-testmodels; ./dev setup installs it)" >&2
  exit 1
fi
out="$build/demo/huesitos.sgm"
rm -rf "$build/demo"
mkdir -p "$build/demo"

echo "demo: the host's view of $scene"
"$build/tools/export/export" --list "$scene"
echo
echo "demo: export $scene $out (problem list below)"
status=0
"$build/tools/export/export" "$scene" "$out" || status=$?
echo "demo: export exited with $status; wrote:"
ls -l "$build/demo"
if [ "$status" -ne 0 ]; then
  echo "demo: the log $build/demo/huesitos.log:"
  cat "$build/demo/huesitos.log"
  exit "$status"
fi
echo
echo "demo: the chunk tree of $out"
"$build/tools/chunkdump/chunkdump" "$out"
echo
echo "demo: what the intermediate model reader loads back from $out"
"$build/tools/modelinfo/modelinfo" "$out"
