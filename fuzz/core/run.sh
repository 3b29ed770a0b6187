#!/usr/bin/env bash
# Builds the core fuzz targets with clang and runs each for a while
# (apt-get install clang-16 libclang-rt-16-dev). clang 16 implements what
# libstdc++'s std::expected needs but does not yet announce it in
# __cpp_concepts, so the macro is raised for this build.
# Usage: fuzz/core/run.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/../.."
source fuzz/lib.sh
run_fuzz_targets "${1:-30}" 256 core_base64_fuzz core_base32_fuzz core_public_key_fuzz core_short_code_fuzz core_frame_fuzz core_phrase_fuzz core_host_code_fuzz
run_fuzz_targets "${1:-30}" 4096 core_sealed_key_fuzz core_sealed_content_fuzz core_sealed_file_fuzz core_call_frame_fuzz core_sealed_invite_fuzz
