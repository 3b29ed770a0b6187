#!/usr/bin/env bash
# Builds the shell's fuzz targets with clang and runs each for a while (see
# fuzz/core/run.sh for the flags). Usage: fuzz/shell/run.sh [seconds, default 30]
set -euo pipefail
cd "$(dirname "$0")/../.."
source fuzz/lib.sh
run_fuzz_targets "${1:-30}" 1024 shell_accelerator_fuzz shell_page_request_fuzz
