#!/bin/sh
# Runs a GoogleTest program, possibly behind a launcher (app/tests/support/isolated.sh), and fails
# when it fails or when not one case passed: GoogleTest exits 0 when its filter matches nothing.
set -u
GTEST_COLOR=no
export GTEST_COLOR
log=$(mktemp) || exit 1
trap 'rm -f "$log" "$log.status"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
{
  "$@"
  echo $? >"$log.status"
} 2>&1 | tee "$log"
status=$(cat "$log.status" 2>/dev/null || echo 1)
if [ "$status" != 0 ]; then
  exit "$status"
fi
if ! grep -Eq '^\[  PASSED  \] [1-9][0-9]* tests?\.' "$log"; then
  echo "gtest_some_passed: no test case passed (the filter matched nothing, or every case was skipped)" >&2
  exit 1
fi
