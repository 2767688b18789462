#!/usr/bin/env bash
# The export road on real characters, on the release build in $1: each scene as the host shows
# it, the export with its problem list, and what the model reader loads back from the intermediate
# model file (shaders with their textures, bone weights, skeleton, animation tracks); the chunk
# tree of the first file too. The assimp test models hold no skinned, animated character with maps
# the engine loads (dds, jpg, tga, bmp, bw), so the demo shows a skinned, animated one and a
# skinned, textured one.
set -euo pipefail
build=${1:-build/release}
models=/usr/share/assimp/models
scenes=("$models/FBX/huesitos.fbx" "$models/SMD/holy_grailref.smd")
for scene in "${scenes[@]}"; do
  if [ ! -f "$scene" ]; then
    echo "demo: $scene is missing (package assimp-testmodels; ./dev setup installs it)" >&2
    exit 1
  fi
done
rm -rf "$build/demo"
mkdir -p "$build/demo"

first=1
for scene in "${scenes[@]}"; do
  name=$(basename "${scene%.*}")
  out="$build/demo/$name.sgm"
  echo "demo: the host's view of $scene"
  "$build/tools/export/export" --list "$scene"
  echo
  echo "demo: export $scene $out (problem list below)"
  status=0
  "$build/tools/export/export" "$scene" "$out" || status=$?
  echo "demo: export exited with $status"
  if [ "$status" -ne 0 ]; then
    echo "demo: the log $build/demo/$name.log:"
    cat "$build/demo/$name.log"
    exit "$status"
  fi
  if [ "$first" -eq 1 ]; then
    echo
    echo "demo: the chunk tree of $out"
    "$build/tools/chunkdump/chunkdump" "$out"
    first=0
  fi
  echo
  echo "demo: what the intermediate model reader loads back from $out"
  # The engine's start-up and pool notes go to the side; shown only when the reader fails.
  if ! "$build/tools/modelinfo/modelinfo" "$out" 2>"$build/demo/$name.notes"; then
    cat "$build/demo/$name.notes" >&2
    exit 1
  fi
  echo
done
# The merge road: a pipeline tree with one project; the skinned scene exported once whole and once
# as animations only, merged through the script command into the project's generic model.
tree="$(cd "$build" && pwd)/demo/tree"
mkdir -p "$tree/src/units" "$tree/interm/units" "$tree/generic/units" "$tree/tools" "$tree/burner"
printf '[Global]\nToolsData=tools\n[burner]\nburnerPath=burner\n[p4]\nRevControlPort=\n[project:Main]\nDataSource=src\nDataSourceShared=shared\nDataBurn=burn\nDataIntermediate=interm\nDataGeneric=generic\nDataFinal=final\nDataPreview=preview\nLocaleFolder=locale\nAttrLoc=attr\nParent=\n' >"$tree/pipeline.ini"
scene=${scenes[0]}
"$build/tools/export/export" "$scene" "$tree/interm/units/unit.sgm" >"$build/demo/merge.notes" 2>&1
"$build/tools/export/export" --no-meshes "$scene" "$tree/interm/units/unit_moves.sgm" >>"$build/demo/merge.notes" 2>&1
echo
echo "demo: grax_animerge $tree/generic/units/unit.sgm $tree/interm/units/unit.sgm #(unit_moves.sgm)"
"$build/tools/maxscript/maxscript" grax_animerge "$tree/generic/units/unit.sgm" "$tree/interm/units/unit.sgm" \
  "#($tree/interm/units/unit_moves.sgm)" 2>>"$build/demo/merge.notes"
echo
echo "demo: what the generic model reader loads back from the merged model"
"$build/tools/modelinfo/modelinfo" --generic "$tree/generic/units/unit.sgm" 2>>"$build/demo/merge.notes"
echo
# The burn to final files through the burner process (revision control on plain files here).
cp "$build/tools/burner/burner" "$tree/burner/BurnerImp.exe"
echo "demo: grax_burner $tree/generic/units/unit.sgm"
"$build/tools/maxscript/maxscript" grax_burner "$tree/generic/units/unit.sgm" 2>>"$build/demo/merge.notes"
echo
echo "demo: wrote"
ls -l "$build/demo" "$tree/interm/units" "$tree/generic/units" "$tree/final/units"
