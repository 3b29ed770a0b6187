#!/usr/bin/env bash
# Builds the fuzz targets of pasted and scanned codes with clang and runs
# each for a while, from the seeds in fuzz/p2p/corpus.
# Usage: fuzz/p2p/run.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/../.."
source fuzz/lib.sh
run_fuzz_targets "${1:-30}" 4096 p2p_join_code_fuzz p2p_pair_code_fuzz p2p_friend_code_fuzz
