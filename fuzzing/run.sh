#!/usr/bin/env bash
# Runs every kernel fuzz harness for a bounded time (default 45 s each), two
# at a time, starting from the committed corpus in fuzzing/corpus/<harness>/
# (which also replays every regression input kept there).  Fails when any
# harness finds a crash, a sanitizer report or a disagreement with its
# reference; the input that did it is left in build/fuzzing/crashes/ and
# belongs, once fixed, in the harness's corpus.
#
#   fuzzing/run.sh [seconds]
#
# VANTOMIR_FUZZ_SEED fixes libFuzzer's seed (CI sets one, so that a run is
# repeatable); unset or 0, every run draws its own.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-45}
seed=${VANTOMIR_FUZZ_SEED:-0}
bash fuzzing/build.sh

out=build/fuzzing
mkdir -p "$out/crashes" "$out/logs"

# Longest input per harness: enough for multi-word patterns and the banded
# backtrace, short enough for the plain references to keep up.
max_len_for() {
  case "$1" in
    harness_damerau|harness_editops) echo 600 ;;
    harness_partial_ratio|harness_siphash) echo 320 ;;
    harness_lcs|harness_levenshtein|harness_osa|harness_jaro) echo 1400 ;;
    harness_edit_trace) echo 2600 ;;
    *) echo 1000 ;;
  esac
}
dict_for() {
  case "$1" in
    harness_filter) echo "-dict=fuzzing/dict/filter.dict" ;;
    harness_tokenise) echo "-dict=fuzzing/dict/tokenise.dict" ;;
    *) echo "" ;;
  esac
}

run_one() {
  local name=$1
  local work="$out/work/$name"
  mkdir -p "$work" "fuzzing/corpus/$name"
  # New units go to the scratch directory; the committed corpus is only read.
  # shellcheck disable=SC2046
  "$out/$name" "$work" "fuzzing/corpus/$name" \
    -max_total_time="$seconds" -max_len="$(max_len_for "$name")" \
    -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1024 -seed="$seed" \
    -print_final_stats=1 -artifact_prefix="$out/crashes/$name-" \
    $(dict_for "$name") >"$out/logs/$name.log" 2>&1
}

names=()
for f in fuzzing/harness_*.cpp; do names+=("$(basename "$f" .cpp)"); done

failed=()
pids=()
running=()
finish() {
  local i=$1
  if ! wait "${pids[$i]}"; then failed+=("${running[$i]}"); fi
}
for name in "${names[@]}"; do
  running+=("$name")
  run_one "$name" &
  pids+=($!)
  # Two harnesses at a time, one per core.
  if [ ${#pids[@]} -ge 2 ]; then
    finish 0
    finish 1
    pids=()
    running=()
  fi
done
for i in "${!pids[@]}"; do finish "$i"; done

printf '%-24s %14s %10s %8s\n' harness executions "exec/s" "new"
for name in "${names[@]}"; do
  log="$out/logs/$name.log"
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "-")
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "-")
  added=$(grep -o 'stat::new_units_added: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "-")
  printf '%-24s %14s %10s %8s\n' "$name" "$runs" "$rate" "$added"
done

if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "== $name failed; the end of its log:" >&2
    tail -n 40 "$out/logs/$name.log" >&2
  done
  exit 1
fi
