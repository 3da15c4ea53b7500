#!/usr/bin/env bash
# Builds the tool and runs it once on the bundled sample device: a fresh device folder made by the
# device maker, with its update packages on the card. The screens go to out/sample/screens.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/packages.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target qxsim
exec build/default/tools/qxsim/qxsim demo --out out/sample "$@"
