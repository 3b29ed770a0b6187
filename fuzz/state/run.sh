#!/usr/bin/env bash
# Builds the application-state fuzz targets with clang (ASan + UBSan) and runs
# each for a while. Usage: fuzz/state/run.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
source fuzz/lib.sh
configure_fuzz_build
for target in state_files_fuzz relay_url_fuzz presence_fuzz; do
  cmake --build "$build" -j "${QUOR_JOBS:-4}" --target "$target"
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  "$build/fuzz/state/$target" -max_total_time="$seconds" -max_len=4096 "$corpus"
done
