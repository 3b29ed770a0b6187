#!/usr/bin/env bash
# Builds the core fuzz targets with clang and runs each for a while
# (apt-get install clang-16 libclang-rt-16-dev). clang 16 implements what
# libstdc++'s std::expected needs but does not yet announce it in
# __cpp_concepts, so the macro is raised for this build.
# Usage: fuzz/core/run.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-30}
build=${QUOR_FUZZ_BUILD_DIR:-build/fuzz}
CC=${QUOR_FUZZ_CC:-clang-16} CXX=${QUOR_FUZZ_CXX:-clang++-16} cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -D__cpp_concepts=202002L -Wno-builtin-macro-redefined" \
  -DQUOR_SANITIZE=ON -DQUOR_FUZZ=ON -DQUOR_TESTS=OFF -DQUOR_BENCH=OFF >/dev/null
targets=(core_base64_fuzz core_base32_fuzz core_public_key_fuzz core_short_code_fuzz core_frame_fuzz
  core_phrase_fuzz core_host_code_fuzz)
cmake --build "$build" -j "${QUOR_JOBS:-4}" --target "${targets[@]}"
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  echo "== $t for ${seconds}s"
  "$build/fuzz/core/$t" -max_total_time="$seconds" -max_len=256 "$corpus"
done
