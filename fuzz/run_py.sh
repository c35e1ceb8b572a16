#!/usr/bin/env bash
# Entry-point fuzzing with atheris: each script in fuzz/py/ for a bounded
# time (default 30 s each) against the extension built with AddressSanitizer
# and UndefinedBehaviorSanitizer (the build of scripts/sanitize.sh, whose
# build directory it shares).  Fails on a crash, a sanitizer report, a
# SystemError or a broken check; the input is left in build/fuzz/crashes/.
#
#   fuzz/run_py.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
python=${PYTHON:-python3}
site=build/fuzz-sanitized-site
out=build/fuzz
mkdir -p "$out/crashes" "$out/logs"

rm -rf "$site"
VANTOMIR_SANITIZE=ON "$python" -m pip install -q --disable-pip-version-check --no-build-isolation \
  --no-deps --target "$site" -Cbuild-dir=build/sanitized -Ccmake.build-type=Debug .

# As in scripts/sanitize.sh: the g++ runtime and libstdc++ preloaded, the
# interpreter's allocations made visible to it.  atheris brings its own
# libFuzzer; it runs on top of this runtime (the extension is checked by
# ASan and UBSan; coverage feedback comes from the Python side).
asan="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export PYTHONMALLOC=malloc
# A zero hash key makes the interpreter's hash of bytes the SipHash-1-3
# that the record hashes are checked against.
export PYTHONHASHSEED=0
export PYTHONPATH="$PWD/$site:$PWD/fuzz/py${PYTHONPATH:+:$PYTHONPATH}"
LD_PRELOAD="$asan" "$python" -c \
  'import _vantomir; assert "fuzz-sanitized-site" in _vantomir.__file__, _vantomir.__file__'

failed=()
printf '%-20s %14s %10s\n' script executions "exec/s" >"$out/logs/py-summary.txt"
for script in fuzz/py/fuzz_*.py; do
  name=$(basename "$script" .py)
  work="$out/py-work/$name"
  mkdir -p "$work" "fuzz/py/corpus/$name"
  log="$out/logs/py-$name.log"
  if ! LD_PRELOAD="$asan" "$python" "$script" "$work" "fuzz/py/corpus/$name" \
      -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$out/crashes/$name-" >"$log" 2>&1; then
    failed+=("$name")
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "-")
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "-")
  printf '%-20s %14s %10s\n' "$name" "$runs" "$rate" >>"$out/logs/py-summary.txt"
done
cat "$out/logs/py-summary.txt"

if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "== $name failed; the end of its log:" >&2
    tail -n 40 "$out/logs/py-$name.log" >&2
  done
  exit 1
fi
