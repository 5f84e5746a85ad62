#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Starts a private RTMP server (nginx with its RTMP module, on a free loopback port,
# everything in a scratch folder) and measures publishing latency through it.
# Usage: bench/rtmp_latency.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
bench=$build/bench/norvane_bench_rtmp_latency
[ -x "$bench" ] || { echo "no $bench; build with NORVANE_BENCH=ON first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/norvane-rtmp-latency-XXXXXX")
fail() { echo "FAIL: $*" >&2; }
source "$here/../tools/norvane-flv/tests/acceptance/rtmp_server.sh"
start_rtmp_server
timeout -k 2 120 "$bench" "$rtmp_url" "${2:-4}"
