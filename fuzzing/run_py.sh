#!/usr/bin/env bash
# Entry-point fuzzing with atheris, each script in fuzzing/py/ in two passes:
#  1. coverage-guided, for a bounded time (default 30 s per script), against
#     the extension as installed (scripts/install.sh);
#  2. everything that pass kept, and the committed corpus, replayed against
#     the extension built with AddressSanitizer and UndefinedBehaviorSanitizer
#     (the build of scripts/sanitize.sh, whose build directory it shares),
#     followed by a short stretch of mutation there.
# atheris cannot take its coverage from a process that runs g++'s ASan
# runtime (the runtime claims the coverage hooks), hence the split.
# Fails on a crash, a sanitizer report, a SystemError or a broken check; the
# input is left in build/fuzzing/crashes/.
#
#   fuzzing/run_py.sh [seconds]
#
# VANTOMIR_FUZZ_SEED fixes the fuzzer's seed, as in fuzzing/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
seed=${VANTOMIR_FUZZ_SEED:-0}
python=${PYTHON:-python3}
site=build/fuzz-sanitized-site
out=build/fuzzing
mkdir -p "$out/crashes" "$out/logs"

rm -rf "$site"
PIP_ROOT_USER_ACTION=ignore VANTOMIR_SANITIZE=ON VANTOMIR_PROBES=ON "$python" -m pip install -q --disable-pip-version-check --no-build-isolation \
  --no-deps --target "$site" -Cbuild-dir=build/sanitized -Ccmake.build-type=Debug .

# As in scripts/sanitize.sh: the g++ runtime and libstdc++ preloaded, the
# interpreter's allocations made visible to it.
asan="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A zero hash key makes the interpreter's hash of bytes the SipHash-1-3
# that the record hashes are checked against.
export PYTHONHASHSEED=0
plain_path="$PWD/fuzzing/py${PYTHONPATH:+:$PYTHONPATH}"
sanitized_path="$PWD/$site:$plain_path"
PYTHONPATH="$plain_path" "$python" -c \
  'import _vantomir; assert "fuzz-sanitized-site" not in _vantomir.__file__, _vantomir.__file__'
PYTHONPATH="$sanitized_path" PYTHONMALLOC=malloc LD_PRELOAD="$asan" "$python" -c \
  'import _vantomir; assert "fuzz-sanitized-site" in _vantomir.__file__, _vantomir.__file__'

stat() { grep -o "stat::$1: *[0-9]*" "$2" | grep -o '[0-9]*$' || echo "-"; }

failed=()
summary="$out/logs/py-summary.txt"
printf '%-16s %12s %8s %14s %8s\n' script "guided runs" "exec/s" "sanitized runs" "exec/s" >"$summary"
for script in fuzzing/py/fuzz_*.py; do
  name=$(basename "$script" .py)
  work="$out/py-work/$name"
  mkdir -p "$work" "fuzzing/py/corpus/$name"
  guided="$out/logs/py-$name.log"
  sanitized="$out/logs/py-$name-sanitized.log"
  if ! PYTHONPATH="$plain_path" "$python" "$script" "$work" "fuzzing/py/corpus/$name" \
      -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 -seed="$seed" \
      -artifact_prefix="$out/crashes/$name-" >"$guided" 2>&1; then
    failed+=("$name")
  fi
  if ! PYTHONPATH="$sanitized_path" PYTHONMALLOC=malloc LD_PRELOAD="$asan" "$python" "$script" \
      "$work" "fuzzing/py/corpus/$name" -max_total_time=$((seconds / 3 + 1)) -timeout=60 \
      -rss_limit_mb=8192 -print_final_stats=1 -seed="$seed" \
      -artifact_prefix="$out/crashes/$name-sanitized-" >"$sanitized" 2>&1; then
    failed+=("$name (sanitized)")
  fi
  printf '%-16s %12s %8s %14s %8s\n' "$name" \
    "$(stat number_of_executed_units "$guided")" "$(stat average_exec_per_sec "$guided")" \
    "$(stat number_of_executed_units "$sanitized")" "$(stat average_exec_per_sec "$sanitized")" \
    >>"$summary"
done
cat "$summary"

if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "== $name failed; see $out/logs/ and $out/crashes/" >&2
  done
  exit 1
fi
