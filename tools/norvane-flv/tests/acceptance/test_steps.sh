#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The test command's steps (scripts/steps.sh): a step that passes is one line,
# however much it printed, with ctest's count and the tests it did not run; one
# that fails shows its output less ninja's progress and ctest's passing tests,
# and the run goes on; a needed step's failure ends the run; the last line says
# how many passed and which failed, and the status says whether all passed.
source "$(dirname "$0")/common.sh"
steps=$(cd "$(dirname "$0")/../../../.." && pwd)/scripts/steps.sh

# run_steps BODY: a script that sources steps.sh and runs BODY; its output,
# timings as T, and its status.
run_steps() {
  local status=0
  (cd "$work" && steps_logs=logs bash -c "source '$steps' && $1") > "$work/out" 2>&1 < /dev/null || status=$?
  sed -E 's/\(([a-z]+ [0-9]+, )?[0-9]+ s/(\1T s/' "$work/out"
  echo "status $status"
}

cat > "$work/fake-ctest" <<'EOF'
Test project /somewhere
    Start 1: b1
    Start 2: b2
1/2 Test #1: b1 ...............................   Passed    0.01 sec
2/2 Test #2: b2 ...............................***Failed    0.02 sec
the reason b2 failed

50% tests passed, 1 tests failed out of 2
EOF
expect_eq "steps that pass and fail" "ok      build (T s)
ok      tests: a (T s, 3 tests)
          not run: 3 - c (Skipped)
FAILED  tests: b (exit 8, T s); its output, all of it in logs/tests_b.log:
  | Test project /somewhere
  | 2/2 Test #2: b2 ...............................***Failed    0.02 sec
  | the reason b2 failed
  | 
  | 50% tests passed, 1 tests failed out of 2
ok      set (T s)
ok      later (T s)
steps: 4 passed, 1 failed (failed: tests: b)
status 1" "$(run_steps '
  step build bash -c "for i in \$(seq 200); do echo \"[\$i/200] Building x\$i.o\"; done"
  step "tests: a" printf "%s\n" "100% tests passed, 0 tests failed out of 3" "" \
    "The following tests did not run:" "	  3 - c (Skipped)" ""
  step "tests: b" bash -c "cat fake-ctest; exit 8"
  set_it() { value=42; }
  step set set_it
  step later test "$value" = 42
  steps_verdict')"

expect_eq "a needed step that fails" "ok      first (T s)
FAILED  second (exit 1, T s); its output, all of it in logs/second.log:
  | cannot build
steps: 1 passed, 1 failed (failed: second)
status 1" "$(run_steps '
  step --needed first true
  step --needed second bash -c "echo cannot build; exit 1"
  step third echo never
  steps_verdict')"

expect_eq "all passed" "ok      one (T s)
ok      two (T s)
steps: 2 passed, 0 failed
status 0" "$(run_steps 'step one true; step two true; steps_verdict')"
finish
