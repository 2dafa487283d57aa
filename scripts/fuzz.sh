#!/usr/bin/env bash
# Runs the fuzz targets built in FUZZ_BUILD for SECONDS each, from the
# corpus kept in tests/fuzz/corpus/<target>/ (read only: what a run finds
# new goes to FUZZ_BUILD/corpus/<target>/, and a failing input to
# FUZZ_BUILD/findings/). Memory is bounded (2 GB), and an input that takes
# more than 10 s counts as a hang.
# Usage: scripts/fuzz.sh FUZZ_BUILD SECONDS TARGET...
# Exits non-zero, naming the target and the input, when one fails.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: scripts/fuzz.sh FUZZ_BUILD SECONDS TARGET...}" && pwd)
seconds=${2:?usage: scripts/fuzz.sh FUZZ_BUILD SECONDS TARGET...}
shift 2

export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:print_stacktrace=1:halt_on_error=1"

status=0
for target in "$@"; do
  binary="$build/tests/fuzz/fuzz_$target"
  seeds="$root/tests/fuzz/corpus/$target"
  work="$build/corpus/$target"
  findings="$build/findings"
  log="$build/fuzz-$target.log"
  [ -x "$binary" ] || { echo "fuzz: FAILED: no $binary (make fuzz builds it)" >&2; exit 1; }
  mkdir -p "$work" "$findings" "$seeds"
  echo "fuzz: $target for ${seconds} s ..."
  if "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=1048576 \
       -print_final_stats=1 -artifact_prefix="$findings/$target-" "$work" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1)
    echo "fuzz: ok: $target, ${runs:-?} runs, ${cov:-cov: ?}"
  else
    echo "fuzz: FAILED: $target: $(grep -E '^==[0-9]+==ERROR|runtime error|deadly signal|Test unit written' "$log" | head -3 | tr '\n' ' ') (see $log)" >&2
    status=1
  fi
done
exit $status
