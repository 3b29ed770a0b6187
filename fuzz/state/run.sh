#!/usr/bin/env bash
# Builds the application-state fuzz targets with clang (ASan + UBSan) and runs
# each for a while. Usage: fuzz/state/run.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
build=${QUOR_FUZZ_BUILD_DIR:-build/fuzz}
CC=${QUOR_FUZZ_CC:-clang-16} CXX=${QUOR_FUZZ_CXX:-clang++-16} cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -D__cpp_concepts=202002L -Wno-builtin-macro-redefined" \
  -DQUOR_SANITIZE=ON -DQUOR_FUZZ=ON -DQUOR_TESTS=OFF -DQUOR_BENCH=OFF >/dev/null
for target in state_files_fuzz relay_url_fuzz presence_fuzz; do
  cmake --build "$build" -j "${QUOR_JOBS:-4}" --target "$target"
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  "$build/fuzz/state/$target" -max_total_time="$seconds" -max_len=4096 "$corpus"
done
