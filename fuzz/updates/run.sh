#!/usr/bin/env bash
# Builds the update check's fuzz targets with clang and runs each for a while
# (apt-get install clang-16 libclang-rt-16-dev).
# Usage: fuzz/updates/run.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/../.."
source fuzz/lib.sh
run_fuzz_targets "${1:-30}" 4096 updates_minisign_fuzz updates_version_fuzz
