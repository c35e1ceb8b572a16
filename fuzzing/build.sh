#!/usr/bin/env bash
# Builds the kernel fuzz harnesses with clang and libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer, into build/fuzzing/ (apart
# from the extension's build).  A harness is rebuilt only when it or a
# source of the project is newer than its binary.
#
#   fuzzing/build.sh [harness ...]     default: every fuzzing/harness_*.cpp
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=${CXX_FUZZ:-clang++}
out=build/fuzzing
mkdir -p "$out"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -Wall -Wextra
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -Isrc -Ifuzzing)
python_include=$(python3 -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
absl_libs=$(pkg-config --libs absl_flat_hash_map absl_flat_hash_set absl_hash)

# The project sources each harness needs beside its header-only kernels,
# and the libraries they bring.
sources_for() {
  case "$1" in
    harness_partial_ratio) echo "src/fuzz/partial_ratio.cpp src/algorithms/simd_kernels.cpp" ;;
    harness_edit_trace|harness_editops) echo "src/editops/conversions.cpp" ;;
    harness_tokenise) echo "src/search/tokenise.cpp src/fuzz/tokens.cpp" ;;
    harness_filter) echo "src/filter/filter_ast.cpp src/filter/filter_parse.cpp src/filter/json_error.cpp src/filter/record_store.cpp src/parallel/pool.cpp" ;;
    *) echo "" ;;
  esac
}
libs_for() {
  case "$1" in
    # The fuzz ratio headers declare the Python-facing dispatch beside the
    # plain search; nothing of the interpreter is called.
    harness_partial_ratio) echo "-I$python_include $(python3-config --ldflags --embed) -licuuc -lhwy" ;;
    harness_tokenise) echo "-licui18n -licuuc -licudata" ;;
    harness_filter) echo "-lsimdjson -ltbb" ;;
    *) echo "" ;;
  esac
}

if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for f in fuzzing/harness_*.cpp; do names+=("$(basename "$f" .cpp)"); done
fi

# Sources a harness may depend on: the project's, the shared harness
# headers and its own file.
newest_shared=$({ find src -name '*.hpp' -o -name '*.cpp'; find fuzzing -maxdepth 1 -name '*.hpp'; } |
                xargs stat -c %Y | sort -n | tail -1)
for name in "${names[@]}"; do
  binary="$out/$name"
  newest=$(stat -c %Y "fuzzing/$name.cpp")
  [ "$newest_shared" -gt "$newest" ] && newest=$newest_shared
  if [ -x "$binary" ] && [ "$(stat -c %Y "$binary")" -ge "$newest" ]; then
    continue
  fi
  echo "building $name" >&2
  # shellcheck disable=SC2046
  "$cxx" "${flags[@]}" $(libs_for "$name" | grep -o -- '-I[^ ]*' || true) \
    "fuzzing/$name.cpp" $(sources_for "$name") -o "$binary" \
    $(libs_for "$name" | sed 's/-I[^ ]*//g') $absl_libs
done
