#!/usr/bin/env bash
# Builds the JSON reader fuzz target with clang (ASan + UBSan) and runs it.
# clang 16 implements what libstdc++'s std::expected needs but does not yet
# announce it in __cpp_concepts, so the macro is raised for this build.
# Usage: fuzz/json/run.sh [seconds, default 60]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
source fuzz/lib.sh
configure_fuzz_build
cmake --build "$build" -j "${QUOR_JOBS:-4}" --target json_reader_fuzz
corpus="$build/corpus/json_reader_fuzz"
mkdir -p "$corpus"
"$build/fuzz/json/json_reader_fuzz" -max_total_time="$seconds" -max_len=4096 \
  -dict=fuzz/json/json.dict "$corpus" fuzz/json/corpus
