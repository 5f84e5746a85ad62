#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# scripts/install-deps.sh's two sets: the test set holds the main set, and no
# package that only the tests need is in the main set or among the packages it
# brings in (its dependencies, all the way down, as apt resolves them).
source "$(dirname "$0")/common.sh"
install_deps=$(cd "$(dirname "$0")/../../../.." && pwd)/scripts/install-deps.sh

bash "$install_deps" --main --list | sed 's/:.*//' | sort -u > "$work/main"
bash "$install_deps" --test --list | sed 's/:.*//' | sort -u > "$work/test"
[ -s "$work/main" ] || fail "the main set is empty"
expect_eq "main packages missing from the test set" "" "$(comm -23 "$work/main" "$work/test" | tr '\n' ' ')"
comm -13 "$work/main" "$work/test" > "$work/test-only"
[ -s "$work/test-only" ] || fail "the test set adds nothing"

# apt-cache lists every package it reaches on a line of its own, dependencies indented.
if apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances $(cat "$work/main") 2> "$work/apt.log" | grep -v '^ ' | sort -u > "$work/main-closure"; then
  expect_eq "test-only packages the main set installs" "" \
    "$(comm -12 "$work/main-closure" "$work/test-only" | tr '\n' ' ')"
else
  fail "apt-cache cannot resolve the main set: $(cat "$work/apt.log")"
fi
finish
