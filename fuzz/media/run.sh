#!/usr/bin/env bash
# Builds the image fuzz targets with clang and runs each for a while, from
# the seeds in fuzz/media/corpus. Usage: fuzz/media/run.sh [seconds, default 30]
set -euo pipefail
cd "$(dirname "$0")/../.."
source fuzz/lib.sh
run_fuzz_targets "${1:-30}" 40000 media_qr_frame_fuzz
