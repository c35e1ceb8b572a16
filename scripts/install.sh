#!/usr/bin/env bash
# Installs what this machine lacks and builds vantomir into the current Python.
#
#   scripts/install.sh           the library and its system libraries
#   scripts/install.sh --test    also the test tools (and Dask, for its tests) and the
#                                test-only probe library
#   scripts/install.sh --bench   also the benchmark peers
#   scripts/install.sh --fuzz    also clang, libFuzzer and atheris (fuzzing/)
#
# Safe to run again: Debian packages are installed only when absent, and the
# build directory is reused, so a second run rebuilds only what changed.
# One line per stage; the tools' own output is shown only when they fail.
set -euo pipefail
cd "$(dirname "$0")/.."

python=${PYTHON:-python3}
extras=()
for arg in "$@"; do
  case "$arg" in
    --test) extras+=(test dask) ;;
    --bench) extras+=(bench) ;;
    --fuzz) extras+=(fuzz) ;;
    *) echo "usage: $0 [--test] [--bench] [--fuzz]" >&2; exit 2 ;;
  esac
done
wants() { [[ " ${extras[*]} " == *" $1 "* ]]; }

# pip run as root warns on every call; installing into the interpreter that
# runs this script is the point here.
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1

# Runs a command with its output kept aside, shown only if it fails.
quietly() {
  local log status=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  if [ $status -ne 0 ]; then
    cat "$log" >&2
    echo "install.sh: failed: $*" >&2
  fi
  rm -f "$log"
  return $status
}

debian_packages=(g++ libtbb-dev libicu-dev libsimdjson-dev libabsl-dev libhwy-dev libstemmer-dev wamerican)
# The demo's data: country names in many languages and the fortune cookies
# (the full collection: the demo searches its computer fortunes).
debian_packages+=(iso-codes fortunes)
# Real text for the benchmarks: country names in many scripts, and the
# sentences of the fortune cookies (the full collection for the BM25 corpora).
# The section-1 manual pages for the known-item search benchmark.
wants bench && debian_packages+=(iso-codes fortunes-min fortunes manpages man-db)
# The kernel fuzz harnesses are built with clang's libFuzzer and sanitizers.
wants fuzz && debian_packages+=(clang libclang-rt-14-dev)
missing=()
for package in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing Debian packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  quietly $sudo apt-get update -qq
  quietly $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

echo "installing the build tools"
quietly "$python" -m pip install -q "scikit-build-core>=0.10" "cmake>=3.24" ninja

# The tests also reach some kernels through a C library of entry points of
# their own (tests/probes), built beside the extension only for them.
wants test && export VANTOMIR_PROBES=ON
echo "building the extension (about 3 minutes on 2 cores; a rebuild takes seconds)"
quietly "$python" -m pip install -q --no-build-isolation .

# The extras' packages straight from pyproject.toml, so that asking for
# them does not build the extension a second time.
extra_requirements() {
  "$python" - "$@" <<'PY'
import sys, tomllib
extras = tomllib.load(open("pyproject.toml", "rb"))["project"]["optional-dependencies"]
print("\n".join(sorted({r for name in sys.argv[1:] for r in extras[name]})))
PY
}
install_extra() {
  local label=$1
  shift
  local requirements=()
  mapfile -t requirements < <(extra_requirements "$@")
  echo "installing $label"
  quietly "$python" -m pip install -q "${requirements[@]}"
}
wants test && install_extra "test tools" test dask
wants bench && install_extra "benchmark peers" bench
# recordlinkage pins pandas below 3: installed without its dependencies
# (the bench extra brings the ones it needs), so that it never downgrades
# the pandas a user already has.
wants bench && quietly "$python" -m pip install -q --no-deps recordlinkage
wants fuzz && install_extra "fuzzing tools" fuzz
echo "vantomir is installed: $("$python" -c 'import vantomir, sys; sys.stdout.write(vantomir.__file__)')"
