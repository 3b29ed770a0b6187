#!/usr/bin/env bash
# Builds the blob transfer's fuzz targets with clang and runs each for a while
# (apt-get install clang-16 libclang-rt-16-dev; see fuzz/core/run.sh for the
# flags). Usage: fuzz/blobs/run.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/../.."
source fuzz/lib.sh
run_fuzz_targets "${1:-30}" 4096 blobs_request_fuzz blobs_holding_fuzz blobs_fetch_fuzz
