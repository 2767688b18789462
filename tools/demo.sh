#!/usr/bin/env bash
# The artist's road on real scenes, on the release build in $1. First the export road: each scene
# as the host shows it, the export with its problem list, and what the model reader loads back from
# the intermediate model file (shaders with their textures, bone weights, skeleton, animation
# tracks); the chunk tree of the first file too. The assimp test models hold no skinned, animated
# character with maps the engine loads (dds, jpg, tga, bmp, bw), so it shows a skinned, animated
# one and a skinned, textured one. Then the whole pipeline from the script commands in a project
# tree: the script stand-in exports scenes, merges a second scene's animation into the generic
# model with its shared texture and team pattern, burns the final files, and each step's files
# are shown (chunk trees, what the generic and final models hold).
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
# The script road in a project tree. Revision control works on plain files here (no server port).
tree="$(cd "$build" && pwd)/demo/tree"
bin="$build/tools"
notes="$build/demo/script.notes"
: >"$notes"
mkdir -p "$tree/src/units/hide" "$tree/src/units/huesitos" "$tree/interm" "$tree/generic" "$tree/tools" "$tree/burner"
printf '[Global]\nToolsData=tools\n[burner]\nburnerPath=burner\n[p4]\nRevControlPort=\n[project:Main]\nDataSource=src\nDataSourceShared=shared\nDataBurn=burn\nDataIntermediate=interm\nDataGeneric=generic\nDataFinal=final\nDataPreview=preview\nLocaleFolder=locale\nAttrLoc=attr\nParent=\n' >"$tree/pipeline.ini"
cp "$bin/burner/burner" "$tree/burner/BurnerImp.exe"

# Two scenes of one skeleton, made from the skinned glTF test model: the model itself with its
# material named as a shared texture ("Texture_Share_Hide"), and a copy whose animation turns the
# second bone about another axis, 10 degrees every half second.
skin=$models/glTF2/simple_skin/simple_skin.gltf
sed -e 's/"indices" : 0$/"indices" : 0, "material" : 0/' \
    -e 's/^  "buffers" : \[/  "materials" : [ { "name" : "Texture_Share_Hide" } ],\n  "buffers" : [/' \
    "$skin" >"$tree/src/units/hide/hide.gltf"
twist='AAAAAAAAAD8AAIA/AADAPwAAAEAAACBAAABAQAAAYEAAAIBAAACQQAAAoEAAALBAAAAAAAAAAAAAAAAAAACAP7Z+sj0AAAAAAAAAAJ4Gfz/U0DE+AAAAAAAAAABcHHw/7oOEPgAAAAAAAAAA6kZ3P0Qdrz4AAAAAAAAAALKPcD9sYdg+AAAAAAAAAADKA2g/AAAAPwAAAAAAAAAA17NdP+jVEj8AAAAAAAAAAPOzUT+7jSQ/AAAAAAAAAAB9G0Q/8wQ1PwAAAAAAAAAA8wQ1P30bRD8AAAAAAAAAALuNJD/zs1E/AAAAAAAAAADo1RI/'
sed -e "s|base64,AAAAAAAAAD8AAIA/[A-Za-z0-9+/=]*|base64,$twist|" \
    -e 's/"max" : \[ 0.0, 0.0, 0.707, 1.0 \]/"max" : [ 0.819153, 0.0, 0.0, 1.0 ]/' \
    -e 's/"min" : \[ 0.0, 0.0, -0.707, 0.707 \]/"min" : [ 0.0, 0.0, 0.0, 0.573576 ]/' \
    "$skin" >"$tree/src/units/hide/twist.gltf"

