#!/usr/bin/env bash
# The browser test of qxsim serve's page (live.test.mjs), as ctest runs it: QXSIM is the binary
# under test. It needs Node.js, Debian's Chromium and playwright-core in node_modules here
# (scripts/browser-setup.sh installs them); without them it is skipped (77), except in CI, where
# that fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
qxsim=${1:?usage: run.sh QXSIM}
missing=""
command -v node >/dev/null || missing="Node.js"
[ -x "${CHROMIUM:-/usr/bin/chromium}" ] || missing="${missing:+$missing, }Chromium (Debian package chromium)"
[ -d "$here/node_modules/playwright-core" ] || missing="${missing:+$missing, }playwright-core (bash scripts/browser-setup.sh)"
if [ -n "$missing" ]; then
    if [ "${CI:-}" = true ]; then
        echo "browser test: missing $missing" >&2
        exit 1
    fi
    echo "SKIP qxsim.serve.browser: missing $missing"
    exit 77
fi
cd "$here"
QXSIM=$qxsim exec node --test live.test.mjs
