#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Measures an earlier commit's VP6 encoder for bench/vp6_stages.h: its vp6/
# sources are taken out into a scratch folder (outside any clone), built with
# bench/vp6_stage_encoder.cpp, and run by vp6_bench in our encoder's place on
# the same pictures, at the stage table's targets, on the generated sources
# and the corpus. Prints the table's lines.
#   bench/vp6_stage_figures.sh COMMIT NAME [VP6_BENCH]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
commit=$1 name=$2
bench=${3:-$here/build/release/bench/vp6_bench}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
git -C "$here" archive "$commit" vp6 | tar -x -C "$dir"
flags=(-O3 -DNDEBUG -std=c++17 -I"$dir/vp6")
sources=("$dir"/vp6/common/*.cpp "$dir"/vp6/encoder/*.cpp)
objects=()
if [[ -d $dir/vp6/common/x86 ]]; then
  # The primitives' x86 versions, each built for its instruction set.
  flags+=(-DVP6_HAVE_X86_PRIMITIVES=1)
  for f in "$dir"/vp6/common/x86/*.cpp; do
    isa=-mavx2
    [[ $(basename "$f") == dsp_sse2.cpp ]] && isa=-msse2
    g++ "${flags[@]}" "$isa" -c "$f" -o "$f.o"
    objects+=("$f.o")
  done
fi
g++ "${flags[@]}" "${sources[@]}" "${objects[@]}" "$here/bench/vp6_stage_encoder.cpp" -o "$dir/encoder"
targets=$(sed -n 's/^constexpr int kStageTargets\[\] = {\(.*\)};/\1/p' "$here/bench/vp6_stages.h" | tr -d ' ')
"$bench" --stage-encoder "$dir/encoder" --stage-table "$name" --sources testsrc2,mandelbrot --natural \
  --rates "$targets" --no-flv --no-x264 --no-primitives | grep '^    {'
