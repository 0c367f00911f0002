#!/usr/bin/env bash
# Runs every fuzz harness of a KTX_FUZZ build tree for FUZZ_SECONDS on a fresh copy of its
# seed corpus, at most FUZZ_JOBS at a time. Everything a run writes (new corpus entries,
# crash inputs, logs, scratch files) stays under <tree>/fuzz-runs; the source tree is only
# read. Exits non-zero when any harness reported a finding.
set -euo pipefail

tree=${1:?usage: run_fuzz.sh BUILD_TREE}
seconds=${FUZZ_SECONDS:-20}
jobs=${FUZZ_JOBS:-4}
here=$(cd "$(dirname "$0")" && pwd)
harness_dir=$tree/tests/fuzz
runs=$(mkdir -p "$tree/fuzz-runs" && cd "$tree/fuzz-runs" && pwd)

run_one() {
  local name=$1 dir=$runs/$1
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/tmp" "$dir/artifacts"
  cp -R "$here/corpus/$name/." "$dir/corpus/"
  if TMPDIR=$dir/tmp "$harness_dir/$name" -max_total_time="$seconds" -timeout=25 \
      -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" \
      >"$dir/log" 2>&1; then
    echo "$name: ok, $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" |
      grep -o '[0-9]*$') runs"
  else
    echo "$name: FINDING (log: $dir/log)"
    tail -n 40 "$dir/log"
    return 1
  fi
}
export -f run_one
export here harness_dir runs seconds

summary=$runs/summary
xargs -P "$jobs" -I{} bash -c 'run_one {}' <"$harness_dir/harnesses.txt" | tee "$summary" || true
passed=$(grep -c ': ok, ' "$summary" || true)
failed=$(( $(grep -c . "$harness_dir/harnesses.txt") - passed ))
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
