#!/usr/bin/env bash
# Builds the voice fuzz targets with clang and runs each for a while, from
# the seeds in fuzz/voice/corpus. Usage: fuzz/voice/run.sh [seconds, default 30]
set -euo pipefail
cd "$(dirname "$0")/../.."
source fuzz/lib.sh
run_fuzz_targets "${1:-30}" 70000 voice_control_fuzz voice_datagram_fuzz
