#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# An installed Norvane as a host's build finds it: `cmake --install` into a
# prefix that is then moved, a small C program built against it with pkg-config
# and with find_package(Norvane), and both run, with the engines (the bridge, the
# compressor manager and the VP6 engine) found beside the library.
source "$(dirname "$0")/common.sh"
: "${NORVANE_BUILD_DIR:?NORVANE_BUILD_DIR must name the build tree to install}"
host_src=$(cd "$(dirname "$0")/install" && pwd)

cmake --install "$NORVANE_BUILD_DIR" --prefix "$work/staged" > "$work/install.log" || { cat "$work/install.log" >&2; fail "cmake --install failed"; finish; }
mv "$work/staged" "$work/moved"
prefix=$work/moved
libdir=$(cd "$(dirname "$(find "$prefix" -name norvane.pc)")/.." && pwd)

for f in include/norvane.h bin/norvane-flv; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
for lib in libnorvane libvantor libnorvane-vfw libnorvane-vp6; do
  soname=$(readelf -d "$libdir/$lib.so.0" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  expect_eq "$lib: soname" "$lib.so.0" "$soname"
  expect_eq "$lib: RUNPATH" "\$ORIGIN" "$(readelf -d "$libdir/$lib.so.0" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
done
# Only the library is for linking; the engines have no development link.
expect_eq "development links" "libnorvane.so" "$(cd "$libdir" && ls -- *.so)"

# The moved program still finds its library and every engine.
encoders=$("$prefix/bin/norvane-flv" --encoders 2>&1) || fail "the installed norvane-flv does not run: $encoders"
expect_eq "encoders the installed program lacks" "" "$(grep -v ' yes$' <<< "$encoders" | grep -E '^(video|audio) ' || true)"
"$prefix/bin/norvane-flv" -q --video vp6 --audio mp3 --test-source=1 --size 64x48 "$work/t.flv" || fail "the installed norvane-flv fails to convert"

# pkg-config: the host's own RUNPATH names the library's folder; the engines come from the library's.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
expect_eq "pkg-config --modversion" "0.1.0" "$(pkg-config --modversion norvane)"
# shellcheck disable=SC2046
if cc -std=c99 -Wall -Werror "$host_src/host.c" -o "$work/host-pc" $(pkg-config --cflags --libs norvane) \
    -Wl,--enable-new-dtags,-rpath,"$libdir" 2> "$work/cc.log"; then
  out=$("$work/host-pc" 2>&1) || fail "the pkg-config host failed: $out"
else
  fail "building with pkg-config failed: $(cat "$work/cc.log")"
fi

if cmake -S "$host_src" -B "$work/host-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
    > "$work/cmake.log" 2>&1 && cmake --build "$work/host-build" > "$work/cmake.log" 2>&1; then
  out=$("$work/host-build/host" 2>&1) || fail "the CMake host failed: $out"
else
  fail "building with find_package(Norvane) failed: $(cat "$work/cmake.log")"
fi
finish
