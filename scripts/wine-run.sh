#!/usr/bin/env bash
# Runs a Windows test program under Wine for ctest.
#
# Once in a great many starts, on a loaded machine, Wine gives up on a
# program before it runs a line of it: a non-zero status in no time and not
# a byte written (seen once in a whole Windows suite that passes otherwise).
# A test program always writes something, even one that crashes in its first
# test (GoogleTest names the test before it runs it), so a silent failure is
# Wine's, not the test's: such a start is tried again, twice at most, and
# said on stderr. Any other outcome, a real failure among them, is passed on
# as it came.
# Usage: scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
set -u
wine=/usr/lib/wine/wine64

out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT

for attempt in 1 2 3; do
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -eq 3 ]; then
    break
  fi
  echo "wine-run: $1 stopped with status $status before writing anything; starting it again" >&2
  sleep 1
done

cat "$out"
cat "$err" >&2
exit "$status"
