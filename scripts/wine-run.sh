#!/usr/bin/env bash
# Runs a Windows test program under Wine for ctest.
#
# Once in a great many starts Wine gives up on a program before it runs a
# line of it: a non-zero status within moments and not a byte written (seen
# once in a whole Windows suite that passes otherwise). A test program
# writes something before its first test, so a start that fails that way is
# Wine's, not the test's: it is tried again, twice at most, and said on
# stderr with its status and time (or in the file $WINE_RUN_NOTES, for a
# caller that checks the program's stderr line by line). Everything else passes through as it
# comes: the output as it is written (a test that hangs until ctest's
# timeout still shows where it stopped), a failure's status, and a death by
# a signal, which ctest reports as such.
# Usage: scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
set -u
wine=/usr/lib/wine/wine64

wrote=$(mktemp -d) || exit 1
child=
trap 'rm -rf "$wrote"' EXIT
trap '[ -n "$child" ] && kill -TERM "$child" 2>/dev/null' TERM INT
mkfifo "$wrote/stdout" "$wrote/stderr" || exit 1

# Copies its input to descriptor $1 and leaves the mark $2 once anything came.
pass_on() { local first; if IFS= read -r -d '' -n 1 first; then : >"$2"; printf '%s' "$first"; cat; fi >&"$1"; }

for attempt in 1 2 3; do
  started=$(date +%s%N)
  rm -f "$wrote/out" "$wrote/err"
  pass_on 1 "$wrote/out" <"$wrote/stdout" &
  outPid=$!
  pass_on 2 "$wrote/err" <"$wrote/stderr" &
  errPid=$!
  "$wine" "$@" >"$wrote/stdout" 2>"$wrote/stderr" &
  child=$!
  wait "$child"
  status=$?
  child=
  wait "$outPid" "$errPid"   # until the output has passed through
  elapsed=$((($(date +%s%N) - started) / 1000000))

  if [ "$status" -eq 0 ] || [ "$status" -gt 128 ] || [ -e "$wrote/out" ] || [ -e "$wrote/err" ] \
    || [ "$elapsed" -gt 2000 ] || [ "$attempt" -eq 3 ]; then
    break
  fi
  note="wine-run: $1 stopped with status $status after $elapsed ms without writing anything; starting it again"
  if [ -n "${WINE_RUN_NOTES:-}" ]; then echo "$note" >>"$WINE_RUN_NOTES"; else echo "$note" >&2; fi
  sleep 1
done

if [ "$status" -gt 128 ]; then
  rm -rf "$wrote"
  trap - EXIT TERM INT
  kill -s $((status - 128)) $$
fi
exit "$status"
