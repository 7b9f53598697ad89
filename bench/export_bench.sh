#!/usr/bin/env bash
# Builds postrake and its benchmark helpers optimised (RelWithDebInfo), then runs the
# end-to-end benchmark (bench/export_bench.py; its arguments pass through, e.g.
# --sizes 1000 --runs 3): postrake beside mbsync, the bare fetch loop and a Python version, on
# loopback, behind a delay proxy (20 ms round trip) and behind one that also limits the rate
# (100 Mbit/s each way, --rate-mbit), where postrake and mbsync also run compressed; with the
# fetch window swept and postrake's CPU time beside GMime's. The report is printed and kept in
# bench/results/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${VELLUMORA_BUILD_DIR:-build/bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMORA_QT=OFF -DVELLUMORA_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" \
  --target postrake export_fetch_loop export_window delay_proxy bench_loader >/dev/null
python3 bench/export_bench.py "$build/exporter/postrake" "$build/bench/export_fetch_loop" \
  --export-window "$build/bench/export_window" --delay-proxy "$build/bench/delay_proxy" \
  --bench-loader "$build/bench/bench_loader" "$@"
