#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# scripts/demo.sh run twice in a copy of its tree, its installer and cmake
# recorded and the build standing for the program under test: the second run
# succeeds too and makes all eight files anew, a file left in out/demo by
# anything else is gone, the installer is asked for the main set only, and the
# demo's own configuration of the real tree finds no test package.
source "$(dirname "$0")/common.sh"
root=$(cd "$(dirname "$0")/../../../.." && pwd)

tree=$work/tree
mkdir -p "$tree/scripts" "$work/bin"
cp "$root/scripts/demo.sh" "$tree/scripts/"
cat > "$tree/scripts/install-deps.sh" <<EOF
#!/usr/bin/env bash
echo "\$*" >> "$work/install-deps.calls"
EOF
# cmake: the configuration is recorded; the build leaves the program under test where the demo looks.
cat > "$work/bin/cmake" <<EOF
#!/usr/bin/env bash
if [ "\$1" = --build ]; then
  mkdir -p "\$2/tools/norvane-flv" && ln -sf "$NORVANE_FLV" "\$2/tools/norvane-flv/norvane-flv"
else
  printf '%s\n' "\$@" > "$work/configure.args"
fi
EOF
chmod +x "$tree/scripts/install-deps.sh" "$work/bin/cmake"
run_demo() {
  PATH="$work/bin:$PATH" bash "$tree/scripts/demo.sh" > "$work/demo.log" 2>&1 ||
    { fail "$1 run: exit $?: $(tail -n 20 "$work/demo.log")"; finish; }
}

pairs=() streams=()
for video in h263 vp6 vp6a h264; do
  for audio in mp3 aac; do pairs+=("$video-$audio"); done
done
expected=$(printf 'testsrc-%s.flv\n' "${pairs[@]}" | sort)

run_demo first
expect_eq "files after the first run" "$expected" "$(ls "$tree/out/demo")"
# A damaged file and a stranger: the next run owns the folder and replaces both.
printf 'not an FLV file\n' > "$tree/out/demo/testsrc-vp6-aac.flv"
: > "$tree/out/demo/left-over.flv"
run_demo second
expect_eq "files after the second run" "$expected" "$(ls "$tree/out/demo")"
grep -q "^8 FLV files in out/demo:" "$work/demo.log" || fail "no count of 8 files: $(tail -n 12 "$work/demo.log")"
for pair in "${pairs[@]}"; do
  f=$tree/out/demo/testsrc-$pair.flv
  streams+=("$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$f" 2>&1 | sort | tr '\n' ' ')")
done
expect_eq "streams of each file" \
  "flv1 mp3 |aac flv1 |mp3 vp6f |aac vp6f |mp3 vp6a |aac vp6a |h264 mp3 |aac h264 " \
  "$(IFS='|'; echo "${streams[*]}")"

expect_eq "installer calls" "--main
--main" "$(cat "$work/install-deps.calls")"
# The demo's configuration, applied to the real tree with GoogleTest and Google
# Benchmark out of reach, as on a machine with the main set alone.
mapfile -t args < <(grep -v -x -e -S -e -B -e . -e build/demo "$work/configure.args")
if ! cmake -S "$root" -B "$work/configured" "${args[@]}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON > "$work/configure.log" 2>&1; then
  fail "the demo's configuration needs a test package: $(grep -A3 -m1 'CMake Error' "$work/configure.log")"
fi
finish
