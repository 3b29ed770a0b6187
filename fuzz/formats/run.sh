#!/usr/bin/env bash
# Builds the record-format fuzz targets (peer messages, event frames, files,
# records inside them) with clang and runs each for a while
# (apt-get install clang-16 libclang-rt-16-dev); see fuzz/core/run.sh for the
# clang 16 note. Usage: fuzz/formats/run.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/../.."
source fuzz/lib.sh
run_fuzz_targets "${1:-30}" 4096 formats_peer_message_fuzz formats_frame_fuzz formats_file_fuzz formats_server_meta_fuzz \
  formats_shared_server_fuzz formats_refusal_fuzz formats_last_seen_fuzz
