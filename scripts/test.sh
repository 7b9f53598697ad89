#!/usr/bin/env bash
# Installs what is needed, checks the formatting, builds with warnings as errors and runs every
# test twice: once in a normal build and once under AddressSanitizer + UndefinedBehaviorSanitizer.
# Then every fuzz target is built with clang and its seed inputs are replayed. Last, the Debian
# packages are built from the release build, checked with lintian, installed into a fresh
# Debian root and run (scripts/package-test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}

echo "=== clang-format"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

run_suite() {
  local dir=$1
  shift
  echo "=== configure $dir ($*)"
  cmake -S . -B "$dir" -DVELLUMORA_BENCH=OFF "$@" >/dev/null
  echo "=== build $dir"
  cmake --build "$dir" -j "$jobs"
  echo "=== test $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVELLUMORA_SANITIZE=ON

echo "=== fuzz targets (clang, libFuzzer): build and replay the seeds"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DVELLUMORA_FUZZ=ON -DVELLUMORA_BENCH=OFF \
  -DVELLUMORA_QT=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzzers
ctest --test-dir build/fuzz --output-on-failure -j "$jobs" -L fuzz

echo "=== Debian packages: build, lintian, install into a fresh root, run"
bash scripts/package-test.sh

echo "=== all checks passed: format, tests in the normal and the sanitizer build, fuzz seeds," \
  "packages"
