#!/usr/bin/env bash
# Builds the record fuzz targets with clang and runs each for a while
# (apt-get install clang-16 libclang-rt-16-dev); see fuzz/core/run.sh for the
# clang 16 note. Usage: fuzz/records/run.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/../.."
source fuzz/lib.sh
run_fuzz_targets "${1:-30}" 4096 records_document_key_fuzz records_reader_fuzz
