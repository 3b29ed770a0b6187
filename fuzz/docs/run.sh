#!/usr/bin/env bash
# Builds the document-sync and broadcast fuzz targets with clang and runs each
# for a while (apt-get install clang-16 libclang-rt-16-dev). clang 16 handles
# libstdc++'s std::expected but does not announce it in __cpp_concepts, so the
# macro is raised for this build.
# Usage: fuzz/docs/run.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/../.."
source fuzz/lib.sh
run_fuzz_targets "${1:-30}" 4096 docs_sync_frame_fuzz docs_reconcile_message_fuzz docs_push_fuzz docs_ticket_fuzz docs_ingest_fuzz docs_fetch_fuzz gossip_frame_fuzz
