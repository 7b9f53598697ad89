#!/usr/bin/env bash
# Builds the Debian packages postrake, dialkick and vellumora-sniffer: installs what is
# needed, configures and builds the release build, and runs cpack -G DEB in it. The packages
# land in build/packages; install one with  sudo apt install ./build/packages/postrake_*.deb
#
#   scripts/package.sh [--no-build]
#     --no-build  package the release build as it is (scripts/test.sh has just built it)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VELLUMORA_BUILD_DIR:-build/release}
packages=${VELLUMORA_PACKAGE_DIR:-build/packages}

if [[ ${1:-} != --no-build ]]; then
  bash scripts/install-deps.sh
  echo "=== building $build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMORA_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)"
fi

echo "=== cpack -G DEB in $build"
mkdir -p "$packages"
packages=$(cd "$packages" && pwd)
rm -f "$packages"/*.deb
# cpack stages the packages under its output folder; only the .deb files are kept.
(cd "$build" && cpack -G DEB -B "$packages")
rm -rf "$packages/_CPack_Packages"
ls -l "$packages"/*.deb
