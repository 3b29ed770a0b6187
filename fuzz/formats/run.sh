#!/usr/bin/env bash
# Builds the record-format fuzz targets (peer messages, event frames, files) with clang and runs each for a while
# (apt-get install clang-16 libclang-rt-16-dev); see fuzz/core/run.sh for the
# clang 16 note. Usage: fuzz/formats/run.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-30}
build=${QUOR_FUZZ_BUILD_DIR:-build/fuzz}
CC=${QUOR_FUZZ_CC:-clang-16} CXX=${QUOR_FUZZ_CXX:-clang++-16} cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -D__cpp_concepts=202002L -Wno-builtin-macro-redefined" \
  -DQUOR_SANITIZE=ON -DQUOR_FUZZ=ON -DQUOR_TESTS=OFF -DQUOR_BENCH=OFF >/dev/null
targets=(formats_peer_message_fuzz formats_frame_fuzz formats_file_fuzz)
cmake --build "$build" -j "${QUOR_JOBS:-4}" --target "${targets[@]}"
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  echo "== $t for ${seconds}s"
  "$build/fuzz/formats/$t" -max_total_time="$seconds" -max_len=4096 "$corpus"
done
