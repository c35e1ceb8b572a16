#!/usr/bin/env bash
# Builds the extension with AddressSanitizer and UndefinedBehaviorSanitizer
# into a separate folder and runs the test suite against that build.
# Run scripts/install.sh --test first.  Extra arguments go to pytest.
# LeakSanitizer checks every process at exit (VANTOMIR_DETECT_LEAKS=0 turns
# it off); scripts/lsan.supp names the interpreter's own allocations that
# live until exit.  VANTOMIR_SANITIZED_SITE installs elsewhere than
# build/sanitized-site.
set -euo pipefail
cd "$(dirname "$0")/.."

python=${PYTHON:-python3}
target=${VANTOMIR_SANITIZED_SITE:-build/sanitized-site}
rm -rf "$target"
PIP_ROOT_USER_ACTION=ignore VANTOMIR_SANITIZE=ON VANTOMIR_PROBES=ON "$python" -m pip install -q --disable-pip-version-check --no-build-isolation \
  --no-deps --target "$target" -Cbuild-dir=build/sanitized -Ccmake.build-type=Debug .

# libstdc++ is preloaded with the sanitizer runtime: the interpreter does not
# link it, and the runtime's interception of C++ throws needs it present from
# the start (a bad_alloc raised as MemoryError would abort the run otherwise).
asan="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
# The interpreter itself, not a wrapper script (a version manager's shim)
# whose shell would be leak-checked too.
python=$("$python" -c 'import sys; print(sys.executable)')
export ASAN_OPTIONS=detect_leaks=${VANTOMIR_DETECT_LEAKS:-1}:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export PYTHONMALLOC=malloc
case $target in /*) ;; *) target="$PWD/$target" ;; esac
export PYTHONPATH="$target${PYTHONPATH:+:$PYTHONPATH}"
LD_PRELOAD="$asan" "$python" -c 'import _vantomir, sys; assert _vantomir.__file__.startswith(sys.argv[1]), _vantomir.__file__' "$target"
LD_PRELOAD="$asan" "$python" -m pytest -q -p no:cacheprovider tests "$@"
