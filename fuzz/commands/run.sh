#!/usr/bin/env bash
# Builds the command-call fuzz target with clang (ASan + UBSan) and runs it for
# a while. Usage: fuzz/commands/run.sh [seconds, default 60]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
source fuzz/lib.sh
configure_fuzz_build
cmake --build "$build" -j "${QUOR_JOBS:-4}" --target command_args_fuzz
corpus="$build/corpus/command_args_fuzz"
mkdir -p "$corpus"
printf 'set_sync_host\n{"enabled":true,"port":1024}' >"$corpus/seed-sync-host"
printf 'clear_storage_before\n{"beforeMs":1500}' >"$corpus/seed-clear"
printf 'set_wallpaper\n{"filePath":null}' >"$corpus/seed-wallpaper"
"$build/fuzz/commands/command_args_fuzz" -max_total_time="$seconds" -max_len=4096 "$corpus"
