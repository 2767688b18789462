# Sourced by the burn benches from the checkout's folder: a tree with one project in a new temporary
# folder (removed at exit) under $TREE_IN (by default the temporary folder the tests take: another
# disk, such as one that ignores letter case, is named so), the burner copied into $burner_folder (a
# new folder in the checkout's build folder, removed at exit, as a disk mounted without exec rights
# cannot start it) and one small generic model, generic/hide.sgm, exported and merged from the
# README's unit. Needs $tools (the tools folder); with $levels, the project lies in folders below the
# temporary one so that its generic folder is that many folders deep (from 3). Leaves the shell in
# the project's folder.
scene=/usr/share/assimp/models/glTF2/simple_skin/simple_skin.gltf

. bench/temp_folder.sh
tree=$(mktemp -d "${TREE_IN:-$(temp_folder)}/burn_folder_XXXXXX")
mkdir -p build
burner_folder=$(mktemp -d "$PWD/build/burn_burner_XXXXXX")
trap 'rm -rf "$tree" "$burner_folder"' EXIT
cd "$tree"
for ((level = 3; level < ${levels:-3}; ++level)); do
  mkdir "d$level"
  cd "d$level"
done
mkdir -p src/units/hide interm generic final tools
cp "$tools/burner/burner" "$burner_folder/BurnerImp.exe"
cat > pipeline.ini <<EOF
[Global]
ToolsData=tools
[burner]
burnerPath=$burner_folder
[p4]
RevControlPort=
[bugreport]
ExePath=bugreport
[version]
VersionPath=
VersionUsers=
[project:Main]
Description=Burn timing
DataSource=src
DataSourceShared=shared
DataBurn=burn
DataIntermediate=interm
DataGeneric=generic
DataFinal=final
DataPreview=preview
LocaleFolder=locale
AttrLoc=attr
Parent=
EOF

# The model: the README's unit, exported and merged once.
cp "$scene" src/units/hide/hide.gltf
maxscript() { "$tools/maxscript/maxscript" "$@" >/dev/null 2>&1; }
maxscript --scene src/units/hide/hide.gltf exportFile "$PWD/interm/units/hide/reference/ref.sgm" '#noPrompt'
maxscript --scene src/units/hide/hide.gltf exportFile "$PWD/interm/units/hide/bend.sgm" '#noPrompt'
maxscript grax_animerge "$PWD/generic/hide.sgm" "$PWD/interm/units/hide/reference/ref.sgm" \
  "$PWD/interm/units/hide/bend.sgm"

# COUNT copies of generic/hide.sgm in the folder: hard links where the disk has them.
copies() { # folder count
  local i
  for ((i = 0; i < $2; ++i)); do ln generic/hide.sgm "$1/hide$i.sgm" 2>/dev/null || cp generic/hide.sgm "$1/hide$i.sgm"; done
}

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
