#!/usr/bin/env bash
# Builds the transport's fuzz targets with clang and runs each for a while
# (apt-get install clang-16 libclang-rt-16-dev).
# Usage: fuzz/net/run.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/../.."
source fuzz/lib.sh
run_fuzz_targets "${1:-30}" 4096 net_relay_frame_fuzz net_node_addr_fuzz net_udp_probe_fuzz net_lan_fuzz net_packet_fuzz net_disco_fuzz net_relay_url_fuzz
