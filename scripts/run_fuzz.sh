#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer build one after the other, each for a bounded time,
# from the seeds in fuzz/corpus/<target>/. New inputs go to <build>/fuzz/scratch/<target>/,
# crashes to <build>/fuzz/artifacts/<target>/. Usage: run_fuzz.sh BUILD_DIR SECONDS [TARGET...]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?build folder}"
seconds="${2:-60}"
shift 2 || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/fuzz/fuzz_*; do
    [ -x "$f" ] && targets+=("$(basename "$f")")
  done
fi
# Qt's process-wide font caches stay until exit; anything else that leaks still fails the run.
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
status=0
for t in "${targets[@]}"; do
  scratch="$build/fuzz/scratch/$t"
  artifacts="$build/fuzz/artifacts/$t"
  mkdir -p "$scratch" "$artifacts" "$root/fuzz/corpus/$t"
  log="$build/fuzz/$t.log"
  echo "== $t for ${seconds}s (log: $log)"
  nice -n 10 "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$scratch" "$root/fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$log" | sed "s/^/   /"
  if [ $rc -ne 0 ]; then
    echo "   FAILED (exit $rc); crash inputs in $artifacts"
    status=1
  fi
done
exit $status
