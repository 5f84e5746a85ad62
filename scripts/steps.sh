# SPDX-License-Identifier: LGPL-2.1-or-later
# The steps of a long script, one line each while they pass. Sourced by
# scripts/test.sh.
#
#   step [--needed] NAME COMMAND...
#       runs COMMAND with its output in $steps_logs/NAME.log and prints one line:
#       "ok" (with ctest's count, and each test that did not run), or "FAILED"
#       and then the log, less ninja's progress lines and ctest's passing tests.
#       A needed step's failure ends the script at once (what follows needs it).
#   steps_verdict
#       prints the last line: how many steps passed and failed, and which failed;
#       returns non-zero where any did.
# COMMAND runs in this shell (a function may set variables); its exit status is
# what counts, so a function chains its commands with &&.
steps_logs=${steps_logs:-build/test-logs}
steps_passed=0
steps_failed=()

step() {
  local needed=0 name log start status=0
  if [ "$1" = --needed ]; then needed=1; shift; fi
  name=$1
  shift
  mkdir -p "$steps_logs"
  log=$steps_logs/$(tr -cs 'A-Za-z0-9._-' '_' <<< "$name" | sed 's/_$//').log
  start=$SECONDS
  "$@" > "$log" 2>&1 < /dev/null || status=$?
  if [ $status -eq 0 ]; then
    steps_passed=$((steps_passed + 1))
    printf 'ok      %s (%d s%s)\n' "$name" $((SECONDS - start)) "$(step_count "$log")"
    # A test that ctest skipped or did not run is not a pass: each one is named.
    sed -n '/^The following tests did not run:/,/^$/ { /^[[:space:]]*[0-9]/ s/^[[:space:]]*/          not run: /p }' "$log"
  else
    steps_failed+=("$name")
    printf 'FAILED  %s (exit %d, %d s); its output, all of it in %s:\n' "$name" $status $((SECONDS - start)) "$log"
    grep -v -E -e '^\[[0-9]+/[0-9]+\] ' -e '^ +Start +[0-9]+: ' -e '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' \
      "$log" | sed 's/^/  | /'
    if [ $needed -eq 1 ]; then
      steps_verdict
      exit 1
    fi
  fi
}

# ", N tests" where the log ends as ctest's does.
step_count() {
  sed -n 's/^[0-9]*% tests passed, [0-9]* tests failed out of \([0-9]*\)$/, \1 tests/p' "$1" | tail -n 1
}

steps_verdict() {
  if [ ${#steps_failed[@]} -eq 0 ]; then
    echo "steps: $steps_passed passed, 0 failed"
    return 0
  fi
  local IFS=,
  echo "steps: $steps_passed passed, ${#steps_failed[@]} failed (failed:${steps_failed[*]/#/ })"
  return 1
}
