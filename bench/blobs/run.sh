#!/usr/bin/env bash
# Builds and runs the blob comparison: hashing against b3sum, add_path against
# cp, a verified transfer on loopback against a plain TCP copy.
# Usage: bench/blobs/run.sh [MiB, default 1024] [steps] [rounds] (see compare.cpp)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QUOR_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${QUOR_JOBS:-3}" --target blobs_compare
"$build/bench/blobs/blobs_compare" "${@:-1024}"
