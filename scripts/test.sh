#!/usr/bin/env bash
# Builds everything and runs every test: the default build (warnings are errors), then the build
# with AddressSanitizer and UndefinedBehaviorSanitizer (all but the power-cut sweep, which runs
# whole programs thousands of times and gains nothing from the sanitizers but time).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/packages.sh
bash scripts/browser-setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
for preset in default sanitize; do
    echo "== $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "== $preset tests"
    ctest --preset "$preset" -j "$jobs"
done
