#!/usr/bin/env bash
# Installs what this machine lacks and builds vantomir into the current Python.
#
#   scripts/install.sh           the library and its system libraries
#   scripts/install.sh --test    also the test tools (and Dask, for its tests)
#   scripts/install.sh --bench   also the benchmark peers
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
    *) echo "usage: $0 [--test] [--bench]" >&2; exit 2 ;;
  esac
done

debian_packages=(g++ libtbb-dev libicu-dev libsimdjson-dev libabsl-dev wamerican)
# Real text for the benchmarks: country names in many scripts, and the
# sentences of the fortune cookies (the full collection for the BM25 corpora).
[[ " ${extras[*]} " == *" bench "* ]] && debian_packages+=(iso-codes fortunes-min fortunes)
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
