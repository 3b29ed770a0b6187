#!/usr/bin/env bash
# Builds the document-sync and broadcast fuzz targets with clang and runs each
# for a while (apt-get install clang-16 libclang-rt-16-dev). clang 16 handles
# libstdc++'s std::expected but does not announce it in __cpp_concepts, so the
# macro is raised for this build.
# Usage: fuzz/docs/run.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-30}
build=${QUOR_FUZZ_BUILD_DIR:-build/fuzz}
CC=${QUOR_FUZZ_CC:-clang-16} CXX=${QUOR_FUZZ_CXX:-clang++-16} cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -D__cpp_concepts=202002L -Wno-builtin-macro-redefined" \
  -DQUOR_SANITIZE=ON -DQUOR_FUZZ=ON -DQUOR_TESTS=OFF -DQUOR_BENCH=OFF >/dev/null
targets=(docs_sync_frame_fuzz docs_reconcile_message_fuzz docs_push_fuzz docs_ticket_fuzz gossip_frame_fuzz)
cmake --build "$build" -j "${QUOR_JOBS:-4}" --target "${targets[@]}"
for t in "${targets[@]}"; do
  area=${t%%_*}
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  echo "== $t for ${seconds}s"
  "$build/fuzz/$area/$t" -max_total_time="$seconds" -max_len=4096 "$corpus"
done