# The shared texture's source picture and the team-colour layers painted beside it (32-bit TGA):
# primary colour on the left half, dirt fading in from the top, a badge marker at (0, 20).
repeat() { local s="" i; for ((i = 0; i < $2; i++)); do s+=$1; done; printf '%s' "$s"; }
tga() { # file width height row-format [marked-row-format marked-row]
  local file=$1 w=$2 h=$3 y
  {
    printf '\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00'
    printf "\\x$(printf %02x $((w & 255)))\\x$(printf %02x $((w >> 8)))\\x$(printf %02x $((h & 255)))\\x$(printf %02x $((h >> 8)))\\x20\\x00"
    for ((y = 0; y < h; y++)); do
      if [ "${6:-}" = "$y" ]; then printf "$5"; else printf "${4//@/$(printf %02x $((y * 2)))}"; fi
    done
  } >"$file"
}
tga "$tree/src/texture_share_hide.tga" 64 96 "$(repeat '\x5a\x78\x96\xff' 64)"
tga "$tree/src/texture_share_hide_default_primary.tga" 64 96 "$(repeat '\x00\x00\x00\xff' 32)$(repeat '\x00\x00\x00\x00' 32)"
tga "$tree/src/texture_share_hide_default_dirt.tga" 64 96 "$(repeat '\x28\x32\x3c\x@' 64)"
tga "$tree/src/texture_share_hide_default_badge.tga" 64 96 "$(repeat '\x00\x00\x00\xff' 64)" \
  "\\xff\\x00\\xff\\xff$(repeat '\x00\x00\x00\xff' 63)" 20

script() { # the script stand-in; its engine notes go to the side
  local shown="demo: maxscript $*"
  echo "${shown//"$tree/"/}"
  "$bin/maxscript/maxscript" "$@" 2>>"$notes"
}
quoted() { # a script's string of $1: in double quotes, its backslashes and quotes escaped
  local text=${1//\\/\\\\}
  text=${text//\"/\\\"}
  printf '"%s"' "$text"
}
script grax_pipeline_sourcetointermediate "$tree/src/units/hide/hide.gltf"
script grax_pipeline_sourcetogeneric "$tree/src/units/hide/hide.gltf"
script grax_pipeline_sourcetofinal "$tree/src/units/hide/hide.gltf"
echo
# Exports without prompts: a reference model (.../reference/ref.sgm) gets the meshes, any other
# file the scene's animation.
script --scene "$tree/src/units/hide/hide.gltf" exportFile "$tree/interm/units/hide/reference/ref.sgm" '#noPrompt'
script --scene "$tree/src/units/hide/hide.gltf" exportFile "$tree/interm/units/hide/bend.sgm" '#noPrompt'
script --scene "$tree/src/units/hide/twist.gltf" exportFile "$tree/interm/units/hide/twist.sgm" '#noPrompt'
script --scene "$models/FBX/huesitos.fbx" exportFile "$tree/interm/units/huesitos/reference/ref.sgm" '#noPrompt'
script --scene "$models/FBX/huesitos.fbx" exportFile "$tree/interm/units/huesitos/wave.sgm" '#noPrompt'
echo
echo "demo: the chunk tree of the second scene's animation file"
"$bin/chunkdump/chunkdump" "$tree/interm/units/hide/twist.sgm"
echo
script grax_animerge "$tree/generic/units/hide.sgm" "$tree/interm/units/hide/reference/ref.sgm" \
  "#($(quoted "$tree/interm/units/hide/bend.sgm"), $(quoted "$tree/interm/units/hide/twist.sgm"))"
script grax_animerge "$tree/generic/units/huesitos.sgm" "$tree/interm/units/huesitos/reference/ref.sgm" \
  "$tree/interm/units/huesitos/wave.sgm"
echo
echo "demo: the chunk tree of the merged generic model"
"$bin/chunkdump/chunkdump" "$tree/generic/units/hide.sgm"
echo
echo "demo: what the generic model reader loads back from it"
"$bin/modelinfo/modelinfo" --generic "$tree/generic/units/hide.sgm" 2>>"$notes"
echo
echo "demo: the shared texture's team pattern (masks of the primary and dirt layers, dirt image, badge)"
"$bin/chunkdump/chunkdump" "$tree/generic/texture_share_hide_default.stp"
echo
script grax_burner "$tree/generic/units/hide.sgm"
script grax_burner "$tree/generic/units/huesitos.sgm"
echo
echo "demo: the chunk tree of the final model"
"$bin/chunkdump/chunkdump" "$tree/final/units/hide.svm"
echo
for unit in hide huesitos; do
  echo "demo: what the final model reader loads back from final/units/$unit.svm"
  "$bin/modelinfo/modelinfo" --final "$tree/final/units/$unit.svm" 2>>"$notes"
  echo
done
echo "demo: the project tree now holds"
(cd "$tree" && find . -type f ! -name BurnerImp.exe | sort | xargs ls -l)
