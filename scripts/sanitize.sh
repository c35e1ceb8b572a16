#!/usr/bin/env bash
# Builds the extension with AddressSanitizer and UndefinedBehaviorSanitizer
# into a separate folder and runs the test suite against that build.
# Run scripts/install.sh --test first.  Extra arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."

python=${PYTHON:-python3}
target=build/sanitized-site
rm -rf "$target"
VANTOMIR_SANITIZE=ON "$python" -m pip install -q --disable-pip-version-check --no-build-isolation \
  --no-deps --target "$target" -Cbuild-dir=build/sanitized -Ccmake.build-type=Debug .

# libstdc++ is preloaded with the sanitizer runtime: the interpreter does not
# link it, and the runtime's interception of C++ throws needs it present from
# the start (a bad_alloc raised as MemoryError would abort the run otherwise).
asan="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
# The interpreter keeps many objects until exit; leaks are checked elsewhere.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export PYTHONMALLOC=malloc
export PYTHONPATH="$PWD/$target${PYTHONPATH:+:$PYTHONPATH}"
LD_PRELOAD="$asan" "$python" -c 'import _vantomir, sys; assert "sanitized-site" in _vantomir.__file__, _vantomir.__file__'
LD_PRELOAD="$asan" "$python" -m pytest -q -p no:cacheprovider tests "$@"
