#!/usr/bin/env bash
# Builds the command-call fuzz target with clang (ASan + UBSan) and runs it for
# a while. Usage: fuzz/commands/run.sh [seconds, default 60]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
build=${QUOR_FUZZ_BUILD_DIR:-build/fuzz}
CC=${QUOR_FUZZ_CC:-clang-16} CXX=${QUOR_FUZZ_CXX:-clang++-16} cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -D__cpp_concepts=202002L -Wno-builtin-macro-redefined" \
  -DQUOR_SANITIZE=ON -DQUOR_FUZZ=ON -DQUOR_TESTS=OFF -DQUOR_BENCH=OFF >/dev/null
cmake --build "$build" -j "${QUOR_JOBS:-4}" --target command_args_fuzz
corpus="$build/corpus/command_args_fuzz"
mkdir -p "$corpus"
printf 'set_sync_host\n{"enabled":true,"port":1024}' >"$corpus/seed-sync-host"
printf 'clear_storage_before\n{"beforeMs":1500}' >"$corpus/seed-clear"
printf 'set_wallpaper\n{"filePath":null}' >"$corpus/seed-wallpaper"
"$build/fuzz/commands/command_args_fuzz" -max_total_time="$seconds" -max_len=4096 "$corpus"
