#!/usr/bin/env bash
# Installs the browser test's npm packages (playwright-core, which drives Debian's Chromium; it
# downloads no browser) from the committed package-lock.json, when they are not there yet or the
# lock changed since.
set -euo pipefail
cd "$(dirname "$0")/../tools/qxsim/serve/browser"
if ! command -v npm >/dev/null; then
    echo "browser-setup: no npm on this machine; the browser test will be skipped" >&2
    exit 0
fi
if [ -d node_modules/playwright-core ] && [ node_modules/.package-lock.json -nt package-lock.json ]; then
    exit 0
fi
echo "browser-setup: npm ci in tools/qxsim/serve/browser"
npm ci --no-audit --no-fund --loglevel=error
