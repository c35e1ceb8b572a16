#!/usr/bin/env bash
# Installs what this machine lacks and builds vantomir into the current Python.
#
#   scripts/install.sh           the library and its system libraries
#   scripts/install.sh --test    also the test tools (and Dask, for its tests)
#   scripts/install.sh --bench   also the benchmark peers
#   scripts/install.sh --fuzz    also clang, libFuzzer and atheris (fuzzing/)
#
# Safe to run again: Debian packages are installed only when absent, and the
# build directory is reused, so a second run rebuilds only what changed.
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

debian_packages=(g++ libtbb-dev libicu-dev libsimdjson-dev libabsl-dev libhwy-dev libstemmer-dev wamerican)
# The demo's data: country names in many languages and the fortune cookies.
debian_packages+=(iso-codes fortunes-min)
# Real text for the benchmarks: country names in many scripts, and the
# sentences of the fortune cookies (the full collection for the BM25 corpora).
[[ " ${extras[*]} " == *" bench "* ]] && debian_packages+=(iso-codes fortunes-min fortunes manpages man-db)
# The kernel fuzz harnesses are built with clang's libFuzzer and sanitizers.
[[ " ${extras[*]} " == *" fuzz "* ]] && debian_packages+=(clang libclang-rt-14-dev)
missing=()
for package in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$python" -m pip install -q --disable-pip-version-check \
  "scikit-build-core>=0.10" "cmake>=3.24" ninja
target="."
if [ ${#extras[@]} -gt 0 ]; then
  target=".[$(IFS=,; echo "${extras[*]}")]"
fi
"$python" -m pip install -q --disable-pip-version-check --no-build-isolation "$target"
# recordlinkage pins pandas below 3: installed without its dependencies
# (the bench extra brings the ones it needs), so that it never downgrades
# the pandas a user already has.
if [[ " ${extras[*]} " == *" bench "* ]]; then
  "$python" -m pip install -q --disable-pip-version-check --no-deps recordlinkage
fi
