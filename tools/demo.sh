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
