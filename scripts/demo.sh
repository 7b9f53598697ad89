#!/usr/bin/env bash
# Installs what is needed, builds postrake and shows its usage text.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMORA_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target postrake
./build/release/exporter/postrake '?'
