#!/usr/bin/env bash
# Builds the Standard client's fuzz targets with clang and runs each for a
# while, from the seeds in fuzz/standard/corpus.
# Usage: fuzz/standard/run.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/../.."
source fuzz/lib.sh
run_fuzz_targets "${1:-30}" 4096 standard_cache_rows_fuzz
