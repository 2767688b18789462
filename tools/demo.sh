#!/usr/bin/env bash
# Runs the furthest road built so far on the release build in $1.
set -euo pipefail
build=${1:-build/release}
echo "demo: the export road is not built yet; showing the memory library."
if [ -x "$build/tools/memdemo/memdemo" ]; then
  "$build/tools/memdemo/memdemo"
fi
if [ -x "$build/tools/chunkdemo/chunkdemo" ] && [ -x "$build/tools/chunkdump/chunkdump" ]; then
  mkdir -p "$build/demo"
  sample="$build/demo/sample.sgm"
  "$build/tools/chunkdemo/chunkdemo" "$sample"
  echo "demo: the chunk tree of $sample"
  "$build/tools/chunkdump/chunkdump" "$sample"
fi
# The host's view of real scenes, as the exporter will see them.
models=/usr/share/assimp/models
for scene in "$models/FBX/huesitos.fbx" "$models/glTF2/BoxTextured-glTF/BoxTextured.gltf"; do
  if [ -f "$scene" ]; then
    echo "demo: export --list $scene"
    "$build/tools/export/export" --list "$scene"
  else
    echo "demo: $scene is missing (package assimp-testmodels)"
  fi
done
