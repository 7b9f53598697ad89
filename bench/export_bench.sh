#!/usr/bin/env bash
# Builds postrake and the fetch loop optimised (-O2), then runs the end-to-end benchmark
# (bench/export_bench.py; its arguments pass through, e.g. --sizes 1000 --runs 3).
# The report is printed and kept in bench/results/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${VELLUMORA_BUILD_DIR:-build/bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMORA_QT=OFF -DVELLUMORA_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target postrake export_fetch_loop >/dev/null
python3 bench/export_bench.py "$build/exporter/postrake" "$build/bench/export_fetch_loop" "$@"
