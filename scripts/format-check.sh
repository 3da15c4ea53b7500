#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what .clang-format makes of it; lists the files.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=$(git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep -o '^[^:]*:[0-9]*:[0-9]*: warning' | cut -d: -f1 | sort -u || true)
if [ -n "$bad" ]; then
    echo "these files differ from .clang-format (run: clang-format -i FILE):"
    echo "$bad"
    exit 1
fi
echo "format: every C++ file matches .clang-format"
